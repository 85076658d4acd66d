#pragma once

#include <cstdint>

// The slave's own view of the XCP command set: command codes, packet
// identifiers and error codes as the XCP standard numbers them. The simulated
// ECU does not share the master's codec.
namespace q7::xcpslave {

inline constexpr std::uint8_t kPidResponse = 0xFF;
inline constexpr std::uint8_t kPidError = 0xFE;

namespace cmd {
inline constexpr std::uint8_t connect = 0xFF;
inline constexpr std::uint8_t disconnect = 0xFE;
inline constexpr std::uint8_t getStatus = 0xFD;
inline constexpr std::uint8_t synch = 0xFC;
inline constexpr std::uint8_t getCommModeInfo = 0xFB;
inline constexpr std::uint8_t setMta = 0xF6;
inline constexpr std::uint8_t upload = 0xF5;
inline constexpr std::uint8_t shortUpload = 0xF4;
inline constexpr std::uint8_t download = 0xF0;
inline constexpr std::uint8_t setDaqPtr = 0xE2;
inline constexpr std::uint8_t writeDaq = 0xE1;
inline constexpr std::uint8_t setDaqListMode = 0xE0;
inline constexpr std::uint8_t getDaqListMode = 0xDF;
inline constexpr std::uint8_t startStopDaqList = 0xDE;
inline constexpr std::uint8_t startStopSynch = 0xDD;
inline constexpr std::uint8_t getDaqClock = 0xDC;
inline constexpr std::uint8_t getDaqProcessorInfo = 0xDA;
inline constexpr std::uint8_t getDaqResolutionInfo = 0xD9;
inline constexpr std::uint8_t getDaqEventInfo = 0xD7;
inline constexpr std::uint8_t freeDaq = 0xD6;
inline constexpr std::uint8_t allocDaq = 0xD5;
inline constexpr std::uint8_t allocOdt = 0xD4;
inline constexpr std::uint8_t allocOdtEntry = 0xD3;
} // namespace cmd

namespace err {
inline constexpr std::uint8_t cmdSynch = 0x00;
inline constexpr std::uint8_t daqActive = 0x11;
inline constexpr std::uint8_t cmdUnknown = 0x20;
inline constexpr std::uint8_t cmdSyntax = 0x21;
inline constexpr std::uint8_t outOfRange = 0x22;
inline constexpr std::uint8_t accessDenied = 0x24;
inline constexpr std::uint8_t sequence = 0x29;
inline constexpr std::uint8_t daqConfig = 0x2A;
inline constexpr std::uint8_t memoryOverflow = 0x30;
} // namespace err

// XCP time unit codes of the event channels and the DAQ clock.
namespace unit {
inline constexpr std::uint8_t ms1 = 6;
inline constexpr std::uint8_t ms10 = 7;
inline constexpr std::uint8_t ms100 = 8;
inline constexpr std::uint8_t s1 = 9;
} // namespace unit

} // namespace q7::xcpslave
