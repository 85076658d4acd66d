#pragma once

// An XCP transport for tests whose slave is a script. Every packet the master
// sends is recorded and handed to a responder, which answers at once (on the
// sending thread, before the master starts to wait), later (from the
// transport's own delivery thread), or not at all. ScriptedSlave is a
// responder that plays a small slave with memory, and lets a test queue
// one-off reactions per command: silence, busy, an error, EV_CMD_PENDING
// before the answer, an answer right behind another packet, a duplicate
// answer.
//
// Header only: link the library that holds the master (q7_xcp).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/SteadyClock.h"
#include "xcp/Transport.h"

namespace q7::test {

using Packet = std::vector<std::uint8_t>;

class ScriptedTransport : public xcp::ITransport {
public:
  using Clock = std::chrono::steady_clock;
  struct Sent {
    Packet bytes;
    Clock::time_point time;
  };
  using Responder = std::function<void(ScriptedTransport&, const Packet& sent)>;

  ScriptedTransport() = default;
  explicit ScriptedTransport(std::uint64_t maxPacketSize) : maxPacketSize_(maxPacketSize) {}
  ~ScriptedTransport() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  void setMaxPacketSize(std::uint64_t size) { maxPacketSize_ = size; }
  // Makes every later send fail with this error (or succeed again with nullopt).
  void failSends(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    sendError_ = std::move(error);
  }
  void failStart(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
  }

  // Hands a packet to the sink now, on the calling thread.
  void deliver(const Packet& packet) {
    xcp::IPacketSink* sink = nullptr;
    {
      std::lock_guard lock(mutex_);
      sink = running_ ? sink_ : nullptr;
    }
    if (sink) sink->onPacket(xcp::Bytes(packet.data(), packet.size()), xcp::PacketTime{nowNs(), 0});
  }

  // Hands a packet to the sink after a delay, from the delivery thread;
  // deliveries due at the same time keep their order.
  void deliverAfter(std::chrono::milliseconds delay, Packet packet) { deliverAt(Clock::now() + delay, std::move(packet)); }
  void deliverAt(Clock::time_point due, Packet packet) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { deliveryLoop(); });
    timed_.push_back({due, order_++, std::move(packet)});
    std::stable_sort(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) {
      return a.due < b.due || (a.due == b.due && a.order < b.order);
    });
    wake_.notify_all();
  }

  // Now, unless a delayed delivery that is due has not been handed over
  // yet: then right behind it. A slave's answers never overtake one another,
  // however late the delivery thread runs.
  void deliverInTurn(Packet packet) {
    bool behind = false;
    {
      std::lock_guard lock(mutex_);
      behind = delivering_ || (!timed_.empty() && timed_.front().due <= Clock::now());
    }
    if (behind) return deliverAt(Clock::now(), std::move(packet));
    deliver(packet);
  }

  // Waits until every delayed delivery has been handed over.
  bool waitForDeliveries(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return timed_.empty() && !delivering_; });
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The command code (first byte) of every packet sent, in order.
  Packet sentCodes() const {
    std::lock_guard lock(mutex_);
    Packet codes;
    for (const auto& s : sent_) codes.push_back(s.bytes.empty() ? 0 : s.bytes[0]);
    return codes;
  }
  void clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  xcp::IPacketSink* sink() const {
    std::lock_guard lock(mutex_);
    return sink_;
  }

  void setSink(xcp::IPacketSink* sink) override {
    std::lock_guard lock(mutex_);
    sink_ = sink;
  }
  Result<void> start() override {
    std::lock_guard lock(mutex_);
    if (running_) return {};
    if (startError_) return *startError_;
    running_ = true;
    ++starts_;
    return {};
  }
  void stop() override {
    std::unique_lock lock(mutex_);
    if (!running_) return;
    running_ = false;
    ++stops_;
    // No delivery may reach the sink once stop() has returned.
    idle_.wait(lock, [&] { return !delivering_; });
    timed_.clear();
  }
  Result<void> send(xcp::Bytes packet) override {
    Responder responder;
    Packet bytes(packet.begin(), packet.end());
    {
      std::lock_guard lock(mutex_);
      if (!running_) return Error{ErrorCode::notOpen, "scripted transport not started"};
      if (sendError_) return *sendError_;
      if (packet.empty() || packet.size() > maxPacketSize_)
        return Error{ErrorCode::invalidArgument, "XCP packet too large for the transport"};
      sent_.push_back({bytes, Clock::now()});
      responder = responder_;
    }
    if (responder) responder(*this, bytes);
    return {};
  }
  std::uint64_t maxPacketSize() const override { return maxPacketSize_; }

  static std::uint64_t nowNs() { return static_cast<std::uint64_t>(platform::steadyNs()); }

