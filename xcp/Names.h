#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Result.h"

namespace q7::xcp {

// XCP names with static lifetime: "ERR_OUT_OF_RANGE", "EV_CMD_PENDING",
// "UPLOAD"; unknown codes give "ERR_UNKNOWN_CODE", "EV_UNKNOWN", "UNKNOWN_CMD".
std::string_view errorCodeName(std::uint8_t errorCode);
std::string_view eventName(std::uint8_t eventCode);
std::string_view commandName(std::uint8_t commandCode);

// XCP error codes that callers test.
inline constexpr std::uint8_t kErrCmdSynch = 0x00;
inline constexpr std::uint8_t kErrCmdBusy = 0x10;
inline constexpr std::uint8_t kErrDaqActive = 0x11;
inline constexpr std::uint8_t kErrPgmActive = 0x12;
inline constexpr std::uint8_t kErrCmdUnknown = 0x20;
inline constexpr std::uint8_t kErrMemoryOverflow = 0x30;
inline constexpr std::uint8_t kErrGeneric = 0x31;

// XCP event codes the master acts on.
inline constexpr std::uint8_t kEvCmdPending = 0x05;
inline constexpr std::uint8_t kEvSessionTerminated = 0x07;

// "XCP response to <command> too short", protocolError.
Error responseTooShort(std::string_view commandName);

// The error of an ERR packet: "UPLOAD: ERR_OUT_OF_RANGE (0x22)", with the
// slave's code as nativeCode (0x20 tells a caller the command is not offered).
Error errorResponseError(std::uint8_t errorCode, std::uint8_t commandCode);

} // namespace q7::xcp
