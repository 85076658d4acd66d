#include "xcp/Master.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Logger.h"
#include "xcp/Names.h"

namespace q7::xcp {

namespace {

// Longer waits are clamped so a deadline never overflows the clock (about 11 days).
constexpr std::uint64_t kMaxWaitMs = 1'000'000'000;

Error cancelledError() { return Error{ErrorCode::closed, "cancelled"}; }

constexpr std::string_view kKeptPending = "the ECU kept answering EV_CMD_PENDING to ";

// What a SYNCH waits for, and what every other command refuses: an
// ERR_CMD_SYNCH answers a SYNCH, and one that comes to another command is
// the late answer of an earlier SYNCH.
const Master::Acceptance kSynchAnswer = ResponseSlot::isSynchAnswer;
const Master::Acceptance kNoSynchAnswer = [](Bytes response) { return !ResponseSlot::isSynchAnswer(response); };

// The shortest positive response a command can have: a late answer of
// another command that is shorter cannot be its. 1 where the answer's length
// depends on more than the command.
std::size_t shortestAnswer(const Cto& packet, std::uint64_t ag) {
  switch (packet.data[0]) {
  case cmd::connect:
  case cmd::getCommModeInfo:
  case cmd::getDaqProcessorInfo:
  case cmd::getDaqResolutionInfo: return 8;
  case cmd::getDaqEventInfo: return 7;
  case cmd::getStatus: return 6;
  case cmd::upload:
  case cmd::shortUpload:
    // PID, alignment to AG, then the elements asked for.
    return static_cast<std::size_t>(ag * (1 + std::uint64_t{packet.data[1]}));
  default: return 1;
  }
}

// Commands whose answer has a length of its own that the master checks for
// every caller: a shorter answer is refused with the command named. The
// decoders of CONNECT, GET_STATUS and GET_COMM_MODE_INFO check theirs, the
// uploads theirs against what they asked for; the other commands the
// master sends are answered by the PID alone, or (START_STOP_DAQ_LIST) may be.
std::size_t checkedAnswerLength(std::uint8_t code) {
  switch (code) {
  case cmd::getDaqProcessorInfo:
  case cmd::getDaqResolutionInfo:
  case cmd::getDaqClock: return 8;
  case cmd::getDaqEventInfo: return 7;
  default: return 0;
  }
}

} // namespace

bool isEndedPendingWait(const Error& error) { return error.code == ErrorCode::timeout && error.stoppedWhilePending; }

Master::Master(ITransport& transport, const MasterOptions& options) : transport_(transport), options_(options) {
  transport_.setSink(this);
}

Master::~Master() {
  transport_.stop();
  transport_.setSink(nullptr);
}

// --- receiving ---------------------------------------------------------------

void Master::onPacket(Bytes packet, const PacketTime& time) {
  if (packet.empty()) return;
  lastReceivedNs_.store(time.hostNs, std::memory_order_relaxed);
  const std::uint8_t pid = packet[0];
  if (pid < pidServiceRequest) {
    dtos_.fetch_add(1, std::memory_order_relaxed);
    // The in-flight count is raised before the sink is read, so setDtoSink
    // can tell when no call into the old sink is left.
    dtosInFlight_.fetch_add(1);
    if (IDtoSink* sink = dtoSink_.load()) sink->onDto(packet, time);
    dtosInFlight_.fetch_sub(1);
    return;
  }
  if (pid == pidResponse || pid == pidError) {
    ResponseSlot::State verdict;
    {
      std::lock_guard lock(responseMutex_);
      verdict = slot_.offer(packet, std::chrono::steady_clock::now());
    }
    switch (verdict) {
    case ResponseSlot::State::taken: responseArrived_.notify_all(); return;
    case ResponseSlot::State::foreign:
      foreignResponses_.fetch_add(1);
      if (IMasterListener* listener = listener_.load()) listener->onForeignResponse(packet, time);
      return;
    default: lateResponses_.fetch_add(1); return;
    }
  }
  if (pid == pidEvent) {
    events_.fetch_add(1);
    const int code = packet.size() >= 2 ? packet[1] : -2;
    if (code == kEvCmdPending) {
      {
        std::lock_guard lock(responseMutex_);
        ++pendingCount_;
      }
      responseArrived_.notify_all();
    } else if (code == kEvSessionTerminated) {
      // Kept apart from the flag, which the owner also clears: a lost session
      // reads differently from a lost link.
      sessionTerminatedNs_.store(std::max<std::uint64_t>(time.hostNs, 1));
      connected_.store(false);
    }
    if (IMasterListener* listener = listener_.load()) listener->onEvent(code, packet, time);
    return;
  }
  // pid == pidServiceRequest
  if (IMasterListener* listener = listener_.load())
    listener->onServiceRequest(packet.size() >= 2 ? packet[1] : 0, packet);
}

void Master::onBusEvent(const hal::BusEvent& event) {
  if (IMasterListener* listener = listener_.load()) listener->onBusEvent(event);
}

void Master::setDtoSink(IDtoSink* sink) {
  dtoSink_.exchange(sink);
  while (dtosInFlight_.load() != 0) std::this_thread::yield();
}

// --- cancellation --------------------------------------------------------------

void Master::cancel() {
  {
    std::lock_guard lock(responseMutex_);
    cancelled_ = true;
  }
  responseArrived_.notify_all();
}

void Master::clearCancel() {
  std::lock_guard lock(responseMutex_);
  cancelled_ = false;
}

bool Master::isCancelled() const {
  std::lock_guard lock(responseMutex_);
  return cancelled_;
}

void Master::endPendingWaits() {
  {
    std::lock_guard lock(responseMutex_);
    ++pendingWaitsEnded_;
  }
  responseArrived_.notify_all();
}

void Master::allowPendingWaits() {
  std::lock_guard lock(responseMutex_);
  if (pendingWaitsEnded_ > 0) --pendingWaitsEnded_;
}

bool Master::pause(std::uint64_t ms) {
  std::unique_lock lock(responseMutex_);
  const auto wait = std::chrono::milliseconds(std::min(ms, kMaxWaitMs));
  return !responseArrived_.wait_for(lock, wait, [&] { return cancelled_; });
}

// --- transactions ----------------------------------------------------------------

void Master::checkHeld(const Transaction& held) const {
  if (held.master_ == this && held.lock_.owns_lock()) return;
  std::fprintf(stderr, "q7: XCP command without its master's transaction\n");
  std::abort();
}

Result<Cto> Master::transact(Transaction& held, const Cto& packet, std::uint64_t timeoutMs, const Acceptance& accept) {
  checkHeld(held);
  return exchange(packet, timeoutMs, accept ? &accept : nullptr);
}

Result<Cto> Master::exchange(const Cto& packet, std::uint64_t timeoutMs, const Acceptance* accept,
                             bool* pendingEnded, std::size_t minAnswerLength, bool* doubtful) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(responseMutex_);
  if (cancelled_) return cancelledError();
  std::int32_t notedPending = pendingCount_;
  ResponseSlot::Expectation expected;
  expected.synch = packet.data[0] == cmd::synch;
  expected.accept = accept;
  expected.minAnswerLength = minAnswerLength;
  expected.confirmWhenOwed = doubtful != nullptr;
  slot_.open(expected);
  lock.unlock();

