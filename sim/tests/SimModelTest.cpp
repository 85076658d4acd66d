/*
 * Checks how typed values turn into bytes and how the simulated ECU memory lays out, guards and
 * updates its signals. The models come from createDefault at base 0x10000, so absolute addresses
 * can be stated; one test builds its own model from two hand-made signals. Time moves when a test
 * calls step with a time in seconds and a tick number, which makes the results repeatable. A test
 * then reads back physical values through find and value, or raw bytes through rawBytes where the
 * byte order matters.
 */
#include "sim/SimModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace q7::sim {
namespace {

SimModel makeDefault(bool motorola = false, std::uint64_t extra = 0) {
  return SimModel::createDefault({0x10000, motorola, extra});
}

// Both ends are included, and one tick counts as 1 ms: ticks 100 to 600 are 501 steps, the last at
// 0.6 s.
void stepTo(SimModel& model, std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t tick = first; tick <= last; ++tick) model.step({static_cast<double>(tick) * 0.001, tick, {}});
}

// The buffer takes its size from the signal's type, and the bytes come in the order of the model's
// memory. The name must exist in the model, since the pointer from find is used directly.
std::vector<std::uint8_t> rawBytes(const SimModel& model, const char* name) {
  const SimSignal* signal = model.find(name);
  std::vector<std::uint8_t> bytes(typeSize(signal->type));
  EXPECT_TRUE(model.read(signal->address, bytes).ok());
  return bytes;
}

