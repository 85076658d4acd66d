/*
 * Checks how resolveSignal turns a name in a Module into a session::SignalSpec, and with which
 * error it refuses. The fixture builds one module by hand, whose objects mostly depart from a
 * plain default in just what a test looks at. Tests then go through resolve() for names that must
 * succeed and expectFailure() for names that must not. Some tests change or replace the module
 * afterwards to see what the result depends on.
 */
#include "a2l/SignalResolution.h"

#include <gtest/gtest.h>

namespace q7::a2l {
namespace {

// SWORD differs from the ULONG of the default characteristic's layout, so the data type tells
// which kind of object a name resolved to.
Measurement measurement(std::string name) {
  Measurement m;
  m.name = std::move(name);
  m.longIdentifier = "a measurement";
  m.dataType = DataType::SWORD;
  m.conversion = "NO_COMPU_METHOD";
  m.lowerLimit = -100;
  m.upperLimit = 100;
  m.ecuAddress = 0x1000;
  return m;
}

// A characteristic has no data type of its own here; `deposit` names the record layout that
// supplies it, and the default one exists in the fixture.
Characteristic characteristic(std::string name, std::string deposit = "RL_ULONG") {
  Characteristic c;
  c.name = std::move(name);
  c.longIdentifier = "a parameter";
  c.type = CharacteristicType::VALUE;
  c.address = 0x2000;
  c.deposit = std::move(deposit);
  c.conversion = "NO_COMPU_METHOD";
  c.lowerLimit = 0;
  c.upperLimit = 10;
  return c;
}

// Each test gets a newly built fixture, so a test may change `module` without affecting the
// others.
class SignalResolution : public ::testing::Test {
protected:
  void SetUp() override {
    Measurement full = measurement("speed");
    full.displayIdentifier = "Speed";
    full.dataType = DataType::UWORD;
    // The top bit is set, so an address squeezed through a signed 32-bit value would show.
    full.ecuAddress = 0xDEADBEEF;
    full.addressExtension = 3;
    full.bitMask = 0x0FF0;
    full.conversion = "cm.linear";
    full.readWrite = true;
    // Deliberately unsorted: the spec must keep the order as written.
    full.events = {4, 1, 7};
    module.measurements.push_back(full);

    module.measurements.push_back(measurement("plain"));
    Measurement own = measurement("own.order");
    own.byteOrder = ByteOrder::MsbLast;
    module.measurements.push_back(own);
    Measurement one = measurement("array1");
    // An array of one element still resolves as a scalar; from two on it is refused.
    one.arraySize = 1;
    module.measurements.push_back(one);
    Measurement two = measurement("array2");
    two.arraySize = 2;
    module.measurements.push_back(two);
    Measurement noAddress = measurement("no.address");
    noAddress.ecuAddress.reset();
    // Also an array, so the expected message shows that the missing address is reported before the
    // array size.
    noAddress.arraySize = 4;
    module.measurements.push_back(noAddress);
    Measurement badConversion = measurement("bad.conversion");
    badConversion.conversion = "cm.missing";
    module.measurements.push_back(badConversion);
    Measurement badFormula = measurement("bad.formula");
    // This method exists, but its formula names an unknown system constant, so the failure comes
    // from building the conversion and not from the lookup.
    badFormula.conversion = "cm.badformula";
    module.measurements.push_back(badFormula);
    // Shares its name with a characteristic below, to test which kind wins.
    Measurement both = measurement("both");
    both.events = {9};
    module.measurements.push_back(both);

    Characteristic value = characteristic("gain");
    value.displayIdentifier = "Gain";
    value.addressExtension = 2;
    value.bitMask = 0xFF;
    value.conversion = "cm.linear";
    // Wider than the limits 0 to 10, so using them by mistake would show.
    value.extendedLimits = std::pair{-50.0, 50.0};
    module.characteristics.push_back(value);
    Characteristic readOnly = characteristic("fixed");
    readOnly.readOnly = true;
    module.characteristics.push_back(readOnly);
    // The layout is missing too, yet the expected error is about the type: the type is checked
    // before the layout.
    Characteristic curve = characteristic("curve", "RL_MISSING");
    curve.type = CharacteristicType::CURVE;
    module.characteristics.push_back(curve);
    module.characteristics.push_back(characteristic("no.layout", "RL_MISSING"));
    // Its layout exists but describes only an axis; it must fail with the same wording as a layout
    // that is not there at all.
    module.characteristics.push_back(characteristic("no.fnc", "RL_AXIS_ONLY"));
    module.characteristics.push_back(characteristic("both"));

    RecordLayout ulong;
    ulong.name = "RL_ULONG";
    ulong.fncValues = LayoutItem{1, DataType::ULONG};
    module.recordLayouts.push_back(ulong);
    RecordLayout axisOnly;
    axisOnly.name = "RL_AXIS_ONLY";
    axisOnly.axisPtsX = LayoutItem{1, DataType::UBYTE};
    module.recordLayouts.push_back(axisOnly);

    CompuMethod linear;
    linear.name = "cm.linear";
    linear.conversionType = ConversionType::LINEAR;
    // Physical = 2 * raw + 0, so raw 3 reads as 6.
    linear.coeffsLinear = {2, 0};
    linear.unit = "km/h";
    linear.format = "%5.1";
    module.compuMethods.push_back(linear);
    CompuMethod badFormulaMethod;
    badFormulaMethod.name = "cm.badformula";
    badFormulaMethod.conversionType = ConversionType::FORM;
    badFormulaMethod.formula = "X1*sysc(NOPE)";
    module.compuMethods.push_back(badFormulaMethod);

    // Comes last, because an index built earlier would not cover objects added after it.
    module.rebuildIndex();
  }