  commandsSent_.fetch_add(1);
  auto sent = transport_.send(packet.bytes());
  lock.lock();
  const auto done = [&] { slot_.close(); };
  // Sent, and its answer may still come: the next command re-synchronises.
  const auto unanswered = [&] { slot_.abandon(Clock::now()); };
  if (!sent.ok()) {
    done();
    return sent.error();
  }

  const auto timeout = std::chrono::milliseconds(std::min(timeoutMs, kMaxWaitMs));
  const auto sentAt = Clock::now();
  auto deadline = sentAt + timeout;
  bool pendingSeen = false;
  // A response that is not the answer we wait for (a late response of an
  // earlier command) was dropped on arrival; the wait goes on with the same
  // deadline.
  for (;;) {
    if (slot_.state() == ResponseSlot::State::taken) break;
    if (cancelled_) {
      unanswered();
      return cancelledError();
    }
    if (pendingCount_ != notedPending) {
      // Every EV_CMD_PENDING gives the slave another full timeout...
      notedPending = pendingCount_;
      pendingSeen = true;
      deadline = Clock::now() + timeout;
    }
    // ...unless the owner stops: then the command's own timeout holds.
    const auto until = pendingWaitsEnded_ > 0 ? std::min(deadline, sentAt + timeout) : deadline;
    if (Clock::now() >= until) {
      unanswered();
      if (!pendingSeen || pendingWaitsEnded_ == 0) return Error{ErrorCode::timeout, "timeout"};
      if (pendingEnded) *pendingEnded = true;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f",
                    std::chrono::duration<double>(Clock::now() - sentAt).count());
      Error kept{ErrorCode::timeout,
                 std::string(kKeptPending) + std::string(commandName(packet.data[0])) + " for " + seconds + " s"};
      kept.stoppedWhilePending = true;
      return kept;
    }
    responseArrived_.wait_until(lock, until);
  }
  Cto response = slot_.answer();
  if (doubtful) *doubtful = slot_.answerDoubtful();
  done();
  return response;
}