private:
  struct Timed {
    Clock::time_point due;
    std::uint64_t order;
    Packet packet;
  };

  void deliveryLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (quit_) return;
      if (timed_.empty()) {
        idle_.notify_all();
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < timed_.front().due) {
        wake_.wait_until(lock, timed_.front().due);
        continue;
      }
      Timed next = std::move(timed_.front());
      timed_.erase(timed_.begin());
      xcp::IPacketSink* sink = running_ ? sink_ : nullptr;
      if (sink) {
        delivering_ = true;
        lock.unlock();
        sink->onPacket(xcp::Bytes(next.packet.data(), next.packet.size()), xcp::PacketTime{nowNs(), 0});
        lock.lock();
        delivering_ = false;
      }
      idle_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  xcp::IPacketSink* sink_ = nullptr;
  Responder responder_;
  std::uint64_t maxPacketSize_ = 255;
  std::optional<Error> sendError_;
  std::optional<Error> startError_;
  bool running_ = false;
  int starts_ = 0;
  int stops_ = 0;
  std::vector<Sent> sent_;
  std::deque<Timed> timed_;
  std::uint64_t order_ = 0;
  bool delivering_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// A small slave behind a ScriptedTransport: CONNECT, DISCONNECT, GET_STATUS,
// SYNCH (answered ERR_CMD_SYNCH), SET_MTA, UPLOAD, SHORT_UPLOAD and DOWNLOAD
// on a sparse memory; every other command gets `otherAnswer` (default a bare
// positive response) unless the test handles it with `onCommand`. It
// answers in order, as a slave on one thread does: while it stalls, every
// answer waits behind the one it stalls on.
class ScriptedSlave {
public:
  struct Reaction {
    enum class Kind {
      answer, lost, silent, error, raw, pendingThenAnswer, precededAnswer, duplicateAnswer, stall, late
    };
    Kind kind = Kind::silent;
    std::uint8_t errorCode = 0;
    Packet bytes;
    int count = 0;                                // EV_CMD_PENDING events
    std::chrono::milliseconds delay{0};           // spacing or delay
    std::chrono::milliseconds spacing{0};         // between answers held by a stall

    // The built-in answer, as without a reaction (keeps later reactions in line).
    static Reaction answer() { return {Kind::answer, 0, {}, 0, {}}; }
    // The command takes effect but its answer is lost on the way.
    static Reaction lost() { return {Kind::lost, 0, {}, 0, {}}; }
    static Reaction silent() { return {}; }
    static Reaction error(std::uint8_t code) { return {Kind::error, code, {}, 0, {}}; }
    static Reaction raw(Packet bytes) { return {Kind::raw, 0, std::move(bytes), 0, {}}; }
    // `count` EV_CMD_PENDING, `spacing` apart, then the answer one spacing later.
    static Reaction pending(int count, std::chrono::milliseconds spacing) {
      return {Kind::pendingThenAnswer, 0, {}, count, spacing};
    }
    // `first` (say, the late answer of an earlier command) and the answer
    // right behind it, both before the master starts to wait.
    static Reaction preceded(Packet first) { return {Kind::precededAnswer, 0, std::move(first), 0, {}}; }
    // The answer at once and a copy of it `delay` later.
    static Reaction duplicate(std::chrono::milliseconds delay) { return {Kind::duplicateAnswer, 0, {}, 0, delay}; }
    // The answer `delay` late, and the answers to the commands that come
    // meanwhile right behind it, in order.
    static Reaction stall(std::chrono::milliseconds delay) { return {Kind::stall, 0, {}, 0, delay}; }
    // As stall, but the held answers come `spacing` apart, as a slave let go
    // works through its queue: a command sent meanwhile is answered in turn.
    static Reaction stall(std::chrono::milliseconds delay, std::chrono::milliseconds spacing) {
      return {Kind::stall, 0, {}, 0, delay, spacing};
    }
    // The answer held until the slave gets the next `command`, and sent at
    // once then, ahead of that one's: out of turn, after the answers to the
    // commands in between, as by a slave whose receive path answers SYNCH
    // while a task of its own works on the command.
    static Reaction lateUntil(std::uint8_t command) { return {Kind::late, command, {}, 0, {}}; }
  };

