#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace q7::xcpslave {

// ECU memory as the engine sees it. The owner keeps it alive; the engine never
// deletes it.
class IMemory {
public:
  // False when any byte of the range lies outside the memory.
  virtual bool read(std::uint32_t address, std::uint8_t* destination, std::size_t n) = 0;
  virtual bool write(std::uint32_t address, const std::uint8_t* source, std::size_t n) = 0;

protected:
  ~IMemory() = default;
};

class IDtoTransmitter {
public:
  // False when the DTO could not be sent.
  virtual bool transmit(const std::uint8_t* data, std::size_t n) = 0;

protected:
  ~IDtoTransmitter() = default;
};

// DAQ_EVENT_PROPERTIES bit of an event that DAQ lists may use.
inline constexpr std::uint8_t kEventPropertyDaq = 0x04;

struct EventInfo {
  const char* name = nullptr; // zero-terminated; owned by the engine's owner
  std::uint8_t timeCycle = 0;
  std::uint8_t timeUnit = 0; // XCP unit code
  std::uint8_t maxDaqList = 1;
  std::uint8_t priority = 0;
  std::uint8_t properties = 0;
};

struct DaqList {
  std::uint16_t firstOdt = 0; // also the PID of the list's first ODT
  std::uint8_t odtCount = 0;
  std::uint8_t mode = 0; // only the timestamp bit 0x10 is kept
  std::uint16_t event = 0;
  std::uint8_t prescaler = 1;
  std::uint8_t prescalerCount = 0;
  std::uint8_t priority = 0;
  bool selected = false;
  bool running = false;
};

struct Odt {
  std::uint16_t firstEntry = 0;
  std::uint8_t entryCount = 0;
};

struct OdtEntry {
  std::uint32_t address = 0;
  std::uint8_t size = 0;
};

struct DaqPointer {
  std::uint16_t list = 0;
  std::uint8_t odt = 0;
  std::uint8_t entry = 0;
  bool valid = false;
};

// Every command the engine answers, with its XCP name. CONNECT, DISCONNECT,
// GET_STATUS and SYNCH are what every slave must answer; the others are the
// optional commands an A2L file lists, the DAQ ones only while the slave
// offers DAQ. Commands not in this table are refused with ERR_CMD_UNKNOWN.
enum class CommandKind : std::uint8_t { mandatory, optional, daq };
struct AnsweredCommand {
  std::uint8_t code;
  const char* name;
  CommandKind kind;
};
inline constexpr AnsweredCommand kAnsweredCommands[] = {
    {0xFF, "CONNECT", CommandKind::mandatory},
    {0xFE, "DISCONNECT", CommandKind::mandatory},
    {0xFD, "GET_STATUS", CommandKind::mandatory},
    {0xFC, "SYNCH", CommandKind::mandatory},
    {0xFB, "GET_COMM_MODE_INFO", CommandKind::optional},
    {0xF6, "SET_MTA", CommandKind::optional},
    {0xF5, "UPLOAD", CommandKind::optional},
    {0xF4, "SHORT_UPLOAD", CommandKind::optional},
    {0xF0, "DOWNLOAD", CommandKind::optional},
    {0xD6, "FREE_DAQ", CommandKind::daq},
    {0xD5, "ALLOC_DAQ", CommandKind::daq},
    {0xD4, "ALLOC_ODT", CommandKind::daq},
    {0xD3, "ALLOC_ODT_ENTRY", CommandKind::daq},
    {0xE2, "SET_DAQ_PTR", CommandKind::daq},
    {0xE1, "WRITE_DAQ", CommandKind::daq},
    {0xE0, "SET_DAQ_LIST_MODE", CommandKind::daq},
    {0xDF, "GET_DAQ_LIST_MODE", CommandKind::daq},
    {0xDE, "START_STOP_DAQ_LIST", CommandKind::daq},
    {0xDD, "START_STOP_SYNCH", CommandKind::daq},
    {0xDC, "GET_DAQ_CLOCK", CommandKind::daq},
    {0xDA, "GET_DAQ_PROCESSOR_INFO", CommandKind::daq},
    {0xD9, "GET_DAQ_RESOLUTION_INFO", CommandKind::daq},
    {0xD7, "GET_DAQ_EVENT_INFO", CommandKind::daq},
};