Result<void> Master::synch() {
  Transaction held = lockTransactions();
  return synch(held);
}

Result<void> Master::synch(Transaction& held) {
  const Error noResponse{ErrorCode::timeout, "SYNCH: no response from slave"};
  if (options_.synchRetries < 0) return noResponse;
  // An error other than ERR_CMD_SYNCH that came meanwhile: an answer, but
  // not the one that shows the slave in step (a slave without SYNCH).
  int otherError = -1;
  for (std::int64_t attempt = 0; attempt <= options_.synchRetries; ++attempt) {
    checkHeld(held);
    bool pendingEnded = false;
    auto answer = exchange(encodeSynch(), options_.timeoutsMs[0], &kSynchAnswer, &pendingEnded);
    std::lock_guard lock(responseMutex_);
    if (answer.ok()) {
      // The slave answers in order: whatever it still owed came before this.
      slot_.synchAnswered();
      return {};
    }
    if (answer.error().code != ErrorCode::timeout || pendingEnded) return answer.error();
    if (slot_.refusedErrorCode() >= 0) otherError = slot_.refusedErrorCode();
    timeouts_.fetch_add(1);
  }
  if (otherError < 0) return noResponse;
  // Not the slave's ERR packet as the command's error: its code would read
  // as the slave's answer to the command that waits behind the SYNCH.
  char code[8];
  formatHexByte(static_cast<std::uint8_t>(otherError), code);
  return Error{ErrorCode::timeout, "SYNCH: answered " + std::string(errorCodeName(static_cast<std::uint8_t>(otherError))) +
                                       " (" + code + "), not ERR_CMD_SYNCH"};
}

Result<bool> Master::confirmAnswer(Transaction& held) {
  auto synched = synch(held);
  std::lock_guard lock(responseMutex_);
  const bool alone = slot_.endConfirmation();
  if (!synched.ok()) return synched.error();
  return alone;
}

Result<Cto> Master::command(const Cto& packet, std::size_t timeoutIndex, const BeforeRepeat& beforeRepeat) {
  Transaction held = lockTransactions();
  return command(held, packet, timeoutIndex, beforeRepeat);
}