  // The CONNECT answer's fields.
  std::uint8_t resource = 0x05; // CAL/PAG and DAQ
  std::uint8_t commModeBasic = 0x00;
  std::uint8_t maxCto = 8;
  std::uint16_t maxDto = 8;
  std::uint8_t sessionStatus = 0;
  // Answers a command in place of the built-in behaviour (queued reactions
  // still apply); nullopt falls through to it. An empty answer is silence.
  std::function<std::optional<Packet>(const Packet& command)> onCommand;
  Packet otherAnswer{0xFF};
  // How long each answer takes on the way (0: at once, on the sending thread).
  std::chrono::milliseconds latency{0};

  explicit ScriptedSlave(ScriptedTransport& transport) : transport_(transport) {
    transport_.setResponder([this](ScriptedTransport& t, const Packet& command) { respond(t, command); });
  }
  ~ScriptedSlave() { transport_.setResponder({}); }
  ScriptedSlave(const ScriptedSlave&) = delete;
  ScriptedSlave& operator=(const ScriptedSlave&) = delete;

  // One-off reactions to the next packets with this command code, in order.
  void queue(std::uint8_t command, Reaction reaction) {
    std::lock_guard lock(mutex_);
    reactions_[command].push_back(std::move(reaction));
  }

  void setMemory(std::uint32_t address, const Packet& bytes) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < bytes.size(); ++i) memory_[address + static_cast<std::uint32_t>(i)] = bytes[i];
  }
  Packet memory(std::uint32_t address, std::size_t size) const {
    std::lock_guard lock(mutex_);
    Packet out;
    for (std::size_t i = 0; i < size; ++i) {
      auto it = memory_.find(address + static_cast<std::uint32_t>(i));
      out.push_back(it == memory_.end() ? 0 : it->second);
    }
    return out;
  }
  std::uint32_t mta() const {
    std::lock_guard lock(mutex_);
    return mta_;
  }
  // In address units, as a command that points the MTA somewhere would.
  void setMta(std::uint32_t mta) {
    std::lock_guard lock(mutex_);
    mta_ = mta;
  }

  int ag() const {
    const int code = (commModeBasic >> 1) & 3;
    return code == 1 ? 2 : code == 2 ? 4 : 1;
  }
  bool motorola() const { return commModeBasic & 1; }

  // The built-in answer to a command (also moves the MTA and writes memory).
  Packet answer(const Packet& command) {
    std::lock_guard lock(mutex_);
    return answerLocked(command);
  }

