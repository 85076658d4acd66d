/*
 * These tests run the platform helpers for mapped files, thread names, settings folders, the
 * logger and plain file access against the real system: temporary folders, environment variables
 * and threads. Failures that are hard to provoke are injected through FileCallFaults, which
 * matches a call and a file name. Tests that change process-wide state keep the change to
 * themselves, by restoring variables or by using a thread of their own.
 */
#include "platform/Logger.h"
#include "platform/MappedFile.h"
#include "platform/ProcessServices.h"
#include "platform/ThreadName.h"
#include "tests/support/FileCallFaults.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace q7::platform {
namespace {

// A missing file and a folder give the same kind of message, so callers must tell them apart by
// the error code. An empty file needs its own outcome because a mapping of length 0 is not
// possible.
TEST(MapFile, FourOutcomes) {
  test::TempDir dir;
  auto missing = mapFile(dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::notFound);
  EXPECT_EQ(missing.error().message, "cannot open " + (dir / "missing.bin").string());

  test::writeFile(dir / "empty.bin", "");
  auto empty = mapFile(dir / "empty.bin");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, ErrorCode::invalidArgument);
  EXPECT_EQ(empty.error().message, (dir / "empty.bin").string() + " is empty");

  auto folder = mapFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, ErrorCode::ioError);
  EXPECT_EQ(folder.error().message, "cannot open " + dir.path().string());

  test::writeFile(dir / "real.bin", "hello");
  auto real = mapFile(dir / "real.bin");
  ASSERT_TRUE(real);
  ASSERT_EQ(real.value().size, 5u);
  // The mapping has no terminating zero, so the length is passed explicitly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(real.value().data), 5), "hello");
}

TEST(MapFile, MovesOwnership) {
  test::TempDir dir;
  test::writeFile(dir / "a", "aaaa");
  test::writeFile(dir / "b", "bb");
  MappedFile a = mapFile(dir / "a").value();
  MappedFile b = mapFile(dir / "b").value();
  // The target already owns a mapping. After the move it has the four bytes of the source, which
  // is left null with size 0.
  b = std::move(a);
  EXPECT_EQ(b.size, 4u);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.size, 0u);
  // The reference makes the next line a self-move, which must keep the mapping instead of
  // releasing it first.
  auto& self = b;
  b = std::move(self);
  EXPECT_EQ(b.size, 4u);
  EXPECT_EQ(b.data[0], 'a');
  b.reset();
  EXPECT_EQ(b.data, nullptr);
}

// Linux allows 15 bytes plus the terminator. The first name has 16, so PCAN_ is dropped and 11
// remain; the second already fits and keeps it. A long name without that part is cut after 15
// bytes.
TEST(ThreadNames, ShortenedToFifteenBytes) {
  EXPECT_EQ(shortThreadName("rx-PCAN_USBBUS16"), "rx-USBBUS16");
  EXPECT_EQ(shortThreadName("rx-PCAN_USB"), "rx-PCAN_USB");
  EXPECT_EQ(shortThreadName("xcp-serial-rx"), "xcp-serial-rx");
  EXPECT_EQ(shortThreadName("a-very-long-thread-name"), "a-very-long-thr");
  // A separate thread is renamed, so the test runner keeps its own name.
  std::thread([] {
    setThreadName("rx-PCAN_USBBUS16");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "rx-USBBUS16");
  }).join();
}

TEST(ConfigFolders, FromEnvironment) {
  const char* keep[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
  // An empty optional marks a variable that was not set, so that it can be unset again and not
  // left as an empty one.
  std::vector<std::optional<std::string>> saved;
  for (auto name : keep) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  setEnv("APPDATA", "");
  setEnv("XDG_CONFIG_HOME", "");
  setEnv("HOME", "/home/tester");
  EXPECT_EQ(appDataDir(), std::filesystem::path());
  EXPECT_EQ(userConfigDir(), std::filesystem::path("/home/tester/.config"));
  setEnv("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(userConfigDir(), std::filesystem::path("/xdg"));
  // The user folder comes from APPDATA first, then XDG_CONFIG_HOME, then .config under HOME. All
  // three are set here, and APPDATA wins.
  setEnv("APPDATA", "/appdata");
  EXPECT_EQ(appDataDir(), std::filesystem::path("/appdata"));
  EXPECT_EQ(userConfigDir(), std::filesystem::path("/appdata"));
  // The checks above are EXPECTs, so this restore runs even after one has failed.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) setEnv(keep[i], saved[i]->c_str());
    else ::unsetenv(keep[i]);
  }
}

TEST(Logger, OneLoggerForConcurrentFirstCalls) {
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes its own element and no lock is needed.
  std::vector<spdlog::logger*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = logger().get(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(logger()->name(), "q7");
  EXPECT_EQ(spdlog::get("q7").get(), seen[0]);
}

TEST(OtherServices, FileSizeFlushAndLocalTime) {
  test::TempDir dir;
  test::writeFile(dir / "f", "12345");
  EXPECT_EQ(fileSize(dir / "f"), 5u);
  EXPECT_FALSE(fileSize(dir / "nothing"));
  std::FILE* file = openFile(dir / "g", "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("x", file);
  EXPECT_TRUE(flushToDisk(file));
  std::fclose(file);
  // The modes as fopen takes them; the open goes through the file layer.
  struct Write {
    const char* mode;
    const char* text;
    const char* after;
  };
  // Each mode starts from what the previous one left: x gains a y, is then truncated to y, and r+b
  // overwrites that from the start with z.
  for (const Write& w : {Write{"ab", "y", "xy"}, Write{"wb", "y", "y"}, Write{"r+b", "z", "z"}}) {
    file = openFile(dir / "g", w.mode);
    ASSERT_NE(file, nullptr) << w.mode;
    std::fputs(w.text, file);
    std::fclose(file);
    EXPECT_EQ(test::readFile(dir / "g"), w.after) << w.mode;
  }
  EXPECT_EQ(openFile(dir / "g", "q"), nullptr);
  {
    // The scope ends the injected faults before the remaining checks.
    test::FileCallFaults faults;
    faults.failEvery("open", "g", EACCES);
    EXPECT_EQ(openFile(dir / "g", "rb"), nullptr);
    // Callers read the cause from errno, so openFile must not overwrite it.
    EXPECT_EQ(errno, EACCES);
    faults.failEvery("stat", "f", EIO);
    EXPECT_FALSE(fileSize(dir / "f"));
  }
  // tm_year counts from 1900, giving about 70 and 71, so the sum is positive in any time zone.
  EXPECT_EQ(localTime(0).tm_year + localTime(86400 * 366).tm_year > 0, true);
  EXPECT_FALSE(executablePath().empty());
  raiseOpenFileLimit();
  // A repeated call, with the limit already raised, must return as well.
  raiseOpenFileLimit();
}

} // namespace
} // namespace q7::platform