  // A failure is recorded without ending the test, and an empty spec is returned so that the
  // caller's checks can go on. The streamed text is evaluated only when the check fails, so
  // error() is not read on success.
  session::SignalSpec resolve(std::string_view name, bool defaultMsbFirst = false) {
    Result<session::SignalSpec> spec = resolveSignal(module, name, defaultMsbFirst);
    EXPECT_TRUE(spec.ok()) << name << ": " << spec.error().message;
    return spec ? std::move(spec).value() : session::SignalSpec();
  }

  // Compares the whole message, so rewording an error in the resolver means changing it here. The
  // ASSERT leaves only this helper; the calling test continues with its next name.
  void expectFailure(std::string_view name, ErrorCode code, const std::string& message) {
    const Result<session::SignalSpec> spec = resolveSignal(module, name, false);
    ASSERT_FALSE(spec.ok()) << name;
    EXPECT_EQ(spec.error().code, code);
    EXPECT_EQ(spec.error().message, message);
    EXPECT_EQ(spec.error().osError, 0);
    EXPECT_EQ(spec.error().nativeCode, -1);
  }

  Module module;
};

TEST_F(SignalResolution, FillsAMeasurement) {
  const session::SignalSpec spec = resolve("speed");
  EXPECT_EQ(spec.name, "speed");
  EXPECT_EQ(spec.longIdentifier, "a measurement");
  EXPECT_EQ(spec.displayIdentifier, "Speed");
  EXPECT_EQ(spec.kind, session::SignalKind::Measurement);
  EXPECT_EQ(spec.dataType, DataType::UWORD);
  EXPECT_EQ(spec.address, 0xDEADBEEFu);
  EXPECT_EQ(spec.addressExtension, 3);
  EXPECT_EQ(spec.bitMask, 0x0FF0u);
  EXPECT_EQ(spec.lowerLimit, -100);
  EXPECT_EQ(spec.upperLimit, 100);
  EXPECT_TRUE(spec.writable);
  EXPECT_EQ(spec.events, (std::vector<std::uint16_t>{4, 1, 7}));
  EXPECT_EQ(spec.conversion.toPhysical(3), 6);
  EXPECT_EQ(spec.conversion.spec.unit, "km/h");

  const session::SignalSpec plain = resolve("plain");
  EXPECT_FALSE(plain.writable);
  EXPECT_TRUE(plain.displayIdentifier.empty());
  // NO_COMPU_METHOD gives the identity conversion, without any lookup of a method by that name.
  EXPECT_TRUE(std::holds_alternative<Conversion::Identity>(plain.conversion.evaluator));
  EXPECT_EQ(resolve("array1").address, 0x1000u);
}

TEST_F(SignalResolution, FillsAValueCharacteristic) {
  const session::SignalSpec spec = resolve("gain");
  EXPECT_EQ(spec.kind, session::SignalKind::Characteristic);
  EXPECT_EQ(spec.dataType, DataType::ULONG) << "the data type comes from the record layout";
  EXPECT_EQ(spec.address, 0x2000u);
  EXPECT_EQ(spec.addressExtension, 2);
  EXPECT_EQ(spec.displayIdentifier, "Gain");
  EXPECT_EQ(spec.bitMask, 0xFFu);
  EXPECT_EQ(spec.lowerLimit, 0) << "EXTENDED_LIMITS are not used";
  EXPECT_EQ(spec.upperLimit, 10);
  EXPECT_TRUE(spec.writable);
  EXPECT_TRUE(spec.events.empty());
  // Raw 3 becomes 6, and "%5.1" gives one decimal; the result is not padded to the width of 5.
  EXPECT_EQ(spec.conversion.format(3), "6.0");
  // Characteristics are writable unless marked read-only, whereas the measurement "plain" is not
  // writable unless marked so.
  EXPECT_FALSE(resolve("fixed").writable);
}

// From strongest to weakest: the object's own order, MOD_COMMON, IF_DATA XCP, the caller's
// default. The steps build on each other, as the module keeps what earlier ones set.
TEST_F(SignalResolution, ChoosesTheByteOrder) {
  // Nothing in the module: the caller's default.
  EXPECT_FALSE(resolve("plain", false).msbFirst);
  EXPECT_TRUE(resolve("plain", true).msbFirst);
  EXPECT_TRUE(resolve("gain", true).msbFirst);

  // IF_DATA XCP, even against the default.
  module.xcp = IfDataXcp{};
  EXPECT_TRUE(resolve("plain", true).msbFirst) << "an IF_DATA XCP without BYTE_ORDER keeps the default";
  module.xcp->byteOrder = ByteOrder::MsbFirst;
  EXPECT_TRUE(resolve("plain", false).msbFirst);

  // MOD_COMMON over IF_DATA XCP, the object's own over both.
  module.byteOrder = ByteOrder::MsbLast;
  // IF_DATA XCP still says MsbFirst and so does the default, so only MOD_COMMON can give false.
  EXPECT_FALSE(resolve("plain", true).msbFirst);
  module.byteOrder = ByteOrder::MsbFirst;
  // The object's MsbLast stands alone against the module, the XCP block and the default.
  EXPECT_FALSE(resolve("own.order", true).msbFirst);
  EXPECT_TRUE(resolve("gain", false).msbFirst);
}

TEST_F(SignalResolution, ANameOfBothKindsResolvesAsTheMeasurement) {
  const session::SignalSpec spec = resolve("both");
  EXPECT_EQ(spec.kind, session::SignalKind::Measurement);
  EXPECT_EQ(spec.events, (std::vector<std::uint16_t>{9}));
  EXPECT_EQ(spec.dataType, DataType::SWORD);
}

// Where an object has several faults, the message also pins down which check runs first.
TEST_F(SignalResolution, RefusesWhatItCannotResolve) {
  expectFailure("no.address", ErrorCode::unsupported, "no.address: measurement has no ECU_ADDRESS");
  expectFailure("array2", ErrorCode::unsupported, "array2: arrays are not supported yet");
  expectFailure("curve", ErrorCode::unsupported, "curve: only scalar (VALUE) parameters are supported yet");
  expectFailure("no.layout", ErrorCode::notFound, "no.layout: RECORD_LAYOUT 'RL_MISSING' without FNC_VALUES");
  expectFailure("no.fnc", ErrorCode::notFound, "no.fnc: RECORD_LAYOUT 'RL_AXIS_ONLY' without FNC_VALUES");
  expectFailure("bad.conversion", ErrorCode::notFound, "bad.conversion: COMPU_METHOD 'cm.missing' not found");
  expectFailure("bad.formula", ErrorCode::notFound, "bad.formula: formula: unknown system constant 'NOPE'");
  expectFailure("nothing", ErrorCode::notFound, "'nothing' is neither a MEASUREMENT nor a CHARACTERISTIC");
  // "Speed" is the display identifier of "speed"; only the exact name is looked up.
  expectFailure("Speed", ErrorCode::notFound, "'Speed' is neither a MEASUREMENT nor a CHARACTERISTIC");
}

// Copies, moves and assigns back, then destroys the source spec and replaces the module. A
// conversion that still pointed into either would break the checks that follow.
TEST_F(SignalResolution, CopiedSpecsStayIndependentOfTheModel) {
  session::SignalSpec copy;
  {
    const session::SignalSpec spec = resolve("speed");
    copy = spec;
    session::SignalSpec moved = std::move(copy);
    copy = moved;
  }
  module = Module();
  EXPECT_EQ(copy.name, "speed");
  EXPECT_EQ(copy.conversion.toPhysical(5), 10);
  EXPECT_EQ(copy.events.size(), 3u);
}

} // namespace
} // namespace q7::a2l
