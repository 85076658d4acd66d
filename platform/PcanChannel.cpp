/*
 * Runs one CAN channel through the PCAN-Basic function table, in classic or CAN FD mode. open()
 * configures the controller and starts one receive thread; close() stops that thread before it
 * releases the channel. In the thread, receiveLoop drains the library's queue with readPass, which
 * turns messages into frames with readOne and hands them to the sink through deliver, while
 * pollStatus looks for state changes at intervals. send() writes on the caller's thread. The
 * counters and the bus state are atomic because both sides use them.
 */
#include "platform/PcanChannel.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/PcanBitTiming.h"
#include "platform/SteadyClock.h"
#include "platform/ThreadName.h"

namespace q7::hal {

using namespace pcan;

namespace {

constexpr int kWaitLimitMs = 100;
constexpr std::uint64_t kStatusPollNs = 100'000'000;

// The codes under the handle field share bits, so the masked value is compared whole: a plain bit
// test for PCAN_ERROR_ILLHW would also match PCAN_ERROR_ILLNET.
bool isDeviceError(TPCANStatus status) {
  return (status & PCAN_ERROR_HANDLE_FIELD) == PCAN_ERROR_ILLHW || (status & PCAN_ERROR_INITIALIZE);
}

// Message types above 0x1F are echo, error-frame and status messages.
constexpr TPCANMessageType kFrameTypeBits = 0x1F;

} // namespace

PcanChannel::PcanChannel(CanChannelConfig config, TPCANHandle handle, const PcanApi* api)
    : config_(std::move(config)), handle_(handle), fixedApi_(api) {}

// The join inside close() has to come before the members go, since destroying a joinable
// std::thread terminates the process.
PcanChannel::~PcanChannel() { close(); }

// Tests run from the worst state to the mildest because a status word can carry several bits: bus
// off together with a warning bit gives busOff.
BusState PcanChannel::stateOfStatus(TPCANStatus status) {
  if (status & PCAN_ERROR_BUSOFF) return BusState::busOff;
  if (status & PCAN_ERROR_BUSPASSIVE) return BusState::errorPassive;
  if (status & (PCAN_ERROR_BUSLIGHT | PCAN_ERROR_BUSHEAVY)) return BusState::warning;
  return BusState::errorActive;
}

// Each counter is loaded on its own while the receive thread may be adding to it, so the values
// need not belong to one instant. open() does not reset them; they run on across a reopen.
CanChannelStats PcanChannel::statistics() const {
  return CanChannelStats{rxFrames_.load(), txFrames_.load(), rxOverruns_.load(), 0, busOffEvents_.load(),
                         txErrors_.load()};
}

Result<void> PcanChannel::open() {
  const std::string& channelName = config_.interfaceName;
  if (open_) return Error{ErrorCode::alreadyOpen, channelName + " is already open"};
  if (handle_ == PCAN_NONEBUS)
    return Error{ErrorCode::notFound, "unknown PCAN channel '" + channelName + "' (names like PCAN_USBBUS1)"};
  if (fixedApi_) {
    api_ = fixedApi_;
  } else {
    auto loaded = pcanApi();
    if (!loaded) return loaded.error();
    api_ = loaded.value();
  }
  if (!config_.nominal)
    return Error{ErrorCode::invalidArgument,
                 channelName + ": PCAN needs a bit rate (in the ECU or bus settings, or BAUDRATE in the A2L)"};

  // Set before initialisation, so that the controller is already silent when it goes on the bus;
  // later, it could have acknowledged frames first.
  std::uint32_t on = PCAN_PARAMETER_ON;
  if (config_.listenOnly) api_->setValue(handle_, PCAN_LISTEN_ONLY, &on, sizeof on);

  TPCANStatus status = PCAN_ERROR_OK;
  const CanBitTiming nominal = *config_.nominal;
  if (config_.fd) {
    // Without data timing the data phase takes the nominal rate and sample point: 500000 at 800
    // then serves both phases.
    const CanBitTiming data = config_.data.value_or(nominal);
    auto text = pcanFdBitrateString(nominal.bitrate, nominal.samplePoint, data.bitrate, data.samplePoint);
    if (!text)
      return Error{ErrorCode::invalidArgument, channelName + ": the CAN FD bit rates " +
                                                   std::to_string(nominal.bitrate) + "/" +
                                                   std::to_string(data.bitrate) +
                                                   " cannot be made from the 80 MHz clock"};
    status = api_->initializeFd(handle_, text->data());
  } else {
    // Only the rate selects the register value; the configured sample point has no effect in
    // classic mode.
    auto btr = pcanBtr0Btr1(nominal.bitrate);
    if (!btr)
      return Error{ErrorCode::invalidArgument,
                   channelName + ": bit rate " + std::to_string(nominal.bitrate) +
                       " is not a PCAN standard rate (1M, 800k, 500k, 250k, 125k, 100k, 50k, 20k, 10k, 5k)"};
    status = api_->initialize(handle_, *btr, 0, 0, 0);
  }
  if (status != PCAN_ERROR_OK) return pcanError("cannot open " + channelName, status);

  // The library restarts the controller after bus off by itself.
  api_->setValue(handle_, PCAN_BUSOFF_AUTORESET, &on, sizeof on);

  // On Linux the receive event is a descriptor of the library, readable while
  // frames are queued; it is closed by CAN_Uninitialize.
  int receiveFd = -1;
  // Held locally until the checks have passed, so a failed open leaves stopEvent_ and open_ as
  // they were.
  auto stopEvent = std::make_unique<platform::WakeupEvent>();
  status = api_->getValue(handle_, PCAN_RECEIVE_EVENT, &receiveFd, sizeof receiveFd);
  // An OK status without a usable descriptor or stop event becomes an error here, so that one
  // branch undoes the initialisation in each case.
  if (status == PCAN_ERROR_OK && receiveFd < 0) status = PCAN_ERROR_RESOURCE;
  if (status == PCAN_ERROR_OK && !stopEvent->valid()) status = PCAN_ERROR_RESOURCE;
  if (status != PCAN_ERROR_OK) {
    api_->uninitialize(handle_);
    return pcanError(channelName + ": receive event", status);
  }

  // What the thread reads is set before it starts. The first bus state is stored without an event,
  // so pollStatus reports only changes from it.
  stopEvent_ = std::move(stopEvent);
  open_ = true;
  busState_.store(stateOfStatus(api_->getStatus(handle_)));
  deviceError_ = false;
  receiveThread_ = std::thread([this, receiveFd] { receiveLoop(receiveFd); });
  return {};
}

// The order matters: the thread must have ended before CAN_Uninitialize closes the descriptor it
// polls, and the stop event must outlive the thread. A second call returns at once. Call it from
// outside the sink's callbacks: they run on the receive thread, which cannot join itself.
void PcanChannel::close() {
  if (!open_) return;
  stopEvent_->signal();
  if (receiveThread_.joinable()) receiveThread_.join();
  api_->uninitialize(handle_);
  stopEvent_.reset();
  open_ = false;
}

Result<void> PcanChannel::send(const CanFrame& frame) {
  const std::string& channelName = config_.interfaceName;
  if (!open_) return Error{ErrorCode::notOpen, channelName + " is not open"};
  if (auto valid = validateFrame(frame); !valid) return valid.error();
  if (frame.isFd() && !config_.fd)
    return Error{ErrorCode::invalidArgument, "CAN FD frame on a classic CAN channel"};

  // One deadline covers all attempts. With sendTimeoutMs 0 the first full queue already ends in
  // wouldBlock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.sendTimeoutMs);
  TPCANMessageType type = PCAN_MESSAGE_STANDARD;
  if (frame.isExtended()) type |= PCAN_MESSAGE_EXTENDED;
  if (frame.isRemote()) type |= PCAN_MESSAGE_RTR;

  TPCANMsgFD fdMessage{};
  TPCANMsg message{};
  if (config_.fd) {
    if (frame.isFd()) type |= PCAN_MESSAGE_FD;
    if (frame.flags & CanFlags::brs) type |= PCAN_MESSAGE_BRS;
    fdMessage.ID = frame.id;
    fdMessage.MSGTYPE = type;
    // The FD record carries a length code, not a byte count: in CAN FD, code 9 stands for 12
    // bytes.
    fdMessage.DLC = lengthToDlc(frame.length);
    std::memcpy(fdMessage.DATA, frame.data.data(), frame.length);
  } else {
    message.ID = frame.id;
    message.MSGTYPE = type;
    message.LEN = frame.length;
    std::memcpy(message.DATA, frame.data.data(), frame.length);
  }

  for (;;) {
    // The library may change the record; each attempt writes a fresh copy.
    TPCANMsgFD fdCopy = fdMessage;
    TPCANMsg copy = message;
    const TPCANStatus status = config_.fd ? api_->writeFd(handle_, &fdCopy) : api_->write(handle_, &copy);
    if (status == PCAN_ERROR_OK) {
      txFrames_.fetch_add(1);
      return {};
    }
    // A full queue is the only condition retried; any other error ends the send at once.
    if (status & (PCAN_ERROR_XMTFULL | PCAN_ERROR_QXMTFULL)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        txErrors_.fetch_add(1);
        return Error{ErrorCode::wouldBlock, channelName + ": transmit queue full", 0, -1};
      }
      std::this_thread::yield();
      continue;
    }
    txErrors_.fetch_add(1);
    return pcanError(channelName + ": send", status);
  }
}