Result<Cto> Master::command(Transaction& held, const Cto& packet, std::size_t timeoutIndex,
                            const BeforeRepeat& beforeRepeat) {
  checkHeld(held);
  timeoutIndex = std::min<std::size_t>(timeoutIndex, options_.timeoutsMs.size() - 1);
  const std::uint64_t timeoutMs = options_.timeoutsMs[timeoutIndex];
  const std::uint8_t code = packet.data[0];
  const std::string_view name = commandName(code);
  const bool isSynch = code == cmd::synch;
  if (!isSynch && needsResynch()) {
    if (auto synched = synch(held); !synched.ok())
      return withContext(std::string(name) + " not sent", synched.error());
  }
  const std::size_t minAnswerLength = isSynch ? 0 : shortestAnswer(packet, connectInfo_.addressGranularity());
  // The answers that carry the ECU's values are confirmed while an earlier
  // command's answer is owed: XCP on CAN has no counter to tell answers
  // apart, and a slave that sends a late answer after the SYNCH's gives it
  // in place of the next one's, which may be as long. Other answers that
  // come out of step are told by their length.
  const bool carriesValues = code == cmd::upload || code == cmd::shortUpload;
  std::int64_t repeats = 0;
  std::int64_t busy = 0;
  for (;;) {
    bool pendingEnded = false;
    bool doubtful = false;
    auto answer = exchange(packet, timeoutMs, isSynch ? nullptr : &kNoSynchAnswer, &pendingEnded, minAnswerLength,
                           carriesValues ? &doubtful : nullptr);
    if (pendingEnded) return answer.error();
    if (answer.ok() && doubtful) {
      auto own = confirmAnswer(held);
      if (!own.ok()) return withContext(name, own.error());
      if (!own.value()) {
        if (repeats >= options_.synchRetries)
          return Error{ErrorCode::protocolError, std::string(name) + ": the ECU's answers are out of step"};
        logger()->debug("{}: an earlier command's answer came meanwhile, repeat", name);
        if (beforeRepeat) {
          if (auto prepared = beforeRepeat(held); !prepared.ok()) return prepared.error();
        }
        ++repeats;
        continue;
      }
    }
    if (answer.ok()) {
      const Cto& response = answer.value();
      if (response.data[0] != pidError) {
        if (response.length < checkedAnswerLength(code))
          return Error{ErrorCode::protocolError, std::string(name) + " response too short"};
        return answer;
      }
      errorResponses_.fetch_add(1);
      const std::uint8_t error = response.length >= 2 ? response.data[1] : kErrGeneric;
      if ((error == kErrCmdBusy || error == kErrPgmActive) && busy < options_.busyRetries) {
        if (options_.timeoutsMs[6] > 0 && !pause(options_.timeoutsMs[6])) return withContext(name, cancelledError());
        ++busy;
        continue;
      }
      return errorResponseError(error, code);
    }
    if (answer.error().code != ErrorCode::timeout) return withContext(name, answer.error());
    timeouts_.fetch_add(1);
    if (repeats >= options_.synchRetries)
      return Error{ErrorCode::timeout, std::string(name) + ": no response from slave (t" +
                                           std::to_string(timeoutIndex + 1) + ")"};
    logger()->debug("{}: timeout, SYNCH and repeat", name);
    if (auto synched = synch(held); !synched.ok()) return withContext(name, synched.error());
    if (beforeRepeat) {
      if (auto prepared = beforeRepeat(held); !prepared.ok()) return prepared.error();
    }
    ++repeats;
  }
}

// --- connection ------------------------------------------------------------------

Result<Cto> Master::connectAttempts(const Cto& packet, std::uint8_t mode) {
  const std::uint64_t timeoutMs = mode == 0 ? options_.timeoutsMs[0] : options_.timeoutsMs[5];
  for (std::uint64_t attempt = 1;; ++attempt) {
    bool pendingEnded = false;
    auto answer = exchange(packet, timeoutMs, &kNoSynchAnswer, &pendingEnded);
    if (pendingEnded) return answer.error();
    if (answer.ok()) return answer;
    if (answer.error().code != ErrorCode::timeout) return withContext("CONNECT", answer.error());
    timeouts_.fetch_add(1);
    if (options_.connectAttempts >= 1 && attempt >= static_cast<std::uint64_t>(options_.connectAttempts))
      return Error{ErrorCode::timeout,
                   "CONNECT: no response from slave after " + std::to_string(attempt) + " attempt(s)"};
    if (mode == 1 && options_.timeoutsMs[6] > 0 && !pause(options_.timeoutsMs[6]))
      return withContext("CONNECT", cancelledError());
  }
}