// Whether a slave answers the command, with or without DAQ.
inline bool answersCommand(std::uint8_t code, bool offersDaq) {
  for (const AnsweredCommand& command : kAnsweredCommands)
    if (command.code == code) return command.kind != CommandKind::daq || offersDaq;
  return false;
}

// The protocol core of the simulated ECU: one command packet in, one response
// packet out, plus the dynamic DAQ tables and their sampling. It has no lock:
// the owner serialises every call. Multi-byte fields are little endian on the
// wire whatever the memory's byte order.
class Engine {
public:
  static constexpr std::size_t kMaxDaqLists = 16;
  // 124, not 128: with the overload bit the highest PID is 0xFB, below the
  // response, error, event and service identifiers 0xFC..0xFF.
  static constexpr std::size_t kMaxOdts = 124;
  static constexpr std::size_t kMaxEntries = 512;
  static constexpr std::uint8_t kMaxEntrySize = 7;
  static constexpr std::size_t kMaxDtoLength = 1024;
  static constexpr std::size_t kResponseCapacity = 256;
  static constexpr std::uint32_t kEventNameBase = 0xFFFF0000; // MTA of event 0's name

  // Parameters, set by the owner before the first command.
  IMemory* memory = nullptr;
  std::uint8_t maxCto = 8;
  std::uint16_t maxDto = 8;
  const EventInfo* events = nullptr;
  std::uint16_t eventCount = 0; // 0: the slave offers no DAQ
  std::uint8_t timestampSize = 0;

  // Session state.
  bool connected = false;
  std::uint32_t mta = 0;
  std::uint32_t commandCount = 0;
  std::uint32_t daqClock = 0;

  std::array<DaqList, kMaxDaqLists> daqLists{};
  std::array<Odt, kMaxOdts> odts{};
  std::array<OdtEntry, kMaxEntries> entries{};
  std::uint16_t daqCount = 0;
  std::uint16_t odtCount = 0;
  std::uint16_t entryCount = 0;
  std::uint8_t allocState = 0; // 0 none, 1 after ALLOC_DAQ, 2 after ALLOC_ODT, 3 after ALLOC_ODT_ENTRY
  DaqPointer daqPtr;
  bool overloadPending = false;
  std::uint32_t overloadCount = 0;

  // Executes one command; writes the response into a buffer of at least
  // kResponseCapacity bytes and returns its length (0: no response).
  std::size_t dispatchCommand(const std::uint8_t* command, std::size_t len, std::uint8_t* response);
  std::size_t upload(std::uint8_t n, std::uint8_t* response);
  static std::size_t errorResponse(std::uint8_t code, std::uint8_t* response);
  static std::size_t okResponse(std::uint8_t* response);

  void resetDaq();
  bool anyDaqRunning() const;
  void stopAllDaqLists();

  std::size_t handleDaqCommand(const std::uint8_t* command, std::size_t len, std::uint8_t* response);
  // True when every ODT of the list, with PID and timestamp, fits one DTO.
  bool odtsFit(const DaqList& list) const;
  // One occurrence of an event channel: samples its running lists and sends
  // their ODTs.
  void processEvent(std::uint16_t event, std::uint32_t timestamp, IDtoTransmitter& transmitter);

private:
  std::size_t dtoLimit() const;
  std::size_t odtLength(const DaqList& list, std::size_t k) const;

  std::array<std::uint8_t, kMaxDtoLength> dtoBuffer_{};
};

} // namespace q7::xcpslave
