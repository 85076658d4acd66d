// The virtual bus reached by a program written for PCAN-Basic: python-can's
// own pcan interface, which loads libpcanbasic.so by that name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestEnv.h"

namespace q7::hal {
namespace {

using q7::test::ChildProcess;

// python-can as the system's packages bring it (python3-can): the system's
// interpreter, as another one on the path may not see them.
std::string pythonWithCan() {
  for (const char* interpreter : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (!std::filesystem::exists(interpreter)) continue;
    auto probe = q7::test::runProgram(interpreter, {"-c", "import can.interfaces.pcan"});
    if (probe.exitCode == 0) return interpreter;
  }
  return {};
}

// The library as a program built without sanitizers can load it.
std::filesystem::path plainLibrary() {
  const auto plain = q7::test::libDir() / "plain" / "libq7vcan.so";
  return std::filesystem::exists(plain) ? plain : q7::test::libDir() / "libq7vcan.so";
}

// Opens PCAN_USBBUS1 through python-can, lists the channels, formats an error
// through CAN_GetErrorText and exchanges CONNECT and DISCONNECT with the slave.
constexpr const char* kScript = R"(
import time, can
from can.interfaces.pcan import pcan
from can.interfaces.pcan.basic import PCAN_ERROR_QRCVEMPTY

# python-can adds the boot time to the library's times when it knows it.
boot = getattr(pcan, "boottimeEpoch", 0)

found = sorted(c["channel"] for c in can.detect_available_configs(interfaces=["pcan"]))
print("channels", " ".join(found))
bus = can.Bus(interface="pcan", channel="PCAN_USBBUS1", bitrate=500000)
try:
    print("error text", bus._get_formatted_error(PCAN_ERROR_QRCVEMPTY))

    def command(data):
        bus.send(can.Message(arbitration_id=0x7F0, data=data, is_extended_id=False))
        sent = time.monotonic()
        deadline = sent + 5
        while time.monotonic() < deadline:
            message = bus.recv(timeout=0.5)
            if message is not None and message.arbitration_id == 0x7F1:
                # The frame's time is on the monotonic clock, as the library stamps it.
                stamp = message.timestamp - boot
                print("delay ok" if sent - 0.05 <= stamp <= time.monotonic() + 0.05 else
                      "delay %.3f %.3f" % (sent, stamp))
                return bytes(message.data).hex()
        return "none"

    print("connect", command([0xFF, 0x00]))
    print("disconnect", command([0xFE]))
finally:
    bus.shutdown()
)";

TEST(VcanPython, PythonCanOpensTheVirtualBus) {
  const std::string python = pythonWithCan();
  if (python.empty()) GTEST_SKIP() << "python3-can is not installed (scripts/setup installs it): test skipped";

  q7::test::TempDir dir;
  // The link that a program for PCAN-Basic finds on the library path.
  const auto libraries = dir / "pcan";
  std::filesystem::create_directory(libraries);
  std::filesystem::create_symlink(plainLibrary(), libraries / "libpcanbasic.so");
  ChildProcess::Options options;
  options.env = q7::test::virtualCanEnv(dir / "bus");
  options.env["LD_LIBRARY_PATH"] = libraries.string();

  q7::test::SimProcess sim({"PCAN_USBBUS1", "-b", "500000"}, options);
  ASSERT_TRUE(sim.started()) << sim.err();
  const auto script = dir / "master.py";
  q7::test::writeFile(script, kScript);
  auto run = q7::test::runProgram(python, {script.string()}, options);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("channels PCAN_USBBUS1 PCAN_USBBUS2 PCAN_USBBUS3 PCAN_USBBUS4\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("error text Receive queue is empty.\n"), std::string::npos) << run.out;
  // Positive answers, each stamped with the time it reached the bus: CONNECT
  // (0xFF, then resource, mode, sizes and versions), DISCONNECT.
  EXPECT_NE(run.out.find("delay ok\nconnect ff"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("delay ok\ndisconnect ff\n"), std::string::npos) << run.out << run.err;
}

} // namespace
} // namespace q7::hal
