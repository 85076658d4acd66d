#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "sim/SimDataType.h"

namespace q7::sim {

struct SimEvent {
  std::string name;
  std::uint32_t cycle = 0; // ticks of 1 ms; 0 runs on every step
};

struct VerbalEntry {
  std::int32_t value = 0; // raw value
  std::string text;
};

// What a generator sees: model time and the physical value of every signal
// (by index) as it was when the step began.
struct SimContext {
  double time = 0.0;      // seconds, tick * 0.001
  std::uint64_t tick = 0; // ticks of 1 ms since the start
  std::span<const double> values;
};

// Returns the new physical value. A generator may keep state of its own.
using SimGenerator = std::function<double(const SimContext&)>;

struct SimSignal {
  std::string name;
  std::string description;
  std::string unit;
  DataType type = DataType::ubyte;
  bool writable = false; // a parameter the master may change
  double factor = 1.0;   // physical = raw * factor + offset
  double offset = 0.0;
  double lowerLimit = 0.0;
  double upperLimit = 0.0;
  double initialValue = 0.0; // physical
  std::uint16_t eventIndex = 0;
  std::vector<VerbalEntry> verbalTable;
  SimGenerator generator; // empty for parameters
  std::uint32_t address = 0; // assigned by addSignal
};

// The simulated ECU's memory: an image at a base address, event channels and
// the signals that live in the image. One mutex guards the image and the
// signal values; the signal table itself is fixed once the model is built.
class SimModel {
public:
  struct Options {
    std::uint32_t baseAddress = 0x10000;
    bool motorola = false; // big-endian values in the image
    std::uint64_t extraSignals = 0;
  };

  SimModel(Options options, std::vector<SimEvent> events);
  SimModel(SimModel&& other) noexcept;
  SimModel& operator=(SimModel&&) = delete;
  SimModel(const SimModel&) = delete;
  SimModel& operator=(const SimModel&) = delete;

  // The program's model: parameters, measurements and the load-test signals.
  static SimModel createDefault(const Options& options);

  // Places the signal, aligned to its own size, after the last one and writes
  // its initial value; returns its index.
  std::size_t addSignal(SimSignal signal);

  const SimSignal* find(std::string_view name) const;
  bool contains(std::uint32_t address, std::size_t n) const;

  // Fail with "address outside ECU memory" and copy nothing unless the whole
  // range lies in the image.
  Result<void> read(std::uint32_t address, std::span<std::uint8_t> destination) const;
  Result<void> write(std::uint32_t address, std::span<const std::uint8_t> source);

  double value(const SimSignal& signal) const;
  void setValue(const SimSignal& signal, double physical);
  double valueUnlocked(const SimSignal& signal) const;
  void setValueUnlocked(const SimSignal& signal, double physical);

  bool eventDue(std::size_t eventIndex, std::uint64_t tick) const;

  // Runs the generators of the measurements whose event is due at the tick.
  void step(const SimContext& context);

  const Options& options() const { return options_; }
  const std::vector<SimEvent>& events() const { return events_; }
  const std::vector<SimSignal>& signals() const { return signals_; }
  std::size_t imageSize() const;

private:
  Options options_;
  std::vector<SimEvent> events_;
  std::vector<SimSignal> signals_;
  mutable std::mutex imageMutex_; // guards image_, stepValues_ and the generators' state
  std::vector<std::uint8_t> image_;
  std::vector<double> stepValues_; // reused by step so a tick allocates nothing
};

} // namespace q7::sim
