/*
 * Turns the numeric codes of XCP packets into names and Error values for messages and callers.
 * Errors are searched in a table that pairs each code with a name and an ErrorCode, commands are
 * indexed by their offset from the lowest named code, and events go through a switch. Unlisted
 * codes yield a fallback name rather than a failure. The tables are constant and nothing else is
 * shared, so the functions can be called from any thread and in any order.
 */
#include "xcp/Names.h"

#include <array>
#include <string>

#include "xcp/PacketCodec.h"

namespace q7::xcp {

namespace {

struct ErrorRow {
  std::uint8_t code;
  std::string_view name;
  ErrorCode errorCode;
};

// Looked up by value, since the codes have gaps. The four conditions that may pass by themselves,
// 0x10, 0x11, 0x12 and 0x33, map to wouldBlock.
constexpr std::array<ErrorRow, 19> kErrors{{
    {0x00, "ERR_CMD_SYNCH", ErrorCode::protocolError},
    {0x10, "ERR_CMD_BUSY", ErrorCode::wouldBlock},
    {0x11, "ERR_DAQ_ACTIVE", ErrorCode::wouldBlock},
    {0x12, "ERR_PGM_ACTIVE", ErrorCode::wouldBlock},
    {0x20, "ERR_CMD_UNKNOWN", ErrorCode::unsupported},
    {0x21, "ERR_CMD_SYNTAX", ErrorCode::invalidArgument},
    {0x22, "ERR_OUT_OF_RANGE", ErrorCode::invalidArgument},
    {0x23, "ERR_WRITE_PROTECTED", ErrorCode::permissionDenied},
    {0x24, "ERR_ACCESS_DENIED", ErrorCode::permissionDenied},
    {0x25, "ERR_ACCESS_LOCKED", ErrorCode::permissionDenied},
    {0x26, "ERR_PAGE_NOT_VALID", ErrorCode::invalidArgument},
    {0x27, "ERR_MODE_NOT_VALID", ErrorCode::invalidArgument},
    {0x28, "ERR_SEGMENT_NOT_VALID", ErrorCode::invalidArgument},
    {0x29, "ERR_SEQUENCE", ErrorCode::protocolError},
    {0x2A, "ERR_DAQ_CONFIG", ErrorCode::protocolError},
    {0x30, "ERR_MEMORY_OVERFLOW", ErrorCode::protocolError},
    {0x31, "ERR_GENERIC", ErrorCode::protocolError},
    {0x32, "ERR_VERIFY", ErrorCode::protocolError},
    {0x33, "ERR_RESOURCE_TEMPORARY_NOT_ACCESSIBLE", ErrorCode::wouldBlock},
}};

// Null for an unlisted code; otherwise the pointer stays valid for the whole run, as the table is
// static.
const ErrorRow* findError(std::uint8_t code) {
  for (const auto& row : kErrors)
    if (row.code == code) return &row;
  return nullptr;
}

// Command names from 0xC7 up to 0xFF, in code order.
constexpr std::uint8_t kFirstCommand = 0xC7;
// The position is the code: an entry out of order would misname commands. 0xF5 - 0xC7 = 46 gives
// "UPLOAD".
constexpr std::array<std::string_view, 57> kCommands{
    "WRITE_DAQ_MULTIPLE",    "PROGRAM_VERIFY",       "PROGRAM_MAX",
    "PROGRAM_NEXT",          "PROGRAM_FORMAT",       "PROGRAM_PREPARE",
    "GET_SECTOR_INFO",       "GET_PGM_PROCESSOR_INFO", "PROGRAM_RESET",
    "PROGRAM",               "PROGRAM_CLEAR",        "PROGRAM_START",
    "ALLOC_ODT_ENTRY",       "ALLOC_ODT",            "ALLOC_DAQ",
    "FREE_DAQ",              "GET_DAQ_EVENT_INFO",   "GET_DAQ_LIST_INFO",
    "GET_DAQ_RESOLUTION_INFO", "GET_DAQ_PROCESSOR_INFO", "READ_DAQ",
    "GET_DAQ_CLOCK",         "START_STOP_SYNCH",     "START_STOP_DAQ_LIST",
    "GET_DAQ_LIST_MODE",     "SET_DAQ_LIST_MODE",    "WRITE_DAQ",
    "SET_DAQ_PTR",           "CLEAR_DAQ_LIST",       "COPY_CAL_PAGE",
    "GET_SEGMENT_MODE",      "SET_SEGMENT_MODE",     "GET_PAGE_INFO",
    "GET_SEGMENT_INFO",      "GET_PAG_PROCESSOR_INFO", "GET_CAL_PAGE",
    "SET_CAL_PAGE",          "MODIFY_BITS",          "SHORT_DOWNLOAD",
    "DOWNLOAD_MAX",          "DOWNLOAD_NEXT",        "DOWNLOAD",
    "USER_CMD",              "TRANSPORT_LAYER_CMD",  "BUILD_CHECKSUM",
    "SHORT_UPLOAD",          "UPLOAD",               "SET_MTA",
    "UNLOCK",                "GET_SEED",             "SET_REQUEST",
    "GET_ID",                "GET_COMM_MODE_INFO",   "SYNCH",
    "GET_STATUS",            "DISCONNECT",           "CONNECT",
};
// 199 + 57 = 256, so the last entry belongs to 0xFF and no byte from kFirstCommand up can index
// past the end.
static_assert(kFirstCommand + kCommands.size() == 0x100);

} // namespace

std::string_view errorCodeName(std::uint8_t errorCode) {
  const ErrorRow* row = findError(errorCode);
  return row ? row->name : "ERR_UNKNOWN_CODE";
}

// Takes a plain byte: the -2 that onEvent gets for a packet with only the PID would convert to
// 0xFE and read as EV_USER, so sort it out before calling.
std::string_view eventName(std::uint8_t eventCode) {
  switch (eventCode) {
  case 0x00: return "EV_RESUME_MODE";
  case 0x01: return "EV_CLEAR_DAQ";
  case 0x02: return "EV_STORE_DAQ";
  case 0x03: return "EV_STORE_CAL";
  case 0x05: return "EV_CMD_PENDING";
  case 0x06: return "EV_DAQ_OVERLOAD";
  case 0x07: return "EV_SESSION_TERMINATED";
  case 0x08: return "EV_TIME_SYNC";
  case 0x09: return "EV_STIM_TIMEOUT";
  case 0x0A: return "EV_SLEEP";
  case 0x0B: return "EV_WAKE_UP";
  case 0xFE: return "EV_USER";
  case 0xFF: return "EV_TRANSPORT";
  default: return "EV_UNKNOWN";
  }
}

std::string_view commandName(std::uint8_t commandCode) {
  // Without this check a lower code would give a negative offset.
  if (commandCode < kFirstCommand) return "UNKNOWN_CMD";
  return kCommands[commandCode - kFirstCommand];
}

Error responseTooShort(std::string_view commandName) {
  return Error{ErrorCode::protocolError, "XCP response to " + std::string(commandName) + " too short"};
}

// Code 0x22 answering command 0xF5 becomes invalidArgument with a message starting "UPLOAD:
// ERR_OUT_OF_RANGE". An unlisted code becomes protocolError.
Error errorResponseError(std::uint8_t errorCode, std::uint8_t commandCode) {
  const ErrorRow* row = findError(errorCode);
  // Appended below as a C string, so the text and its terminating null must fit in 8 bytes.
  char hex[8];
  formatHexByte(errorCode, hex);
  Error error;
  error.code = row ? row->errorCode : ErrorCode::protocolError;
  error.message = std::string(commandName(commandCode)) + ": " + std::string(errorCodeName(errorCode)) + " (" +
                  hex + ")";
  // Keeps the slave's own code, as several codes share one ErrorCode.
  error.nativeCode = errorCode;
  return error;
}

} // namespace q7::xcp