private:
  std::uint32_t u32(const Packet& p, std::size_t pos) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t b = p[pos + static_cast<std::size_t>(i)];
      v |= motorola() ? b << (8 * (3 - i)) : b << (8 * i);
    }
    return v;
  }

  Packet readMemory(std::uint32_t elements) {
    Packet out(static_cast<std::size_t>(ag()), 0);
    out[0] = 0xFF;
    for (std::uint32_t i = 0; i < elements * static_cast<std::uint32_t>(ag()); ++i) {
      auto it = memory_.find(mta_ * static_cast<std::uint32_t>(ag()) + i);
      out.push_back(it == memory_.end() ? 0 : it->second);
    }
    mta_ += elements;
    return out;
  }

  Packet answerLocked(const Packet& c) {
    const std::uint32_t g = static_cast<std::uint32_t>(ag());
    switch (c[0]) {
    case 0xFF: {
      const auto hi = static_cast<std::uint8_t>(maxDto >> 8);
      const auto lo = static_cast<std::uint8_t>(maxDto);
      return {0xFF, resource, commModeBasic, maxCto, motorola() ? hi : lo, motorola() ? lo : hi, 0x01, 0x01};
    }
    case 0xFE: return {0xFF};
    case 0xFD: return {0xFF, sessionStatus, 0x00, 0x00, 0x00, 0x00};
    case 0xFC: return {0xFE, 0x00};
    case 0xF6:
      if (c.size() < 8) return {0xFE, 0x21};
      mta_ = u32(c, 4);
      return {0xFF};
    case 0xF5: return c.size() < 2 ? Packet{0xFE, 0x21} : readMemory(c[1]);
    case 0xF4:
      if (c.size() < 8) return {0xFE, 0x21};
      mta_ = u32(c, 4);
      return readMemory(c[1]);
    case 0xF0: {
      const std::size_t header = g == 4 ? 4 : 2;
      if (c.size() < header + c[1] * g) return {0xFE, 0x21};
      for (std::uint32_t i = 0; i < c[1] * g; ++i) memory_[mta_ * g + i] = c[header + i];
      mta_ += c[1];
      return {0xFF};
    }
    default: return otherAnswer;
    }
  }

  void respond(ScriptedTransport& t, const Packet& command) {
    if (command.empty()) return;
    using Kind = Reaction::Kind;
    std::optional<Reaction> reaction;
    std::optional<Packet> late;
    {
      std::lock_guard lock(mutex_);
      if (lateAnswer_ && lateAnswer_->first == command[0]) {
        late = std::move(lateAnswer_->second);
        lateAnswer_.reset();
      }
      auto& queued = reactions_[command[0]];
      if (!queued.empty()) {
        reaction = std::move(queued.front());
        queued.pop_front();
      }
    }
    if (late) t.deliver(*late);
    if (reaction) {
      // A silent or refusing slave does not execute the command.
      switch (reaction->kind) {
      case Kind::silent: return;
      case Kind::error: return send(t, {0xFE, reaction->errorCode});
      case Kind::raw: return send(t, reaction->bytes);
      default: break;
      }
    }
    std::optional<Packet> custom = onCommand ? onCommand(command) : std::nullopt;
    const Packet normal = custom ? *custom : answer(command);
    if (normal.empty()) return;
    if (!reaction) return send(t, normal);
    switch (reaction->kind) {
    case Kind::answer: return send(t, normal);
    case Kind::lost: return;
    case Kind::pendingThenAnswer:
      for (int i = 1; i <= reaction->count; ++i) t.deliverAfter(reaction->delay * i, {0xFD, 0x05});
      return t.deliverAfter(reaction->delay * (reaction->count + 1), normal);
    case Kind::precededAnswer:
      send(t, reaction->bytes);
      return send(t, normal);
    case Kind::duplicateAnswer:
      send(t, normal);
      return t.deliverAfter(reaction->delay, normal);
    case Kind::late: {
      std::lock_guard lock(mutex_);
      lateAnswer_ = {reaction->errorCode, normal};
      return;
    }
    case Kind::stall: {
      {
        std::lock_guard lock(mutex_);
        nextHeldAnswer_ = std::max(nextHeldAnswer_, ScriptedTransport::Clock::now() + reaction->delay);
        heldSpacing_ = reaction->spacing;
      }
      return send(t, normal);
    }
    default: return;
    }
  }

  // At once, or behind the answer the slave stalls on.
  void send(ScriptedTransport& t, const Packet& packet) {
    std::optional<ScriptedTransport::Clock::time_point> due;
    {
      std::lock_guard lock(mutex_);
      if (ScriptedTransport::Clock::now() < nextHeldAnswer_) {
        due = nextHeldAnswer_;
        nextHeldAnswer_ += heldSpacing_;
      }
    }
    if (due) return t.deliverAt(*due, packet);
    if (latency.count() > 0) return t.deliverAfter(latency, packet);
    t.deliverInTurn(packet);
  }

  ScriptedTransport& transport_;
  mutable std::mutex mutex_;
  std::map<std::uint8_t, std::deque<Reaction>> reactions_;
  std::map<std::uint32_t, std::uint8_t> memory_; // byte address -> value
  std::uint32_t mta_ = 0;                        // in address units
  // When the next answer held by a stall is due, and the spacing of the rest.
  ScriptedTransport::Clock::time_point nextHeldAnswer_{};
  std::chrono::milliseconds heldSpacing_{0};
  // An answer held by lateUntil, and the command code that lets it go.
  std::optional<std::pair<std::uint8_t, Packet>> lateAnswer_;
};

} // namespace q7::test