Result<ConnectInfo> Master::connect(std::uint8_t mode) {
  Transaction held = lockTransactions();
  if (!started_) {
    if (auto started = transport_.start(); !started.ok()) return started.error();
    started_ = true;
  }
  const Cto packet = encodeConnect(mode);
  // A slave that restarted counts its packets anew from this answer.
  transport_.expectCounterRestart();
  Cto response;
  for (bool askedAgain = false;;) {
    // An answer owed from before may come in place of CONNECT's own.
    const bool staleBefore = needsResynch();
    auto answer = connectAttempts(packet, mode);
    if (!answer.ok()) return answer.error();
    response = answer.value();
    // The slave answers SYNCH once connected. After it, no answer of an
    // earlier attempt can come in place of a later command's; and when the
    // answer taken may have been an earlier command's, CONNECT asks again.
    if (response.data[0] == pidError || !needsResynch()) break;
    if (auto synched = synch(held); !synched.ok()) return withContext("CONNECT", synched.error());
    if (!staleBefore || askedAgain) break;
    askedAgain = true;
  }
  if (response.data[0] == pidError) {
    errorResponses_.fetch_add(1);
    return errorResponseError(response.length >= 2 ? response.data[1] : kErrGeneric, cmd::connect);
  }
  auto decoded = decodeConnectResponse(response.bytes());
  if (!decoded.ok()) return decoded.error();
  const ConnectInfo info = decoded.value();
  if (transport_.maxPacketSize() < info.maxCto)
    return Error{ErrorCode::protocolError, "CONNECT: MAX_CTO " + std::to_string(info.maxCto) +
                                               " exceeds transport packet size " +
                                               std::to_string(transport_.maxPacketSize())};
  connectInfo_ = info;
  shortUploadRefused_ = false;
  connected_.store(true);
  logger()->debug("XCP connected: MAX_CTO={} MAX_DTO={} AG={} {}", info.maxCto, info.maxDto,
                  info.addressGranularity(), info.motorola() ? "Motorola" : "Intel");
  return info;
}

Result<void> Master::disconnect() {
  Transaction held = lockTransactions();
  if (!connected_.load()) return {};
  auto answer = command(held, encodeDisconnect(), 0);
  connected_.store(false);
  if (!answer.ok()) return answer.error();
  return {};
}

Result<StatusInfo> Master::getStatus() {
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  Transaction held = lockTransactions();
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  auto answer = command(held, encodeGetStatus(), 0);
  if (!answer.ok()) return answer.error();
  return decodeGetStatusResponse(answer.value().bytes(), connectInfo_.motorola());
}

Result<CommModeInfo> Master::getCommModeInfo() {
  Transaction held = lockTransactions();
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  auto answer = command(held, encodeGetCommModeInfo(), 0);
  if (!answer.ok()) return answer.error();
  return decodeGetCommModeInfoResponse(answer.value().bytes());
}

ConnectInfo Master::connectInfo() const {
  std::lock_guard lock(transactionMutex_);
  return connectInfo_;
}

bool Master::needsResynch() const {
  std::lock_guard lock(responseMutex_);
  return slot_.needsResynch();
}

MasterStats Master::statistics() const {
  return {commandsSent_.load(), timeouts_.load(), errorResponses_.load(), lateResponses_.load(),
          events_.load(),       dtos_.load(),     foreignResponses_.load()};
}

Result<void> Master::requireConnected() const {
  if (!connected_.load()) return Error{ErrorCode::notOpen, "XCP slave not connected"};
  return {};
}

void Master::stopTransport() {
  std::lock_guard lock(transactionMutex_);
  transport_.stop();
  started_ = false;
  connected_.store(false);
}

// --- memory transfer ---------------------------------------------------------------

