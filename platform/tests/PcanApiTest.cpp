#include "platform/PcanAdapter.h"
#include "platform/PcanApi.h"
#include "platform/ProcessServices.h"
#include "platform/PcanChannelName.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace q7::hal {
namespace {

using namespace pcan;

TEST(PcanChannelName, ParsesFamiliesAndRejectsOthers) {
  EXPECT_EQ(parsePcanChannelName("pcan_usbbus16"), 0x510);
  EXPECT_EQ(parsePcanChannelName("PCAN-PCIBUS9"), 0x409);
  EXPECT_EQ(parsePcanChannelName("PCAN_LANBUS12"), 0x80C);
  EXPECT_EQ(parsePcanChannelName("PCAN_USBBUS01"), 0x51);
  EXPECT_EQ(parsePcanChannelName("PCAN_USBBUS8"), 0x58);
  for (const char* bad : {"PCAN_USBBUS", "PCAN_USBBUS0", "PCAN_USBBUS17", "PCAN_USBBUS1x", "USBBUS1", "",
                          "PCAN_USBBUS99999999999999999999"})
    EXPECT_FALSE(parsePcanChannelName(bad)) << bad;
}

TEST(PcanChannelName, NamesHandlesBothWays) {
  EXPECT_EQ(pcanChannelName(0x509), "PCAN_USBBUS9");
  EXPECT_EQ(pcanChannelName(0x810), "PCAN_LANBUS16");
  EXPECT_FALSE(pcanChannelName(0x59));
  EXPECT_FALSE(pcanChannelName(PCAN_NONEBUS));
  const auto handles = pcanChannelHandles();
  ASSERT_EQ(handles.size(), 48u);
  for (auto handle : handles) EXPECT_EQ(parsePcanChannelName(*pcanChannelName(handle)), handle);
}

TEST(PcanStatusText, DescribesBitsInTableOrder) {
  EXPECT_EQ(pcanStatusText(0), "OK");
  EXPECT_EQ(pcanStatusText(0x1C00), "invalid client handle");
  EXPECT_EQ(pcanStatusText(0x1400), "PCAN channel not found (adapter connected? channel name, e.g. PCAN_USBBUS1?)");
  EXPECT_EQ(pcanStatusText(0x14), "bus off; bus error: error counter reached the light limit");
  EXPECT_EQ(pcanStatusText(0x90), "bus off; transmit queue full");
  EXPECT_EQ(pcanStatusText(0x100000), "PCAN status 0x100000");
  EXPECT_EQ(pcanStatusText(0x100010), "bus off; PCAN status 0x100000");
  EXPECT_NE(pcanStatusText(0x200).find("the PEAK driver is not installed (install the device driver from "),
            std::string::npos);
}

TEST(PcanError, MapsCodes) {
  struct Case {
    TPCANStatus status;
    ErrorCode code;
  };
  const Case cases[] = {
      {0x200, ErrorCode::notFound},         {0x1400, ErrorCode::notFound},
      {0x400, ErrorCode::alreadyOpen},      {0x800, ErrorCode::alreadyOpen},
      {0x1800, ErrorCode::invalidArgument}, {0x1C00, ErrorCode::invalidArgument},
      {0x10, ErrorCode::ioError},
  };
  for (const auto& c : cases) EXPECT_EQ(pcanError("x", c.status).code, c.code) << std::hex << c.status;
  const Error error = pcanError("cannot open PCAN_USBBUS1", 0x800);
  EXPECT_EQ(error.message, "cannot open PCAN_USBBUS1: the channel is in use by another application (e.g. PCAN-View)");
  EXPECT_EQ(error.nativeCode, 0x800);
  EXPECT_EQ(error.osError, 0);
}

TPCANChannelInformation record(TPCANHandle handle, const char* device, std::uint32_t id, std::uint32_t features,
                               std::uint32_t condition) {
  TPCANChannelInformation r{};
  r.channel_handle = handle;
  std::memcpy(r.device_name, device, std::min(std::strlen(device), sizeof r.device_name));
  r.device_id = id;
  r.device_features = features;
  r.channel_condition = condition;
  return r;
}

TEST(PcanAdapter, DescribesChannels) {
  auto fd = describePcanChannel(record(0x51, "PCAN-USB FD", 7, FEATURE_FD_CAPABLE, PCAN_CHANNEL_AVAILABLE));
  ASSERT_TRUE(fd);
  EXPECT_EQ(fd->name, "PCAN_USBBUS1");
  EXPECT_EQ(fd->description, "PCAN-USB FD #7, CAN FD");
  EXPECT_EQ(describePcanChannel(record(0x52, "PCAN-USB", 0, 0, PCAN_CHANNEL_PCANVIEW))->description,
            "PCAN-USB #0, used by PCAN-View");
  EXPECT_EQ(describePcanChannel(record(0x41, "PCAN-PCI", 1, 0, PCAN_CHANNEL_OCCUPIED))->description,
            "PCAN-PCI #1, in use");
  // A name that fills all 33 characters has no terminating zero.
  const std::string longName(33, 'N');
  EXPECT_EQ(describePcanChannel(record(0x51, longName.c_str(), 1, 0, 1))->description, longName + " #1");
  EXPECT_FALSE(describePcanChannel(record(0x59, "x", 1, 0, 1)));
}

TEST(PcanAdapter, OpenChannelChecksOnlyTheName) {
  EXPECT_EQ(pcanAdapter().name(), "PCAN-Basic");
  auto none = pcanAdapter().openChannel(CanChannelConfig{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no CAN channel given");

  CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS99";
  auto channel = pcanAdapter().openChannel(config);
  ASSERT_TRUE(channel);
  EXPECT_FALSE(channel.value()->isOpen());
  auto opened = channel.value()->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::notFound);
  EXPECT_EQ(opened.error().message, "unknown PCAN channel 'PCAN_USBBUS99' (names like PCAN_USBBUS1)");
}

// The library is loaded once per process, so each case runs in a child.
// With `prefixOnly`, the message only has to begin with `message` (what
// follows is the system loader's own reason). 0 when every use reports it.
int loadErrorStatus(const char* library, const std::string& message, bool prefixOnly = false) {
  ::setenv("Q7_PCAN_LIBRARY", library, 1);
  auto first = pcanApi();
  auto second = pcanApi();
  if (first || second) return 2;
  const std::string& got = first.error().message;
  if (first.error().code != ErrorCode::notFound) return 3;
  if (prefixOnly ? got.rfind(message, 0) != 0 || got.size() == message.size() : got != message) return 3;
  if (second.error().message != got) return 4;
  // Listing and opening report the same text.
  auto listed = pcanAdapter().listChannels();
  if (listed || listed.error().message != got) return 5;
  CanChannelConfig config;
  config.interfaceName = "PCAN_USBBUS1";
  config.nominal = CanBitTiming{500000, 0};
  auto opened = pcanAdapter().openChannel(config).value()->open();
  if (opened || opened.error().message != got) return 6;
  return 0;
}

void expectLoadError(const char* library, const std::string& message) { std::exit(loadErrorStatus(library, message)); }

// A file that is no library, or its folder, as the library. The child that
// runs this makes a folder of its own, and removes it before it exits: exit
// leaves the test's objects as they are.
void expectNoLibraryError(bool folderItself) {
  int status = 0;
  {
    q7::test::TempDir dir;
    const std::string text = (dir.path() / "notes.so").string();
    q7::test::writeFile(text, "not a library\n");
    const std::string path = folderItself ? dir.path().string() : text;
    status = loadErrorStatus(path.c_str(), path + " is not a shared library: ", true);
  }
  std::exit(status);
}

// The message also shows the way to the virtual bus: the library built
// beside the program (here beside the test) when it is there.
TEST(PcanApiDeathTest, MissingLibraryIsReportedOnEveryUse) {
  const std::filesystem::path built = platform::executablePath().parent_path().parent_path() / "lib/libq7vcan.so";
  const std::string library = std::filesystem::is_regular_file(built) ? built.string() : "the built libq7vcan.so";
  EXPECT_EXIT(expectLoadError("/nonexistent",
                              "/nonexistent not found: install the PEAK device driver (https://www.peak-system.com), "
                              "it brings PCAN-Basic; for the virtual CAN bus set Q7_PCAN_LIBRARY to " + library),
              ::testing::ExitedWithCode(0), "");
}

// A library that is not PCAN-Basic at all is no old PCAN-Basic.
TEST(PcanApiDeathTest, LibraryWithoutTheFunctionsIsNotPcanBasic) {
  EXPECT_EXIT(expectLoadError("libc.so.6", "libc.so.6 does not provide the PCAN-Basic functions (CAN_Initialize ...)"),
              ::testing::ExitedWithCode(0), "");
}

// A file or folder the loader refuses is named with the loader's reason, not
// as missing.
TEST(PcanApiDeathTest, FileThatIsNoLibraryIsSaidSo) {
  for (const bool folderItself : {false, true})
    EXPECT_EXIT(expectNoLibraryError(folderItself), ::testing::ExitedWithCode(0), "")
        << (folderItself ? "a folder" : "a text file");
}

} // namespace
} // namespace q7::hal
