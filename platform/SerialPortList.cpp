/*
 * Lists serial ports by walking class/tty under a sysfs root. An entry stays when its name is a
 * known kind plus a number, its device link resolves and, for ttyS, a UART type is reported. The
 * resolved device directory is then climbed towards the root for a USB product or maker name, and
 * the result is sorted by name and number.
 */
#include "platform/SerialPortList.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace q7::hal {
namespace {

namespace fs = std::filesystem;

// Device kinds that are serial lines; ttyS only counts with a UART behind it.
constexpr std::array<std::string_view, 5> kPortKinds = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"};

// A USB device sits at most this many levels above its tty's device.
constexpr int kUsbSearchDepth = 6;

// A file that cannot be read gives the same empty text as an empty first line, so callers treat
// both as unknown.
std::string readAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
  return text;
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The view returned points into kPortKinds, not into name. "ttyS4" gives "ttyS"; "ttyS" alone and
// "ttySAC0" give an empty view, since digits must follow the kind.
std::string_view portKind(std::string_view name) {
  for (std::string_view kind : kPortKinds)
    if (name.substr(0, kind.size()) == kind && isDigits(name.substr(kind.size()))) return kind;
  return {};
}

// The serial core reports PORT_UNKNOWN (0) as the type of a ttyS slot that
// has no UART.
bool hasUart(const fs::path& ttyEntry) {
  const std::string type = readAttribute(ttyEntry / "type");
  return isDigits(type) && type != std::string(type.size(), '0');
}

bool within(const fs::path& path, const fs::path& root) {
  // Compares whole path components, so /sys2 does not count as within /sys.
  auto [rootEnd, pathIt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return rootEnd == root.end();
}

std::string usbFriendlyName(const fs::path& device, const fs::path& root) {
  fs::path dir = device;
  for (int level = 0; level < kUsbSearchDepth && within(dir, root) && dir != root; ++level) {
    std::error_code ec;
    const bool hasProduct = fs::exists(dir / "product", ec);
    const bool hasMaker = fs::exists(dir / "manufacturer", ec);
    // The nearest directory with either attribute ends the climb, so a hub further up does not
    // lend its name.
    if (hasProduct || hasMaker) {
      const std::string product = hasProduct ? readAttribute(dir / "product") : "";
      const std::string maker = hasMaker ? readAttribute(dir / "manufacturer") : "";
      if (product.empty()) return maker;
      if (maker.empty()) return product;
      return product + " (" + maker + ")";
    }
    dir = dir.parent_path();
  }
  return {};
}

std::pair<std::string_view, unsigned long long> sortKey(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
  unsigned long long number = 0;
  // The cap keeps long digit runs from wrapping: ten times 2^60 plus 9 still fits in 64 bits.
  for (char c : name.substr(end)) number = std::min(number * 10 + static_cast<unsigned>(c - '0'), 1ULL << 60);
  return {name.substr(0, end), number};
}

} // namespace

bool serialPortNameLess(const std::string& a, const std::string& b) {
  const auto keyA = sortKey(a);
  const auto keyB = sortKey(b);
  if (keyA != keyB) return keyA < keyB;
  // "ttyS1" and "ttyS01" have equal keys; the plain comparison still gives them a fixed order.
  return a < b;
}

std::vector<SerialPortInfo> listSerialPorts() { return listSerialPorts("/sys"); }

std::vector<SerialPortInfo> listSerialPorts(const fs::path& sysfsRoot) {
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  // Device paths below are canonical, so the root must have its links resolved too or within()
  // would not match them.
  const fs::path root = fs::weakly_canonical(sysfsRoot, ec);
  fs::directory_iterator it(sysfsRoot / "class" / "tty", ec);
  if (ec) return ports;
  // increment(ec) does not throw on a read error as ++ may; the loop ends and the ports found so
  // far are returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    const std::string_view kind = portKind(name);
    if (kind.empty()) continue;
    // Virtual terminals and unused slots have no device behind them.
    std::error_code linkError;
    const fs::path device = fs::canonical(entry.path() / "device", linkError);
    if (linkError) continue;
    if (kind == "ttyS" && !hasUart(entry.path())) continue;
    ports.push_back({name, usbFriendlyName(device, root)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return serialPortNameLess(a.name, b.name); });
  return ports;
}

} // namespace q7::hal