void PcanChannel::receiveLoop(int receiveFd) {
  platform::setThreadName(("rx-" + config_.interfaceName).c_str());
  std::vector<CanFrame> batch;
  batch.reserve(std::max<std::uint64_t>(config_.maxBatch, 1));
  // open() has just read the status, so the first poll is due one interval from now.
  std::uint64_t lastPoll = static_cast<std::uint64_t>(platform::steadyNs());
  bool receiveFdBroken = false;
  for (;;) {
    // Rebuilt each round so that revents starts at zero. When only the stop event is polled, the
    // second entry stays zero and pollFailed is false.
    pollfd waits[2] = {{stopEvent_->fd(), POLLIN, 0}, {receiveFd, POLLIN, 0}};
    // A descriptor in error would wake the loop at once, for ever: then only
    // the stop event and the wait limit pace it.
    ::poll(waits, receiveFdBroken ? 1 : 2, kWaitLimitMs);
    // Leaving here loses no frame already read, because each round ends with deliver(), which
    // empties the batch.
    if (waits[0].revents & POLLIN) return;
    const bool pollFailed = (waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    // Runs after a timeout as well, so frames still arrive while the descriptor is left out of the
    // poll. One pass that ends on an empty queue puts it back.
    const bool drained = readPass(batch);
    // A pass that ended on an error may leave the descriptor readable.
    receiveFdBroken = pollFailed || !drained;
    deliver(batch);
    const std::uint64_t now = static_cast<std::uint64_t>(platform::steadyNs());
    // Paced by the clock rather than by the poll timeout, which would not expire under steady
    // traffic.
    if (now - lastPoll >= kStatusPollNs) {
      lastPoll = now;
      pollStatus();
    }
  }
}

// Reads one message. The frame must come in zeroed, because flags are only added to it.
// PCAN_ERROR_QOVERRUN still counts as a message read; on false, only status has been set.
bool PcanChannel::readOne(CanFrame& frame, TPCANStatus& status, bool& isFrame) {
  TPCANMessageType type = 0;
  if (config_.fd) {
    TPCANMsgFD message{};
    TPCANTimestampFD micros = 0;
    status = api_->readFd(handle_, &message, &micros);
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return false;
    type = message.MSGTYPE;
    frame.id = message.ID;
    frame.length = dlcToLength(message.DLC);
    if (type & PCAN_MESSAGE_FD) frame.flags |= CanFlags::fd;
    if (type & PCAN_MESSAGE_BRS) frame.flags |= CanFlags::brs;
    if (type & PCAN_MESSAGE_ESI) frame.flags |= CanFlags::esi;
    frame.deviceTimeNs = micros * 1000;
    std::memcpy(frame.data.data(), message.DATA, frame.length);
  } else {
    TPCANMsg message{};
    TPCANTimestamp stamp{};
    status = api_->read(handle_, &message, &stamp);
    if (status != PCAN_ERROR_OK && status != PCAN_ERROR_QOVERRUN) return false;
    type = message.MSGTYPE;
    frame.id = message.ID;
    // A classic length code may exceed 8 although the frame holds at most 8 data bytes, so it is
    // capped before the copy.
    frame.length = std::min<std::uint8_t>(message.LEN, 8);
    // millis wraps at 32 bits and millis_overflow counts the wraps. Overflow 1, millis 5 and
    // micros 250 give 4294967301 ms, then 4294967301250000 ns.
    const std::uint64_t millis = stamp.millis + (std::uint64_t{stamp.millis_overflow} << 32);
    frame.deviceTimeNs = millis * 1'000'000 + std::uint64_t{stamp.micros} * 1000;
    std::memcpy(frame.data.data(), message.DATA, frame.length);
  }
  if (type & PCAN_MESSAGE_EXTENDED) frame.flags |= CanFlags::extended;
  if (type & PCAN_MESSAGE_RTR) frame.flags |= CanFlags::remote;
  isFrame = (type & ~kFrameTypeBits) == 0;
  return true;
}

// Reads until the library returns no message. Full batches go out from here and the rest stays for
// receiveLoop: with maxBatch 3, seven frames leave as 3, 3 and then 1.
bool PcanChannel::readPass(std::vector<CanFrame>& batch) {
  const std::size_t maxBatch = std::max<std::uint64_t>(config_.maxBatch, 1);
  for (;;) {
    CanFrame frame{};
    TPCANStatus status = PCAN_ERROR_OK;
    bool isFrame = false;
    if (!readOne(frame, status, isFrame)) {
      // An overrun can also arrive on a read without a message, even combined with the empty bit;
      // it is reported and the pass still counts as drained.
      if (status != PCAN_ERROR_QRCVEMPTY && (status & (PCAN_ERROR_OVERRUN | PCAN_ERROR_QOVERRUN)))
        reportOverrun(batch);
      return (status & PCAN_ERROR_QRCVEMPTY) != 0;
    }
    // Reported before this frame joins the batch, so the sink gets the earlier frames, then the
    // event, then this frame.
    if (status == PCAN_ERROR_QOVERRUN) reportOverrun(batch);
    if (!isFrame) continue; // status, error or echo message
    frame.hostTimeNs = static_cast<std::uint64_t>(platform::steadyNs());
    rxFrames_.fetch_add(1);
    batch.push_back(frame);
    if (batch.size() >= maxBatch) deliver(batch);
  }
}

// The batch is cleared even without a sink, so frames are dropped then instead of piling up.
// Clearing keeps the capacity for the next round.
void PcanChannel::deliver(std::vector<CanFrame>& batch) {
  if (batch.empty()) return;
  if (IFrameSink* sink = sink_) sink->onFrames(batch);
  batch.clear();
}

void PcanChannel::reportOverrun(std::vector<CanFrame>& batch) {
  rxOverruns_.fetch_add(1);
  // Frames read before the loss go first, so that the receiver sees the gap
  // exactly where it happened.
  deliver(batch);
  report(BusEvent{BusEventKind::rxOverrun, static_cast<std::uint64_t>(platform::steadyNs()), busState_.load(), 1});
}

// Reports changes, not conditions. A device error is reported once and leaves busState_ alone; the
// first status without one arms the report again. A bus off that lasts ten polls adds one to
// busOffEvents_.
void PcanChannel::pollStatus() {
  const TPCANStatus status = api_->getStatus(handle_);
  if (isDeviceError(status)) {
    if (!deviceError_) {
      deviceError_ = true;
      report(BusEvent{BusEventKind::deviceError, static_cast<std::uint64_t>(platform::steadyNs()), busState_.load(),
                      status});
    }
    return;
  }
  deviceError_ = false;
  const BusState state = stateOfStatus(status);
  const BusState previous = busState_.exchange(state);
  if (state == previous) return;
  if (state == BusState::busOff) busOffEvents_.fetch_add(1);
  report(BusEvent{BusEventKind::stateChanged, static_cast<std::uint64_t>(platform::steadyNs()), state, 0});
}

void PcanChannel::report(const BusEvent& event) {
  if (IFrameSink* sink = sink_) sink->onBusEvent(event);
}

} // namespace q7::hal
