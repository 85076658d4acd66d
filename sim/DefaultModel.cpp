/*
 * Builds the built-in simulation model: writable parameters, measurements computed from them, and
 * as many extra load signals as the options ask for. Signals are added first, and the index
 * addSignal returns for each is kept. The generators are attached afterwards, because they find
 * their inputs, and often their own last value, by these indices in the context's values. Two
 * helpers fill in the signal descriptions, and every signal is tied to one of three events.
 */
#include "sim/MinstdRandom.h"
#include "sim/SimModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace q7::sim {

namespace {

// These are positions in the event list that createDefault passes to the model, so the two must
// keep the same order.
constexpr std::uint16_t kEvent1ms = 0;
constexpr std::uint16_t kEvent10ms = 1;
constexpr std::uint16_t kEvent100ms = 2;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

SimSignal parameter(std::string name, DataType type, double factor, double lower, double upper, double initial,
                    std::string unit, std::string description) {
  SimSignal signal;
  signal.name = std::move(name);
  signal.description = std::move(description);
  signal.unit = std::move(unit);
  signal.type = type;
  signal.writable = true;
  signal.factor = factor;
  signal.lowerLimit = lower;
  signal.upperLimit = upper;
  signal.initialValue = initial;
  signal.eventIndex = kEvent1ms;
  return signal;
}

// Starts from a parameter with initial value 0, then overrides what differs: not writable, with an
// offset and an event of its own.
SimSignal measurement(std::string name, DataType type, double factor, double offset, double lower, double upper,
                      std::uint16_t event, std::string unit, std::string description) {
  SimSignal signal = parameter(std::move(name), type, factor, lower, upper, 0.0, std::move(unit),
                               std::move(description));
  signal.writable = false;
  signal.offset = offset;
  signal.eventIndex = event;
  return signal;
}

} // namespace

