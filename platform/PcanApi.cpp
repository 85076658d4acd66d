#include "platform/PcanApi.h"

#include "platform/ProcessServices.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace q7::hal {

using namespace pcan;

namespace {

constexpr const char* kVendorSite = "https://www.peak-system.com";

// Where to find the stand-in for adapters: the one built beside this
// program when it is there.
std::string virtualBusLibrary() {
  const std::filesystem::path program = platform::executablePath();
  std::error_code error;
  if (!program.empty()) {
    const std::filesystem::path built = program.parent_path().parent_path() / "lib" / "libq7vcan.so";
    if (std::filesystem::is_regular_file(built, error)) return platform::pathToUtf8(built);
  }
  return "the built libq7vcan.so";
}

struct LoadedApi {
  PcanApi table;
  std::string error; // empty after a successful load
};

// Remembers the first symbol that is missing, for the message.
template <class Fn>
bool lookUp(void* library, const char* symbol, Fn& target, const char*& missing) {
  void* address = ::dlsym(library, symbol);
  if (address == nullptr) {
    missing = symbol;
    return false;
  }
  target = reinterpret_cast<Fn>(address);
  return true;
}

// A path with a folder names one file; a bare name goes through the
// system's library search, where only "not found" makes sense.
bool namesAnExistingFile(const std::string& name) {
  std::error_code error;
  return name.find('/') != std::string::npos && std::filesystem::exists(name, error);
}

LoadedApi load() {
  LoadedApi loaded;
  const std::string name = pcanLibraryName();
  // Never closed: the table points into the library for the rest of the process.
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Something is there but the loader refuses it (a text file, a folder, a
    // library for another machine): its reason says what is wrong.
    if (namesAnExistingFile(name)) {
      const char* reason = ::dlerror();
      loaded.error = name + " is not a shared library: " + (reason != nullptr ? reason : "the loader refused it");
      return loaded;
    }
    loaded.error = name + " not found: install the PEAK device driver (" + kVendorSite +
                   "), it brings PCAN-Basic; for the virtual CAN bus set Q7_PCAN_LIBRARY to " + virtualBusLibrary();
    return loaded;
  }
  PcanApi& t = loaded.table;
  const char* missing = nullptr;
  const bool complete =
      lookUp(library, "CAN_Initialize", t.initialize, missing) &&
      lookUp(library, "CAN_InitializeFD", t.initializeFd, missing) &&
      lookUp(library, "CAN_Uninitialize", t.uninitialize, missing) &&
      lookUp(library, "CAN_GetStatus", t.getStatus, missing) && lookUp(library, "CAN_Read", t.read, missing) &&
      lookUp(library, "CAN_ReadFD", t.readFd, missing) && lookUp(library, "CAN_Write", t.write, missing) &&
      lookUp(library, "CAN_WriteFD", t.writeFd, missing) && lookUp(library, "CAN_GetValue", t.getValue, missing) &&
      lookUp(library, "CAN_SetValue", t.setValue, missing);
  if (complete) return loaded;
  // Every PCAN-Basic has CAN_Initialize; one without it is another library.
  if (t.initialize == nullptr)
    loaded.error = name + " does not provide the PCAN-Basic functions (" + missing + " ...)";
  else
    loaded.error = name + " is too old (functions missing): update the PEAK device driver";
  return loaded;
}

struct StatusText {
  TPCANStatus mask;
  const char* text;
};

// Order matters: the handle-field values come first so that 0x1C00 does not
// also read as 0x1400, 0x400 and 0x800.
const StatusText kStatusTexts[] = {
    {0x1C00, "invalid client handle"},
    {0x1800, "invalid net handle"},
    {0x1400, "PCAN channel not found (adapter connected? channel name, e.g. PCAN_USBBUS1?)"},
    {0x200, nullptr}, // the driver text carries the vendor's address, see statusRowText
    {0x400, "the hardware is in use by another application with other settings (e.g. PCAN-View)"},
    {0x800, "the channel is in use by another application (e.g. PCAN-View)"},
    {0x100, "the CAN controller hardware test failed (no hardware found)"},
    {0x10, "bus off"},
    {0x40000, "bus error: error passive"},
    {0x8, "bus error: error counter reached the warning limit"},
    {0x4, "bus error: error counter reached the light limit"},
    {0x1, "transmit buffer of the CAN controller full"},
    {0x2, "CAN controller read too late (overrun)"},
    {0x20, "receive queue empty"},
    {0x40, "receive queue read too late (frames lost)"},
    {0x80, "transmit queue full"},
    {0x2000, "a resource (FIFO, client, timeout) cannot be created"},
    {0x4000, "invalid parameter"},
    {0x8000, "invalid parameter value"},
    {0x10000, "unknown error"},
    {0x20000, "invalid data, function or action"},
    {0x80000, "the driver is in the wrong state for this operation"},
    {0x2000000, "done, but with irregularities"},
    {0x4000000, "the channel is not initialized"},
    {0x8000000, "invalid operation"},
};

std::string statusRowText(const StatusText& row) {
  if (row.text) return row.text;
  return std::string("the PEAK driver is not installed (install the device driver from ") + kVendorSite + ")";
}

void appendPart(std::string& text, const std::string& part) {
  if (part.empty()) return;
  if (!text.empty()) text += "; ";
  text += part;
}

} // namespace

std::string pcanLibraryName() {
  const char* configured = std::getenv("Q7_PCAN_LIBRARY");
  return configured && *configured ? configured : "libpcanbasic.so";
}

Result<const PcanApi*> pcanApi() {
  static std::once_flag once;
  static LoadedApi loaded;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.error.empty()) return Error{ErrorCode::notFound, loaded.error, 0, -1};
  return &loaded.table;
}

std::string pcanStatusText(TPCANStatus status) {
  if (status == PCAN_ERROR_OK) return "OK";
  std::string text;
  TPCANStatus described = 0;
  for (const auto& row : kStatusTexts) {
    if ((status & row.mask) == row.mask && (described & row.mask) == 0) {
      appendPart(text, statusRowText(row));
      described |= row.mask;
    }
  }
  if (const TPCANStatus rest = status & ~described; rest != 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "PCAN status 0x%X", static_cast<unsigned>(rest));
    appendPart(text, buffer);
  }
  return text;
}

Error pcanError(std::string_view context, TPCANStatus status) {
  const TPCANStatus handleField = status & PCAN_ERROR_HANDLE_FIELD;
  ErrorCode code = ErrorCode::ioError;
  if ((status & PCAN_ERROR_NODRIVER) || handleField == PCAN_ERROR_ILLHW)
    code = ErrorCode::notFound;
  else if (handleField == PCAN_ERROR_ILLNET || handleField == PCAN_ERROR_ILLCLIENT)
    code = ErrorCode::invalidArgument; // a bad handle is the caller's mistake, not a busy channel
  else if (status & (PCAN_ERROR_HWINUSE | PCAN_ERROR_NETINUSE))
    code = ErrorCode::alreadyOpen;
  return Error{code, std::string(context) + ": " + pcanStatusText(status), 0, static_cast<std::int32_t>(status)};
}

} // namespace q7::hal