TEST(SimDataType, EncodesWithRoundingAndSaturation) {
  struct Case {
    DataType type;
    double value;
    std::vector<std::uint8_t> bytes; // little endian
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round away from zero (2.5 gives 3, -2.5 gives -3 or 0xFD), values beyond the type stop
  // at its limit (-300 gives -128 or 0x80), and NaN becomes 0 in an integer type.
  const std::vector<Case> cases = {
      {DataType::sbyte, 2.5, {0x03}},          {DataType::sbyte, -2.5, {0xFD}},
      {DataType::sbyte, -300, {0x80}},         {DataType::ubyte, 300, {0xFF}},
      {DataType::ubyte, 0.49, {0x00}},         {DataType::uword, -1, {0x00, 0x00}},
      {DataType::uword, 1000, {0xE8, 0x03}},   {DataType::sword, -32769, {0x00, 0x80}},
      {DataType::slong, nan, {0, 0, 0, 0}},    {DataType::ulong, 1e12, {0xFF, 0xFF, 0xFF, 0xFF}},
      {DataType::slong, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {DataType::float32, 10.0, {0x00, 0x00, 0x20, 0x41}},
      {DataType::float64, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
  };
  for (const auto& c : cases) {
    // The filler makes a byte that encodeValue leaves unwritten show up in the comparison.
    std::vector<std::uint8_t> out(typeSize(c.type), 0xAA);
    encodeValue(c.type, c.value, false, out);
    EXPECT_EQ(out, c.bytes) << a2lTypeName(c.type) << " " << c.value;
    std::vector<std::uint8_t> big(out.rbegin(), out.rend());
    std::vector<std::uint8_t> outBig(typeSize(c.type));
    encodeValue(c.type, c.value, true, outBig);
    EXPECT_EQ(outBig, big) << "big endian " << a2lTypeName(c.type);
  }
  EXPECT_EQ(decodeValue(DataType::ulong, false, std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), 4294967295.0);
  EXPECT_EQ(decodeValue(DataType::sword, true, std::vector<std::uint8_t>{0xFF, 0xFE}), -2.0);
  EXPECT_TRUE(std::isnan(decodeValue(DataType::float32, false, std::vector<std::uint8_t>{0, 0, 0xC0, 0x7F})));
  // A type number outside the handled ones falls back to one byte named UBYTE, and it decodes to 0
  // even from a byte of 5.
  EXPECT_EQ(decodeValue(static_cast<DataType>(9), false, std::vector<std::uint8_t>{5}), 0.0);
  EXPECT_EQ(decodeValue(DataType::ulong, false, std::vector<std::uint8_t>{1, 2}), 0.0) << "too short";
  EXPECT_EQ(typeSize(static_cast<DataType>(9)), 1u);
  EXPECT_EQ(a2lTypeName(static_cast<DataType>(9)), "UBYTE");
}

TEST(SimModel, DefaultLayout) {
  const SimModel model = makeDefault(false, 3);
  // The gaps are alignment: a FLOAT32 starts at a multiple of 4, so three unused bytes follow the
  // one-byte sim_enable, while the 16-bit sim_ramp_step and sim_square_period share one group of
  // four.
  const std::vector<std::pair<const char*, std::uint32_t>> expected = {
      {"sim_enable", 0x10000},      {"sim_amplitude", 0x10004},   {"sim_frequency", 0x10008},
      {"sim_offset", 0x1000C},      {"sim_ramp_step", 0x10010},   {"sim_square_period", 0x10012},
      {"sim_counter_u8", 0x10014},  {"sim_counter_u32", 0x10018}, {"sim_sine", 0x1001C},
      {"sim_ramp", 0x10020},        {"sim_square", 0x10022},      {"sim_temperature", 0x10024},
      {"sim_noise", 0x10028},       {"sim_signal_0000", 0x1002C}, {"sim_signal_0002", 0x10034},
  };
  for (const auto& [name, address] : expected) {
    const SimSignal* signal = model.find(name);
    ASSERT_NE(signal, nullptr) << name;
    EXPECT_EQ(signal->address, address) << name;
  }
  EXPECT_EQ(model.signals().size(), 16u);
  EXPECT_EQ(model.signals().back().name, "sim_signal_0002");
  EXPECT_EQ(model.imageSize(), 44u + 4 * 3);
  EXPECT_EQ(makeDefault().signals().size(), 13u);
  ASSERT_EQ(model.events().size(), 3u);
  EXPECT_EQ(model.events()[2].name, "100ms");
  EXPECT_EQ(model.events()[2].cycle, 100u);
}

TEST(SimModel, InitialImage) {
  const SimModel model = makeDefault();
  EXPECT_EQ(rawBytes(model, "sim_enable"), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(rawBytes(model, "sim_amplitude"), (std::vector<std::uint8_t>{0x00, 0x00, 0x20, 0x41}));
  EXPECT_EQ(rawBytes(model, "sim_ramp_step"), (std::vector<std::uint8_t>{50, 0}));
  EXPECT_EQ(rawBytes(model, "sim_square_period"), (std::vector<std::uint8_t>{0xE8, 0x03}));
  // Raw 0x0190 = 400 is the physical value 0.0 checked below, so the conversion has an offset and
  // a zeroed image would not read as 0.
  EXPECT_EQ(rawBytes(model, "sim_temperature"), (std::vector<std::uint8_t>{0x90, 0x01}));
  EXPECT_EQ(rawBytes(makeDefault(true), "sim_square_period"), (std::vector<std::uint8_t>{0x03, 0xE8}));
  EXPECT_DOUBLE_EQ(model.value(*model.find("sim_temperature")), 0.0);
}

TEST(SimModel, MemoryRangeChecks) {
  SimModel model = makeDefault();
  std::vector<std::uint8_t> four(4);
  const auto below = model.read(0xFFFC, four);
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error().message, "address outside ECU memory");
  EXPECT_EQ(below.error().code, ErrorCode::invalidArgument);
  EXPECT_FALSE(model.read(0x10000 + 41, four).ok()) << "ends one byte beyond the image";
  EXPECT_TRUE(model.read(0x10000 + 40, four).ok());
  // An empty range is accepted even at the end address, where no byte is left to read.
  EXPECT_TRUE(model.read(0x10000 + 44, {}).ok());
  // In 32 bits 0xFFFFFFFF + 4 would come out as 3, so the end must not be computed that way.
  EXPECT_FALSE(model.read(0xFFFFFFFF, four).ok()) << "no wrap-around";
  const std::vector<std::uint8_t> bytes{1, 2};
  EXPECT_FALSE(model.write(0x10000 + 43, bytes).ok());
  EXPECT_TRUE(model.write(0x10000 + 42, bytes).ok());
  EXPECT_TRUE(model.contains(0x10000, 44));
  EXPECT_FALSE(model.contains(0x10000, 45));
}

TEST(SimModel, CountersWrap) {
  SimModel model = makeDefault();
  const SimSignal& u8 = *model.find("sim_counter_u8");
  const SimSignal& u32 = *model.find("sim_counter_u32");
  model.setValue(u8, 254);
  model.setValue(u32, 4294967294.0);
  stepTo(model, 1, 1);
  EXPECT_EQ(model.value(u8), 255);
  EXPECT_EQ(model.value(u32), 4294967295.0);
  stepTo(model, 2, 2);
  EXPECT_EQ(model.value(u8), 0);
  EXPECT_EQ(model.value(u32), 0);
  // Going from 2^31 - 1 to 2^31 would turn negative if the counter passed through a signed 32-bit
  // type.
  model.setValue(u32, 2147483647.0);
  stepTo(model, 3, 3);
  EXPECT_EQ(model.value(u32), 2147483648.0);
}

TEST(SimModel, EnableFreezesOnlyCountersSineAndRamp) {
  SimModel model = makeDefault(false, 1);
  stepTo(model, 0, 99);
  const std::vector<std::string> frozen = {"sim_counter_u8", "sim_counter_u32", "sim_sine", "sim_ramp"};
  const std::vector<std::string> running = {"sim_temperature", "sim_noise", "sim_signal_0000"};
  model.setValue(*model.find("sim_enable"), 0);
  std::map<std::string, double> before;
  for (const auto& name : frozen) before[name] = model.value(*model.find(name));
  for (const auto& name : running) before[name] = model.value(*model.find(name));
  stepTo(model, 100, 600);
  for (const auto& name : frozen) EXPECT_EQ(model.value(*model.find(name)), before[name]) << name;
  for (const auto& name : running) EXPECT_NE(model.value(*model.find(name)), before[name]) << name;
  // With the default period of 1000, ticks 500 to 999 give 0. The square was 1 at tick 99, so it
  // has changed while sim_enable was 0.
  EXPECT_EQ(model.value(*model.find("sim_square")), 0) << "square runs on: tick 600 lies in the low half";
}

TEST(SimModel, GeneratorsFollowTheirEvents) {
  SimModel model = makeDefault();
  std::vector<double> square;
  std::vector<double> ramp;
  for (std::uint64_t tick = 0; tick < 1000; ++tick) {
    model.step({static_cast<double>(tick) * 0.001, tick, {}});
    if (tick % 10 == 0) square.push_back(model.value(*model.find("sim_square")));
    if (tick == 9 || tick == 10 || tick == 1990) ramp.push_back(model.value(*model.find("sim_ramp")));
  }
  for (std::size_t i = 0; i < square.size(); ++i) EXPECT_EQ(square[i], i < 50 ? 1.0 : 0.0) << "tick " << i * 10;
  EXPECT_NEAR(ramp[0], 0.5, 1e-9) << "one ramp step at tick 0";
  EXPECT_NEAR(ramp[1], 1.0, 1e-9) << "the next at tick 10";
  // 100 ramp steps so far: 0.5 * 100 = 50.
  EXPECT_NEAR(model.value(*model.find("sim_ramp")), 50.0, 1e-9);
  // 100 + 0.5 passes the upper limit and comes back 200 lower: 100.5 - 200 = -99.5.
  model.setValue(*model.find("sim_ramp"), 100.0);
  model.step({1.0, 1000, {}});
  EXPECT_NEAR(model.value(*model.find("sim_ramp")), -99.5, 1e-9) << "wraps from 100";

  // Time stays at 0.0 from here on, so the square can only be following the tick number.
  model.setValue(*model.find("sim_square_period"), 1);
  model.step({0.0, 10, {}});
  EXPECT_EQ(model.value(*model.find("sim_square")), 1.0);
  model.step({0.0, 11, {}});
  model.step({0.0, 20, {}});
  EXPECT_EQ(model.value(*model.find("sim_square")), 1.0) << "period 1 acts as 2: tick 20 is even";
  // 30 % 4 = 2 is the first tick of the low half in a period of 4.
  model.setValue(*model.find("sim_square_period"), 4);
  model.step({0.0, 30, {}});
  EXPECT_EQ(model.value(*model.find("sim_square")), 0.0);
}

TEST(SimModel, SineAndTemperatureValues) {
  SimModel model = makeDefault();
  model.setValue(*model.find("sim_offset"), 2.0);
  // A quarter of a second at 1 Hz is a quarter turn, hence the full amplitude 10 plus the offset
  // 2.
  model.step({0.25, 250, {}});
  EXPECT_NEAR(model.value(*model.find("sim_sine")), 12.0, 1e-5) << "10 * sin(pi / 2) + 2";
  model.step({15.0, 15000, {}});
  EXPECT_NEAR(model.value(*model.find("sim_temperature")), 90.0, 0.05);
}

TEST(SimModel, NoiseIsTheSeededMinstdSequence) {
  // The reference repeats the arithmetic of the noise: each draw in 0..1 is scaled to -1..1 and
  // narrowed to float, so the comparison can be exact.
  std::minstd_rand reference(42);
  std::vector<float> expected;
  for (int i = 0; i < 3; ++i)
    expected.push_back(static_cast<float>(2 * std::generate_canonical<double, 53>(reference) - 1));
  // The second model must start from the seed again; a random engine shared between models would
  // go on with the fourth draw.
  for (int run = 0; run < 2; ++run) {
    SimModel model = makeDefault();
    for (std::uint64_t tick = 0; tick < 3; ++tick) {
      model.step({0.0, tick, {}});
      EXPECT_EQ(static_cast<float>(model.value(*model.find("sim_noise"))), expected[tick]) << "draw " << tick;
    }
  }
}

TEST(SimModel, GeneratorsSeeTheValuesOfTheStepStart) {
  SimModel model({0x1000, false, 0}, {{"e", 0}});
  SimSignal a;
  a.name = "a";
  a.type = DataType::sword;
  a.generator = [](const SimContext& c) { return c.values[0] + 1; };
  // Copied from a to share its type. Its generator reads values[0] too, which belongs to a because
  // a is added first; had b seen the new value 1, it would hold 10.
  SimSignal b = a;
  b.name = "b";
  b.generator = [](const SimContext& c) { return c.values[0] * 10; };
  model.addSignal(a);
  model.addSignal(b);
  model.step({0.0, 7, {}});
  EXPECT_EQ(model.value(*model.find("a")), 1);
  EXPECT_EQ(model.value(*model.find("b")), 0) << "b saw a's value before the step";
}

TEST(SimModel, MoveKeepsTheImage) {
  SimModel model = makeDefault();
  model.setValue(*model.find("sim_offset"), 5.0);
  SimModel moved(std::move(model));
  EXPECT_EQ(moved.value(*moved.find("sim_offset")), 5.0);
  EXPECT_EQ(moved.imageSize(), 44u);
}

} // namespace
} // namespace q7::sim