SimModel SimModel::createDefault(const Options& options) {
  SimModel model(options, {{"1ms", 1}, {"10ms", 10}, {"100ms", 100}});

  SimSignal enable = parameter("sim_enable", DataType::ubyte, 1, 0, 1, 1, "", "Simulation running (0 = frozen)");
  enable.verbalTable = {{0, "OFF"}, {1, "ON"}};
  const std::size_t iEnable = model.addSignal(std::move(enable));
  const std::size_t iAmplitude = model.addSignal(
      parameter("sim_amplitude", DataType::float32, 1, 0, 1000, 10, "V", "Amplitude of sim_sine"));
  const std::size_t iFrequency = model.addSignal(
      parameter("sim_frequency", DataType::float32, 1, 0, 100, 1, "Hz", "Frequency of sim_sine"));
  const std::size_t iOffset =
      model.addSignal(parameter("sim_offset", DataType::float32, 1, -1000, 1000, 0, "V", "Offset of sim_sine"));
  const std::size_t iRampStep = model.addSignal(
      parameter("sim_ramp_step", DataType::sword, 0.01, -10, 10, 0.5, "%", "Increment of sim_ramp per 10 ms"));
  const std::size_t iSquarePeriod = model.addSignal(
      parameter("sim_square_period", DataType::uword, 1, 2, 60000, 1000, "ms", "Period of sim_square"));

  const std::size_t iCounter8 = model.addSignal(
      measurement("sim_counter_u8", DataType::ubyte, 1, 0, 0, 255, kEvent1ms, "", "Counter, +1 per 1 ms"));
  const std::size_t iCounter32 = model.addSignal(
      measurement("sim_counter_u32", DataType::ulong, 1, 0, 0, 4294967295.0, kEvent1ms, "", "Counter, +1 per 1 ms"));
  const std::size_t iSine =
      model.addSignal(measurement("sim_sine", DataType::float32, 1, 0, -1000, 1000, kEvent1ms, "V",
                                  "sim_amplitude * sin(2 pi sim_frequency t) + sim_offset"));
  const std::size_t iRamp = model.addSignal(
      measurement("sim_ramp", DataType::sword, 0.01, 0, -100, 100, kEvent10ms, "%", "Sawtooth -100..100 %"));
  SimSignal square = measurement("sim_square", DataType::ubyte, 1, 0, 0, 1, kEvent10ms, "", "Square wave");
  square.verbalTable = {{0, "LOW"}, {1, "HIGH"}};
  const std::size_t iSquare = model.addSignal(std::move(square));
  const std::size_t iTemperature = model.addSignal(measurement("sim_temperature", DataType::sword, 0.1, -40, -40, 150,
                                                               kEvent100ms, "degC", "Slow temperature curve"));
  const std::size_t iNoise = model.addSignal(
      measurement("sim_noise", DataType::float32, 1, 0, -1, 1, kEvent1ms, "", "Uniform noise -1..1"));

  // The lambdas capture indices by value, not pointers to signals, so they stay right when more
  // signals are added below.
  auto& signals = model.signals_;
  signals[iCounter8].generator = [=](const SimContext& c) {
    // Counts in double and wraps as the 8-bit type would: 255 + 1 is 256, and fmod gives 0. While
    // sim_enable is 0 the old value is returned, so the count goes on from there.
    return c.values[iEnable] != 0 ? std::fmod(c.values[iCounter8] + 1, 256.0) : c.values[iCounter8];
  };
  signals[iCounter32].generator = [=](const SimContext& c) {
    // A double holds whole numbers up to 2^53 exactly, so the wrap at 2^32 loses no count.
    return c.values[iEnable] != 0 ? std::fmod(c.values[iCounter32] + 1, 4294967296.0) : c.values[iCounter32];
  };
  signals[iSine].generator = [=](const SimContext& c) {
    if (c.values[iEnable] == 0) return c.values[iSine];
    // The angle is worked out from the whole time, not step by step, so changing the frequency
    // while running can make the curve jump.
    return c.values[iAmplitude] * std::sin(kTwoPi * c.values[iFrequency] * c.time) + c.values[iOffset];
  };
  signals[iRamp].generator = [=](const SimContext& c) {
    if (c.values[iEnable] == 0) return c.values[iRamp];
    double r = c.values[iRamp] + c.values[iRampStep];
    // Wrapping by the full width of 200 keeps the overshoot: 99.8 + 0.5 is 100.3 and becomes
    // -99.7. A negative step wraps at the other end. One correction is enough for steps within the
    // parameter's limits of -10 to 10.
    if (r > 100) r -= 200;
    else if (r < -100) r += 200;
    return r;
  };
  signals[iSquare].generator = [=](const SimContext& c) {
    // The floor of 2 keeps a zero period out of fmod, which would give NaN. The tick is counted as
    // one millisecond: with period 1000, tick 1499 leaves 499 and is high, tick 1500 leaves 500
    // and is low.
    const double period = std::max(2.0, c.values[iSquarePeriod]);
    return std::fmod(static_cast<double>(c.tick), period) < period / 2 ? 1.0 : 0.0;
  };
  // Swings between 30 and 90 degC once a minute.
  signals[iTemperature].generator = [](const SimContext& c) { return 30 * std::sin(kTwoPi * c.time / 60) + 60; };
  // The generator lives inside the lambda, hence mutable; a copy of the lambda would continue the
  // sequence on its own. The draw in [0, 1) is stretched to [-1, 1).
  signals[iNoise].generator = [random = MinstdRandom(42)](const SimContext&) mutable {
    return 2 * random.uniform() - 1;
  };

  for (std::uint64_t i = 0; i < options.extraSignals; ++i) {
    // Just large enough for any index: 11 characters of prefix, up to 20 digits and the
    // terminating zero make 32.
    char name[32];
    std::snprintf(name, sizeof name, "sim_signal_%04llu", static_cast<unsigned long long>(i));
    SimSignal load = measurement(name, DataType::float32, 1, 0, -1, 1, kEvent1ms, "", "Load test signal");
    // Each signal runs 0.01 rad ahead of the one before, so neighbours carry different values at
    // the same time.
    const double phase = 0.01 * static_cast<double>(i);
    load.generator = [phase](const SimContext& c) { return std::sin(kTwoPi * c.time + phase); };
    model.addSignal(std::move(load));
  }
  return model;
}

} // namespace q7::sim
