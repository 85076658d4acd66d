#pragma once

// The part of the PCAN-Basic C interface that the toolset uses: types, records,
// constants and the function signatures, with the layout and values of the
// maker's Linux library so that libpcanbasic.so and our virtual CAN library
// are interchangeable. Plain C types only: the virtual library exports these
// functions with C linkage.

#include <cstddef>
#include <cstdint>

namespace q7::pcan {

using TPCANHandle = std::uint16_t;
using TPCANStatus = std::uint32_t;
using TPCANParameter = std::uint8_t;
using TPCANMessageType = std::uint8_t;
using TPCANBaudrate = std::uint16_t; // BTR0BTR1 register value
using TPCANType = std::uint8_t;
using TPCANBitrateFD = char*;        // "f_clock=...,nom_brp=...,..."
using TPCANTimestampFD = std::uint64_t; // microseconds

inline constexpr std::size_t kMaxHardwareName = 33; // device_name, zero included

struct TPCANMsg {
  std::uint32_t ID;
  TPCANMessageType MSGTYPE;
  std::uint8_t LEN;
  std::uint8_t DATA[8];
};

// Reception time of a classic message: millis + millis_overflow * 2^32 ms, plus micros.
struct TPCANTimestamp {
  std::uint32_t millis;
  std::uint16_t millis_overflow;
  std::uint16_t micros;
};

struct TPCANMsgFD {
  std::uint32_t ID;
  TPCANMessageType MSGTYPE;
  std::uint8_t DLC; // DLC code 0..15, not the byte count
  std::uint8_t DATA[64];
};

struct TPCANChannelInformation {
  TPCANHandle channel_handle;
  std::uint8_t device_type;
  std::uint8_t controller_number;
  std::uint32_t device_features;
  char device_name[kMaxHardwareName];
  std::uint32_t device_id;
  std::uint32_t channel_condition;
};

inline constexpr TPCANHandle PCAN_NONEBUS = 0x00;

// Status bits. The handle field 0x1C00 holds one of the three ILL* values.
inline constexpr TPCANStatus PCAN_ERROR_OK = 0x00000;
inline constexpr TPCANStatus PCAN_ERROR_XMTFULL = 0x00001;
inline constexpr TPCANStatus PCAN_ERROR_OVERRUN = 0x00002;
inline constexpr TPCANStatus PCAN_ERROR_BUSLIGHT = 0x00004;
inline constexpr TPCANStatus PCAN_ERROR_BUSHEAVY = 0x00008;
inline constexpr TPCANStatus PCAN_ERROR_BUSOFF = 0x00010;
inline constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x00020;
inline constexpr TPCANStatus PCAN_ERROR_QOVERRUN = 0x00040;
inline constexpr TPCANStatus PCAN_ERROR_QXMTFULL = 0x00080;
inline constexpr TPCANStatus PCAN_ERROR_REGTEST = 0x00100;
inline constexpr TPCANStatus PCAN_ERROR_NODRIVER = 0x00200;
inline constexpr TPCANStatus PCAN_ERROR_HWINUSE = 0x00400;
inline constexpr TPCANStatus PCAN_ERROR_NETINUSE = 0x00800;
inline constexpr TPCANStatus PCAN_ERROR_ILLHW = 0x01400;
inline constexpr TPCANStatus PCAN_ERROR_ILLNET = 0x01800;
inline constexpr TPCANStatus PCAN_ERROR_ILLCLIENT = 0x01C00;
inline constexpr TPCANStatus PCAN_ERROR_HANDLE_FIELD = 0x01C00;
inline constexpr TPCANStatus PCAN_ERROR_RESOURCE = 0x02000;
inline constexpr TPCANStatus PCAN_ERROR_ILLPARAMTYPE = 0x04000;
inline constexpr TPCANStatus PCAN_ERROR_ILLPARAMVAL = 0x08000;
inline constexpr TPCANStatus PCAN_ERROR_UNKNOWN = 0x10000;
inline constexpr TPCANStatus PCAN_ERROR_ILLDATA = 0x20000;
inline constexpr TPCANStatus PCAN_ERROR_BUSPASSIVE = 0x40000;
inline constexpr TPCANStatus PCAN_ERROR_ILLMODE = 0x80000;
inline constexpr TPCANStatus PCAN_ERROR_CAUTION = 0x2000000;
inline constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000;
inline constexpr TPCANStatus PCAN_ERROR_ILLOPERATION = 0x8000000;

// Parameters of CAN_GetValue / CAN_SetValue.
inline constexpr TPCANParameter PCAN_DEVICE_ID = 0x01; // also called PCAN_DEVICE_NUMBER
inline constexpr TPCANParameter PCAN_RECEIVE_EVENT = 0x03; // Linux: an int descriptor, readable while frames are queued
inline constexpr TPCANParameter PCAN_MESSAGE_FILTER = 0x04;
inline constexpr TPCANParameter PCAN_API_VERSION = 0x05;     // text
inline constexpr TPCANParameter PCAN_CHANNEL_VERSION = 0x06; // text
inline constexpr TPCANParameter PCAN_BUSOFF_AUTORESET = 0x07;
inline constexpr TPCANParameter PCAN_LISTEN_ONLY = 0x08;
inline constexpr TPCANParameter PCAN_CHANNEL_CONDITION = 0x0D;
inline constexpr TPCANParameter PCAN_HARDWARE_NAME = 0x0E; // text
inline constexpr TPCANParameter PCAN_RECEIVE_STATUS = 0x0F;
inline constexpr TPCANParameter PCAN_CONTROLLER_NUMBER = 0x10;
inline constexpr TPCANParameter PCAN_CHANNEL_IDENTIFYING = 0x15;
inline constexpr TPCANParameter PCAN_CHANNEL_FEATURES = 0x16;
inline constexpr TPCANParameter PCAN_BITRATE_INFO = 0x18;    // BTR0BTR1 of a classic channel
inline constexpr TPCANParameter PCAN_BITRATE_INFO_FD = 0x19; // text of an FD channel
inline constexpr TPCANParameter PCAN_BUSSPEED_NOMINAL = 0x1A;
inline constexpr TPCANParameter PCAN_BUSSPEED_DATA = 0x1B;
inline constexpr TPCANParameter PCAN_ALLOW_STATUS_FRAMES = 0x1E;
inline constexpr TPCANParameter PCAN_ALLOW_RTR_FRAMES = 0x1F;
inline constexpr TPCANParameter PCAN_ALLOW_ERROR_FRAMES = 0x20;
inline constexpr TPCANParameter PCAN_ATTACHED_CHANNELS_COUNT = 0x2A;
inline constexpr TPCANParameter PCAN_ATTACHED_CHANNELS = 0x2B;

inline constexpr std::uint32_t PCAN_PARAMETER_OFF = 0;
inline constexpr std::uint32_t PCAN_PARAMETER_ON = 1;

// Values of PCAN_MESSAGE_FILTER.
inline constexpr std::uint32_t PCAN_FILTER_CLOSE = 0;
inline constexpr std::uint32_t PCAN_FILTER_OPEN = 1;
inline constexpr std::uint32_t PCAN_FILTER_CUSTOM = 2;

// Languages of CAN_GetErrorText (primary language ids).
inline constexpr std::uint16_t PCAN_LANGUAGE_NEUTRAL = 0x00;
inline constexpr std::uint16_t PCAN_LANGUAGE_ENGLISH = 0x09;
// The buffer of CAN_GetErrorText holds at least this many bytes.
inline constexpr std::size_t kErrorTextBuffer = 256;

inline constexpr std::uint32_t PCAN_CHANNEL_UNAVAILABLE = 0x00;
inline constexpr std::uint32_t PCAN_CHANNEL_AVAILABLE = 0x01;
inline constexpr std::uint32_t PCAN_CHANNEL_OCCUPIED = 0x02;
inline constexpr std::uint32_t PCAN_CHANNEL_PCANVIEW = PCAN_CHANNEL_AVAILABLE | PCAN_CHANNEL_OCCUPIED;

inline constexpr std::uint32_t FEATURE_FD_CAPABLE = 0x01;

inline constexpr std::uint8_t PCAN_MODE_STANDARD = 0x00;
inline constexpr std::uint8_t PCAN_MODE_EXTENDED = 0x02;

// Message type bits. Bits above 0x1F mark echo, error and status messages.
inline constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0x00;
inline constexpr TPCANMessageType PCAN_MESSAGE_RTR = 0x01;
inline constexpr TPCANMessageType PCAN_MESSAGE_EXTENDED = 0x02;
inline constexpr TPCANMessageType PCAN_MESSAGE_FD = 0x04;
inline constexpr TPCANMessageType PCAN_MESSAGE_BRS = 0x08;
inline constexpr TPCANMessageType PCAN_MESSAGE_ESI = 0x10;
inline constexpr TPCANMessageType PCAN_MESSAGE_ECHO = 0x20;
inline constexpr TPCANMessageType PCAN_MESSAGE_ERRFRAME = 0x40;
inline constexpr TPCANMessageType PCAN_MESSAGE_STATUS = 0x80;

using CAN_InitializeFn = TPCANStatus (*)(TPCANHandle channel, TPCANBaudrate btr0btr1, TPCANType hwType,
                                         std::uint32_t ioPort, std::uint16_t interrupt);
using CAN_InitializeFDFn = TPCANStatus (*)(TPCANHandle channel, TPCANBitrateFD bitrateFd);
using CAN_UninitializeFn = TPCANStatus (*)(TPCANHandle channel);
using CAN_GetStatusFn = TPCANStatus (*)(TPCANHandle channel);
using CAN_ReadFn = TPCANStatus (*)(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp);
using CAN_ReadFDFn = TPCANStatus (*)(TPCANHandle channel, TPCANMsgFD* message, TPCANTimestampFD* timestamp);
using CAN_WriteFn = TPCANStatus (*)(TPCANHandle channel, TPCANMsg* message);
using CAN_WriteFDFn = TPCANStatus (*)(TPCANHandle channel, TPCANMsgFD* message);
using CAN_GetValueFn = TPCANStatus (*)(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                       std::uint32_t length);
using CAN_SetValueFn = TPCANStatus (*)(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                       std::uint32_t length);
using CAN_ResetFn = TPCANStatus (*)(TPCANHandle channel);
// mode: PCAN_MODE_STANDARD or PCAN_MODE_EXTENDED, the kind of identifiers the range names.
using CAN_FilterMessagesFn = TPCANStatus (*)(TPCANHandle channel, std::uint32_t fromId, std::uint32_t toId,
                                             std::uint8_t mode);
using CAN_GetErrorTextFn = TPCANStatus (*)(TPCANStatus error, std::uint16_t language, char* buffer);

} // namespace q7::pcan
