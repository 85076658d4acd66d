/*
 * Answers the master's commands: dispatchCommand drops what comes before CONNECT, refuses codes
 * the command table does not list, handles session and memory access itself and passes the rest to
 * handleDaqCommand. The return value is the number of bytes in response, and 0 means no answer.
 * Memory commands share the address mta, which moves on after each successful transfer, so
 * consecutive ones cover consecutive bytes. Addresses from kEventNameBase on are not read as
 * memory but as the names of the events.
 */
#include "sim/SlaveEngine.h"

#include "sim/SlaveBytes.h"
#include "sim/SlaveProtocol.h"

#include <cstring>

namespace q7::xcpslave {

namespace {
constexpr std::uint8_t kResourceCalPag = 0x01;
constexpr std::uint8_t kResourceDaq = 0x04;
// Intel byte order, byte granularity, no slave block mode, GET_COMM_MODE_INFO available.
constexpr std::uint8_t kCommModeBasic = 0x80;
constexpr std::uint8_t kProtocolLayerVersion = 1;
constexpr std::uint8_t kTransportLayerVersion = 1;
constexpr std::uint8_t kDriverVersion = 0x10;
constexpr std::uint8_t kSessionDaqRunning = 0x40;
} // namespace

std::size_t Engine::errorResponse(std::uint8_t code, std::uint8_t* response) {
  response[0] = kPidError;
  response[1] = code;
  return 2;
}

std::size_t Engine::okResponse(std::uint8_t* response) {
  response[0] = kPidResponse;
  return 1;
}

std::size_t Engine::dispatchCommand(const std::uint8_t* command, std::size_t len, std::uint8_t* response) {
  if (len == 0) return 0;
  ++commandCount;
  const std::uint8_t code = command[0];
  // A disconnected slave answers nothing but CONNECT.
  if (!connected && code != cmd::connect) return 0;
  // The table is what the A2L file says the slave answers: nothing else is.
  if (!answersCommand(code, eventCount != 0)) return errorResponse(err::cmdUnknown, response);

  switch (code) {
  case cmd::connect: {
    if (len < 2 || command[1] > 1) return errorResponse(err::outOfRange, response);
    // A second CONNECT in an open session keeps the DAQ configuration, and running lists go on.
    if (!connected) {
      resetDaq();
      connected = true;
    }
    response[0] = kPidResponse;
    response[1] = eventCount != 0 ? kResourceCalPag | kResourceDaq : kResourceCalPag;
    response[2] = kCommModeBasic;
    response[3] = maxCto;
    putU16(response + 4, maxDto);
    response[6] = kProtocolLayerVersion;
    response[7] = kTransportLayerVersion;
    return 8;
  }
  case cmd::disconnect:
    resetDaq();
    connected = false;
    return okResponse(response);
  case cmd::getStatus:
    response[0] = kPidResponse;
    response[1] = anyDaqRunning() ? kSessionDaqRunning : 0x00;
    response[2] = 0x00; // resource protection
    response[3] = 0x00;
    putU16(response + 4, 0); // session configuration id
    return 6;
  case cmd::synch:
    // SYNCH is answered with an error packet by definition; a master takes it as the sign that
    // both sides are in step.
    return errorResponse(err::cmdSynch, response);
  case cmd::getCommModeInfo:
    std::memset(response, 0, 8);
    response[0] = kPidResponse;
    response[7] = kDriverVersion;
    return 8;
  case cmd::setMta:
    if (len < 8) return errorResponse(err::cmdSyntax, response);
    if (command[3] != 0) return errorResponse(err::outOfRange, response);
    mta = getU32(command + 4);
    return okResponse(response);
  case cmd::upload:
    if (len < 2) return errorResponse(err::cmdSyntax, response);
    return upload(command[1], response);
  case cmd::shortUpload:
    if (len < 8) return errorResponse(err::cmdSyntax, response);
    if (command[3] != 0) return errorResponse(err::outOfRange, response);
    // Leaves mta behind the uploaded bytes, so an UPLOAD can carry on from there.
    mta = getU32(command + 4);
    return upload(command[1], response);
  case cmd::download: {
    if (len < 2) return errorResponse(err::cmdSyntax, response);
    const std::size_t n = command[1];
    // The command with its two header bytes must fit MAX_CTO.
    if (n == 0 || n + 2 > maxCto) return errorResponse(err::outOfRange, response);
    // The count in the packet may exceed what arrived: n = 4 needs 6 bytes.
    if (len < n + 2) return errorResponse(err::cmdSyntax, response);
    if (memory == nullptr || !memory->write(mta, command + 2, n)) return errorResponse(err::accessDenied, response);
    mta += static_cast<std::uint32_t>(n);
    return okResponse(response);
  }
  default:
    return handleDaqCommand(command, len, response);
  }
}

// With maxCto 8 at most 7 bytes can be read in one go. mta moves only on success, so a refused
// upload can be repeated from the same address.
std::size_t Engine::upload(std::uint8_t n, std::uint8_t* response) {
  // 0xFF and the n bytes must fit one CTO: there is no block mode.
  if (n == 0 || n >= maxCto) return errorResponse(err::outOfRange, response);
  if (mta < kEventNameBase) {
    if (memory == nullptr || !memory->read(mta, response + 1, n)) return errorResponse(err::accessDenied, response);
  } else {
    // Pseudo addresses: event e's name starts at kEventNameBase + e * 256.
    const std::uint32_t event = (mta - kEventNameBase) >> 8;
    // The low byte is the offset in the name, which requires kEventNameBase to be a multiple of
    // 256.
    const std::size_t position = mta & 0xFF;
    if (event >= eventCount || events == nullptr) return errorResponse(err::accessDenied, response);
    const char* name = events[event].name;
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    // The terminating zero is not readable: from position 7 of a 10-character name, 3 bytes pass
    // and 4 are refused.
    if (length == 0 || position + n > length) return errorResponse(err::accessDenied, response);
    std::memcpy(response + 1, name + position, n);
  }
  response[0] = kPidResponse;
  mta += n;
  return std::size_t{n} + 1;
}

// Takes the allocation back to its first stage. The ODTs are cleared before odtCount, which bounds
// that loop; mta and the connection are left alone.
void Engine::resetDaq() {
  daqLists.fill(DaqList{});
  for (std::size_t i = 0; i < odtCount && i < kMaxOdts; ++i) odts[i] = Odt{};
  daqCount = 0;
  odtCount = 0;
  entryCount = 0;
  allocState = 0;
  daqPtr = DaqPointer{};
  overloadPending = false;
}

bool Engine::anyDaqRunning() const {
  for (std::size_t i = 0; i < daqCount && i < kMaxDaqLists; ++i)
    if (daqLists[i].running) return true;
  return false;
}

// Unlike resetDaq this keeps the layout, so a list can be started again without being configured
// anew.
void Engine::stopAllDaqLists() {
  for (auto& list : daqLists) {
    list.selected = false;
    list.running = false;
  }
}

} // namespace q7::xcpslave
