/*
 * Checks which serial ports are listed, in what order and under which friendly names. The tests
 * build a small sysfs tree in a temporary folder and pass its root to listSerialPorts, so the
 * results do not depend on the machine's hardware. One last call without a root goes to the real
 * system and checks only that names are not empty.
 */
#include "platform/SerialPortList.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"

namespace q7::hal {
namespace {

namespace fs = std::filesystem;

// A sysfs tree laid out as the kernel lays it out: class/tty/<name> entries
// whose "device" links point into devices/, USB devices with product and
// manufacturer attributes two levels above a ttyUSB and one above a ttyACM.
class FakeSysfs {
public:
  // class/tty exists even before any entry is added.
  explicit FakeSysfs(const fs::path& root) : root_(root) { fs::create_directories(root_ / "class" / "tty"); }

  // Returns the device's folder, under which the callers place their interface folders. An empty
  // product or maker leaves that attribute file out, as with devices that do not report it.
  fs::path usbDevice(const std::string& busPath, const std::string& product, const std::string& maker) {
    fs::path dir = root_ / "devices" / "pci0000:00" / "usb1" / busPath;
    fs::create_directories(dir);
    if (!product.empty()) test::writeFile(dir / "product", product + "\n");
    if (!maker.empty()) test::writeFile(dir / "manufacturer", maker + "\n");
    return dir;
  }

  // Without a device the entry has no "device" link, and without a type it has no "type" file; the
  // listing has to cope with either missing.
  void tty(const std::string& name, const fs::path& device, const std::string& type = "") {
    fs::path entry = root_ / "class" / "tty" / name;
    fs::create_directories(entry);
    if (!device.empty()) {
      // The target is made first so that the link resolves.
      fs::create_directories(device);
      fs::create_directory_symlink(device, entry / "device");
    }
    if (!type.empty()) test::writeFile(entry / "type", type + "\n");
  }

  const fs::path& root() const { return root_; }

private:
  fs::path root_;
};

TEST(SerialPortListTest, ListsAdaptersInNumericOrderWithFriendlyNames) {
  test::TempDir dir;
  FakeSysfs sys(dir.path());
  fs::path ftdi = sys.usbDevice("1-1", "FT232R USB UART", "FTDI");
  fs::path board = sys.usbDevice("1-2", "Nucleo", "");
  fs::path acm = sys.usbDevice("1-3", "", "STMicroelectronics");
  // Two levels below the USB device, while the ttyACM0 link further down is one level below its
  // own. The names must be found from both depths.
  sys.tty("ttyUSB10", ftdi / "1-1:1.0" / "ttyUSB10");
  sys.tty("ttyUSB9", board / "1-2:1.0" / "ttyUSB9");
  sys.tty("ttyACM0", acm / "1-3:1.0");
  sys.tty("ttyS0", sys.root() / "devices" / "platform" / "serial8250" / "tty0", "0"); // slot without a UART
  sys.tty("ttyS1", sys.root() / "devices" / "pnp0" / "00:01", "4");
  sys.tty("tty1", {});                                                                // virtual terminal
  sys.tty("ttyUSB3", {});                                                             // no device behind it
  // Has a device but no type file and no USB parent: listed, without a friendly name.
  sys.tty("ttyAMA0", sys.root() / "devices" / "platform" / "uart0");

  // Eight entries go in. ttyS0, tty1 and ttyUSB3 drop out, which leaves five.
  auto ports = listSerialPorts(sys.root());
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].name, "ttyACM0");
  // With only one of the two attributes, that one is the whole name; with both, the maker follows
  // in parentheses. The line feeds in the files must be gone.
  EXPECT_EQ(ports[0].friendlyName, "STMicroelectronics");
  EXPECT_EQ(ports[1].name, "ttyAMA0");
  EXPECT_EQ(ports[1].friendlyName, "");
  EXPECT_EQ(ports[2].name, "ttyS1");
  EXPECT_EQ(ports[2].friendlyName, "");
  // 9 comes before 10, where a plain text comparison would put ttyUSB10 first.
  EXPECT_EQ(ports[3].name, "ttyUSB9");
  EXPECT_EQ(ports[3].friendlyName, "Nucleo");
  EXPECT_EQ(ports[4].name, "ttyUSB10");
  EXPECT_EQ(ports[4].friendlyName, "FT232R USB UART (FTDI)");
}

TEST(SerialPortListTest, NoAdaptersGiveAnEmptyList) {
  test::TempDir dir;
  EXPECT_TRUE(listSerialPorts(dir.path()).empty());        // no class/tty at all
  FakeSysfs sys(dir.path());
  sys.tty("tty0", {});
  sys.tty("ttyS0", sys.root() / "devices" / "platform" / "serial8250", "0");
  EXPECT_TRUE(listSerialPorts(sys.root()).empty());
  // The real system answers too, whatever it has.
  for (const SerialPortInfo& port : listSerialPorts()) EXPECT_FALSE(port.name.empty());
}

TEST(SerialPortListTest, OrderIsByPrefixThenNumber) {
  EXPECT_TRUE(serialPortNameLess("ttyUSB9", "ttyUSB10"));
  EXPECT_FALSE(serialPortNameLess("ttyUSB10", "ttyUSB9"));
  // The prefix decides first; the numbers count only between equal prefixes.
  EXPECT_TRUE(serialPortNameLess("ttyACM10", "ttyUSB0"));
  EXPECT_TRUE(serialPortNameLess("rfcomm1", "ttyACM0"));
  // Equal names are not less than each other, as sorting requires.
  EXPECT_FALSE(serialPortNameLess("ttyS2", "ttyS2"));
}

} // namespace
} // namespace q7::hal