Result<void> Master::setMta(Transaction& held, const Address& address) {
  auto answer = command(held, encodeSetMta(address, connectInfo_.motorola()), 0);
  if (!answer.ok()) return answer.error();
  return {};
}

Result<std::vector<std::uint8_t>> Master::upload(const Address& address, std::uint64_t size) {
  // At once, not after another thread's command (a reconnection's CONNECT).
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  Transaction held = lockTransactions();
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  const std::uint64_t ag = connectInfo_.addressGranularity();
  if (size == 0 || size % ag != 0)
    return Error{ErrorCode::invalidArgument, "upload size must be a non-zero multiple of AG"};
  const bool motorola = connectInfo_.motorola();
  const std::uint64_t elements = size / ag;
  // A response carries its data from byte AG on (PID and alignment first).
  const std::uint64_t perResponse = std::min<std::uint64_t>((connectInfo_.maxCto - ag) / ag, 255);
  const auto tooShort = [](const char* command) {
    return Error{ErrorCode::protocolError, std::string(command) + " response shorter than requested"};
  };

  if (elements <= perResponse && options_.useShortUpload && !shortUploadRefused_) {
    auto answer = command(held, encodeShortUpload(static_cast<std::uint8_t>(elements), address, motorola), 0);
    if (answer.ok()) {
      const Cto& response = answer.value();
      if (response.length < ag + size) return tooShort("SHORT_UPLOAD");
      return std::vector<std::uint8_t>(response.data.begin() + ag, response.data.begin() + ag + size);
    }
    if (answer.error().nativeCode != kErrCmdUnknown) return answer.error();
    // The slave lacks SHORT_UPLOAD: ask no more until the next CONNECT.
    shortUploadRefused_ = true;
  }

  if (auto moved = setMta(held, address); !moved.ok()) return moved.error();
  std::vector<std::uint8_t> data;
  data.reserve(size);
  Address current = address;
  // After SYNCH the slave's MTA is unknown: point it at the packet to repeat.
  const BeforeRepeat resetMta = [this, &current](Transaction& again) { return setMta(again, current); };
  for (std::uint64_t remaining = elements; remaining > 0;) {
    const std::uint64_t chunk = std::min(remaining, perResponse);
    auto answer = command(held, encodeUpload(static_cast<std::uint8_t>(chunk)), 0, resetMta);
    if (!answer.ok()) return answer.error();
    const Cto& response = answer.value();
    if (response.length < ag + chunk * ag) return tooShort("UPLOAD");
    data.insert(data.end(), response.data.begin() + ag, response.data.begin() + ag + chunk * ag);
    current.address += static_cast<std::uint32_t>(chunk);
    remaining -= chunk;
  }
  return data;
}

Result<void> Master::download(const Address& address, Bytes data) {
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  Transaction held = lockTransactions();
  if (auto connected = requireConnected(); !connected.ok()) return connected.error();
  const std::uint64_t ag = connectInfo_.addressGranularity();
  if (data.empty() || data.size() % ag != 0)
    return Error{ErrorCode::invalidArgument, "download size must be a non-zero multiple of AG"};
  const std::uint64_t header = ag == 4 ? 4 : 2;
  if (auto moved = setMta(held, address); !moved.ok()) return moved.error();
  const std::uint64_t perPacket = std::min<std::uint64_t>((connectInfo_.maxCto - header) / ag, 255);
  Address current = address;
  const BeforeRepeat resetMta = [this, &current](Transaction& again) { return setMta(again, current); };
  for (std::uint64_t offset = 0; offset < data.size();) {
    const std::uint64_t chunk = std::min((data.size() - offset) / ag, perPacket);
    auto packet = encodeDownload(data.subspan(offset, chunk * ag), static_cast<std::uint8_t>(ag),
                                 connectInfo_.maxCto);
    if (!packet.ok()) return packet.error();
    auto answer = command(held, packet.value(), 0, resetMta);
    if (!answer.ok()) return answer.error();
    current.address += static_cast<std::uint32_t>(chunk);
    offset += chunk * ag;
  }
  return {};
}

} // namespace q7::xcp
