/*
 * Joins the protocol engine to the simulated model and to a function that sends packets. A command
 * passes through handlePacket, which runs the engine under engineMutex_ and sends the answer after
 * releasing it. tick samples the DAQ lists with that lock held, so DTOs go out while the engine is
 * locked. Fault injection has a mutex of its own.
 */
#include "sim/XcpSlave.h"

#include "sim/SlaveProtocol.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace q7::sim {

// Fits a cycle in ms into one byte and a unit, rounding down: 256 becomes 25 x 10 ms, and anything
// from 25600 up is reported as 255 x 100 ms. Only the reported value is coarse; tick uses the
// exact cycle. The name pointer is kept, not copied.
xcpslave::EventInfo eventInfoFor(const SimEvent& event, const char* name) {
  xcpslave::EventInfo info;
  info.name = name;
  const std::uint32_t cycle = event.cycle;
  if (cycle == 0) {
    info.timeCycle = 0;
    info.timeUnit = xcpslave::unit::s1;
  } else if (cycle <= 255) {
    info.timeCycle = static_cast<std::uint8_t>(cycle);
    info.timeUnit = xcpslave::unit::ms1;
  } else if (cycle <= 2559) {
    info.timeCycle = static_cast<std::uint8_t>(cycle / 10);
    info.timeUnit = xcpslave::unit::ms10;
  } else if (cycle <= 25599) {
    info.timeCycle = static_cast<std::uint8_t>(cycle / 100);
    info.timeUnit = xcpslave::unit::ms100;
  } else {
    info.timeCycle = 255;
    info.timeUnit = xcpslave::unit::ms100;
  }
  info.maxDaqList = 1;
  info.priority = 0;
  // DAQ_EVENT_PROPERTIES: usable for DAQ lists; a standard master skips an
  // event without this bit.
  info.properties = xcpslave::kEventPropertyDaq;
  return info;
}

XcpSlave::XcpSlave(SimModel& model, PacketFunction send, SlaveConfig config)
    : model_(model), send_(std::move(send)), config_(config), memory_(model), dtoTransmitter_(*this) {
  const auto& events = model_.events();
  // The names are complete before the table takes their c_str() pointers; growing eventNames_
  // afterwards could move them and leave the pointers dangling.
  eventNames_.reserve(events.size());
  for (const auto& event : events) eventNames_.push_back(event.name);
  eventTable_.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) eventTable_.push_back(eventInfoFor(events[i], eventNames_[i].c_str()));

  engine_.memory = &memory_;
  engine_.maxCto = config_.maxCto;
  // The engine builds each DTO in a buffer of kMaxDtoLength bytes, so a configured 1400 becomes
  // 1024.
  engine_.maxDto = std::min<std::uint16_t>(config_.maxDto, xcpslave::Engine::kMaxDtoLength);
  // Otherwise eventCount stays 0 and the engine offers no DAQ.
  if (config_.daqEvents && !eventTable_.empty()) {
    engine_.events = eventTable_.data();
    // Event names live at pseudo addresses 256 bytes apart below 2^32.
    engine_.eventCount = static_cast<std::uint16_t>(std::min<std::size_t>(eventTable_.size(), 256));
  }
  engine_.timestampSize = config_.timestampSize;
  dropProbability_ = config_.dropProbability;
}

bool XcpSlave::ModelMemory::read(std::uint32_t address, std::uint8_t* destination, std::size_t n) {
  return model_.read(address, {destination, n}).ok();
}

bool XcpSlave::ModelMemory::write(std::uint32_t address, const std::uint8_t* source, std::size_t n) {
  return model_.write(address, {source, n}).ok();
}

bool XcpSlave::CanDtoTransmitter::transmit(const std::uint8_t* data, std::size_t n) {
  // During tick this runs with engineMutex_ held, so the send function must not wait for a thread
  // that needs that lock.
  if (!slave_.sendPacket(data, n)) return false;
  slave_.dtos_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool XcpSlave::sendPacket(const std::uint8_t* data, std::size_t n) { return send_ && send_(data, n); }

bool XcpSlave::shouldDrop() {
  std::lock_guard lock(faultMutex_);
  // No draw at all without fault injection, so the sequence starts with the
  // first dropped-or-not decision.
  if (dropProbability_ <= 0.0) return false;
  // With a probability of 0.25, a draw of 0.1 drops the answer and a draw of 0.25 keeps it.
  return dropProbability_ > dropRandom_.uniform();
}

void XcpSlave::handlePacket(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  std::uint8_t response[xcpslave::Engine::kResponseCapacity];
  std::size_t length = 0;
  {
    // The lock ends before the delay and the send, so a slow answer does not hold up tick.
    std::lock_guard lock(engineMutex_);
    length = engine_.dispatchCommand(data, n, response);
  }
  if (length == 0) return;
  if (shouldDrop()) {
    // The command has taken effect; only its answer is lost.
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (config_.responseDelayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(config_.responseDelayUs));
  if (sendPacket(response, length)) responses_.fetch_add(1, std::memory_order_relaxed);
}

void XcpSlave::tick(std::uint64_t tick) {
  std::lock_guard lock(engineMutex_);
  // The clock wraps after 2^32 ticks; the cycle test below uses the 64-bit tick, so sampling keeps
  // its phase.
  engine_.daqClock = static_cast<std::uint32_t>(tick);
  if (!config_.daqEvents) return;
  const auto& events = model_.events();
  // The event channel number is the index into the model's events, as the constructor filled the
  // table in that order.
  for (std::size_t i = 0; i < engine_.eventCount; ++i) {
    const std::uint32_t cycle = events[i].cycle;
    // An event without a cycle never samples DAQ lists.
    if (cycle == 0 || tick % cycle != 0) continue;
    engine_.processEvent(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(tick), dtoTransmitter_);
  }
}

SlaveStats XcpSlave::stats() const {
  SlaveStats stats;
  {
    std::lock_guard lock(engineMutex_);
    stats.commands = engine_.commandCount;
    stats.overloads = engine_.overloadCount;
  }
  // Read outside the lock, so these may already include packets newer than the command count.
  stats.responses = responses_.load(std::memory_order_relaxed);
  stats.dropped = dropped_.load(std::memory_order_relaxed);
  stats.dtos = dtos_.load(std::memory_order_relaxed);
  return stats;
}

bool XcpSlave::isConnected() const {
  std::lock_guard lock(engineMutex_);
  return engine_.connected;
}

bool XcpSlave::isDaqRunning() const {
  std::lock_guard lock(engineMutex_);
  return engine_.connected && engine_.anyDaqRunning();
}

// Ends the session through the engine's own DISCONNECT command and discards the response, so the
// master is sent nothing. Check and command share one lock; a repeated call does nothing.
void XcpSlave::disconnect() {
  std::lock_guard lock(engineMutex_);
  if (!engine_.connected) return;
  const std::uint8_t packet = xcpslave::cmd::disconnect;
  std::uint8_t response[xcpslave::Engine::kResponseCapacity];
  (void)engine_.dispatchCommand(&packet, 1, response);
}

void XcpSlave::setDropProbability(double p) {
  std::lock_guard lock(faultMutex_);
  dropProbability_ = p;
}

} // namespace q7::sim
