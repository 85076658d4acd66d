// Record layouts of a passive DBC bus: records per message and multiplexor
// value, field placement, bus signals, conversions and filling from frames.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dbc/DbcReader.h"
#include "session/DbcBusLayout.h"
#include "tests/support/LogCapture.h"

using namespace q7;
using namespace q7::session;
using a2l::ConversionType;
using a2l::DataType;

namespace {

// Checks how a DBC database is laid out as records and how frame payloads are written into them.
// Small helpers build databases in memory, buildBusLayout turns one into records, an index of
// records per message and a flat list of bus signals, and fillRecord decodes a payload into the
// bytes of one record. Plain signals and the multiplexor share a record, while multiplexed signals
// get one record per multiplexor value. Records name their message and signals by index, so a
// layout is only meaningful with the database it was built from, in unchanged order.
dbc::Signal makeSignal(std::string name, std::uint16_t startBit, std::uint16_t length,
                       dbc::ValueType type = dbc::ValueType::Unsigned, dbc::MuxKind mux = dbc::MuxKind::None,
                       std::uint32_t muxValue = 0) {
  // Whatever is not set here, such as factor, offset and unit, keeps the default of dbc::Signal;
  // tests that depend on it set it afterwards.
  dbc::Signal signal;
  signal.name = std::move(name);
  signal.startBit = startBit;
  signal.length = length;
  signal.valueType = type;
  signal.muxKind = mux;
  signal.muxValue = muxValue;
  return signal;
}

dbc::Database databaseOf(std::vector<dbc::Message> messages) {
  dbc::Database database;
  database.messages = std::move(messages);
  // The index is derived from the messages, so it can only be built once they are in place, and
  // changing them later would call for another rebuild.
  database.rebuildIndex();
  return database;
}

dbc::Message message(std::string name, std::uint32_t id, std::vector<dbc::Signal> signals) {
  dbc::Message result;
  result.name = std::move(name);
  result.id = id;
  result.signals = std::move(signals);
  return result;
}

// The example message: a multiplexor, a plain signal and three multiplexed ones.
dbc::Message engine() {
  using dbc::MuxKind;
  using dbc::ValueType;
  // Temp and Volt both start at bit 24, which works because a frame carries only one multiplexor
  // value. Load belongs to value 0 but is listed after Volt of value 1, so grouping has to go by
  // value and not by neighbourhood.
  return message("Engine", 0x100,
                 {makeSignal("Mode", 0, 4, ValueType::Unsigned, MuxKind::Multiplexor),
                  makeSignal("Rpm", 8, 16), makeSignal("Temp", 24, 8, ValueType::Signed, MuxKind::Multiplexed, 0),
                  makeSignal("Volt", 24, 12, ValueType::Unsigned, MuxKind::Multiplexed, 1),
                  makeSignal("Load", 32, 7, ValueType::Unsigned, MuxKind::Multiplexed, 0)});
}

// One field of a record in readable form. The record itself spreads a field over the parallel
// lists signalIndices, offsets and types.
struct FieldView {
  std::string signal;
  std::uint32_t offset;
  DataType type;
};

// Looks names up through the record's message index, so it needs the very database the layout was
// made from.
std::vector<FieldView> fieldsOf(const BusRecord& record, const dbc::Database& database) {
  std::vector<FieldView> fields;
  for (std::size_t f = 0; f < record.signalIndices.size(); ++f)
    fields.push_back({database.messages[record.message].signals[record.signalIndices[f]].name, record.offsets[f],
                      static_cast<DataType>(record.types[f])});
  return fields;
}

void expectFields(const BusRecord& record, const dbc::Database& database, const std::vector<FieldView>& expected) {
  const auto fields = fieldsOf(record, database);
  // A failed ASSERT leaves only this helper, not the calling test, but it keeps the loop below
  // from indexing past the shorter list.
  ASSERT_EQ(fields.size(), expected.size()) << record.name;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].signal, expected[i].signal) << record.name << " field " << i;
    EXPECT_EQ(fields[i].offset, expected[i].offset) << record.name << " field " << i;
    EXPECT_EQ(fields[i].type, expected[i].type) << record.name << " field " << i;
  }
}

} // namespace

TEST(DbcBusLayout, MultiplexedMessageGetsPlainRecordAndOneRecordPerValue) {
  const auto database = databaseOf({engine()});
  const DbcBusLayout layout = buildBusLayout(database);

  ASSERT_EQ(layout.records.size(), 3u);
  EXPECT_EQ(layout.records[0].name, "Engine");
  EXPECT_EQ(layout.records[1].name, "Engine[m0]");
  EXPECT_EQ(layout.records[2].name, "Engine[m1]");
  // Rpm is a 2-byte field and starts at an even offset, so byte 1 after Mode is padding and the
  // record takes 4 bytes instead of 3.
  expectFields(layout.records[0], database, {{"Mode", 0, DataType::UBYTE}, {"Rpm", 2, DataType::UWORD}});
  expectFields(layout.records[1], database, {{"Temp", 0, DataType::SBYTE}, {"Load", 1, DataType::UBYTE}});
  expectFields(layout.records[2], database, {{"Volt", 0, DataType::UWORD}});
  EXPECT_EQ(layout.records[0].bytes.size(), 4u);
  EXPECT_EQ(layout.records[1].bytes.size(), 2u);
  EXPECT_EQ(layout.records[2].bytes.size(), 2u);

  ASSERT_EQ(layout.messageRecords.size(), 1u);
  // This is an index into layout.records, so 0 is a real record; a message without a plain record
  // has -1.
  EXPECT_EQ(layout.messageRecords[0].plain, 0);
  using Entry = std::pair<std::uint32_t, std::size_t>;
  // Pairs of multiplexor value and record index: value 0 leads to record 1, value 1 to record 2.
  EXPECT_EQ(layout.messageRecords[0].multiplexed, (std::vector<Entry>{{0, 1}, {1, 2}}));

  // Bus signals record by record, in field order.
  const std::vector<std::tuple<std::string, std::uint16_t, std::uint16_t>> expected = {
      {"Engine.Mode", 0, 0}, {"Engine.Rpm", 0, 2}, {"Engine.Temp", 1, 0}, {"Engine.Load", 1, 1}, {"Engine.Volt", 2, 0}};
  // Load stands before Volt here although the message lists it later, because the order follows
  // the records.
  ASSERT_EQ(layout.busSignals.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(layout.busSignals[i].spec.name, std::get<0>(expected[i]));
    // For a bus signal daqList is the index of its record, and recordOffset the place of its field
    // in that record.
    EXPECT_EQ(layout.busSignals[i].daqList, std::get<1>(expected[i])) << std::get<0>(expected[i]);
    EXPECT_EQ(layout.busSignals[i].recordOffset, std::get<2>(expected[i])) << std::get<0>(expected[i]);
    EXPECT_EQ(layout.busSignals[i].event, 0);
  }
}

TEST(DbcBusLayout, RecordOrderNamesAndMessagesWithoutRecords) {
  using dbc::MuxKind;
  using dbc::ValueType;
  const auto database = databaseOf({
      message("Plain", 1, {makeSignal("A", 0, 8), makeSignal("B", 8, 8)}),
      message("Empty", 2, {}),
      // Multiplexed signals before the multiplexor: their records come first.
      message("Late", 3,
              {makeSignal("X", 8, 8, ValueType::Unsigned, MuxKind::Multiplexed, 255),
               makeSignal("Y", 16, 8, ValueType::Unsigned, MuxKind::Multiplexed, 4294967295u),
               makeSignal("Z", 24, 8, ValueType::Unsigned, MuxKind::Multiplexed, 255),
               makeSignal("Sel", 0, 8, ValueType::Unsigned, MuxKind::Multiplexor)}),
      // Multiplexed signals without a multiplexor still get their records.
      message("Orphan", 4, {makeSignal("O", 0, 8, ValueType::Unsigned, MuxKind::Multiplexed, 2)}),
  });
  const DbcBusLayout layout = buildBusLayout(database);

  std::vector<std::string> names;
  for (const auto& record : layout.records) names.push_back(record.name);
  // A record is created when its first signal turns up: X brings m255, Y brings m4294967295, Z
  // joins m255, and Sel brings the plain record last. The message without signals adds none.
  EXPECT_EQ(names, (std::vector<std::string>{"Plain", "Late[m255]", "Late[m4294967295]", "Late", "Orphan[m2]"}));
  // X and Z, at positions 0 and 2 of the message; Y between them went into another record.
  EXPECT_EQ(layout.records[1].signalIndices, (std::vector<std::size_t>{0, 2}));

  EXPECT_EQ(layout.messageRecords[0].plain, 0);
  EXPECT_TRUE(layout.messageRecords[0].multiplexed.empty());
  // A message without records still has its entry, which keeps messageRecords in step with the
  // database's messages.
  EXPECT_EQ(layout.messageRecords[1].plain, -1);
  EXPECT_TRUE(layout.messageRecords[1].multiplexed.empty());
  // Counted over the whole layout: Plain has record 0 and the two multiplexed records of this
  // message come first.
  EXPECT_EQ(layout.messageRecords[2].plain, 3);
  EXPECT_EQ(layout.messageRecords[2].multiplexed.size(), 2u);
  EXPECT_EQ(layout.messageRecords[3].plain, -1);
  EXPECT_EQ(layout.messageRecords[3].multiplexed.size(), 1u);
}

TEST(DbcBusLayout, FieldTypesAndAlignment) {
  using dbc::ValueType;
  struct Case {
    ValueType type;
    std::uint16_t length;
    DataType expected;
  };
  // Integers take the smallest of 1, 2, 4 or 8 bytes that holds the length, hence the pairs on
  // both sides of 8, 16 and 32 bits. Float and double signals keep their 4 or 8 bytes whatever
  // length is given.
  const Case cases[] = {
      {ValueType::Unsigned, 1, DataType::UBYTE},   {ValueType::Unsigned, 8, DataType::UBYTE},
      {ValueType::Unsigned, 9, DataType::UWORD},   {ValueType::Unsigned, 16, DataType::UWORD},
      {ValueType::Unsigned, 17, DataType::ULONG},  {ValueType::Unsigned, 32, DataType::ULONG},
      {ValueType::Unsigned, 33, DataType::A_UINT64}, {ValueType::Unsigned, 64, DataType::A_UINT64},
      {ValueType::Signed, 8, DataType::SBYTE},     {ValueType::Signed, 12, DataType::SWORD},
      {ValueType::Signed, 32, DataType::SLONG},    {ValueType::Signed, 40, DataType::A_INT64},
      {ValueType::Float, 16, DataType::FLOAT32_IEEE}, {ValueType::Float, 32, DataType::FLOAT32_IEEE},
      {ValueType::Double, 64, DataType::FLOAT64_IEEE}, {ValueType::Double, 8, DataType::FLOAT64_IEEE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(busFieldType(makeSignal("s", 0, c.length, c.type)), c.expected)
        << "type " << int(c.type) << " length " << c.length;

  const auto database =
      databaseOf({message("M", 1, {makeSignal("a", 0, 8), makeSignal("b", 8, 16), makeSignal("c", 24, 32),
                                   makeSignal("d", 56, 8)})});
  const DbcBusLayout layout = buildBusLayout(database);
  // Each field starts at a multiple of its own size: b would follow a at 1 but moves to 2, and c
  // and d then fit at 4 and 8 without a gap.
  expectFields(layout.records[0], database,
               {{"a", 0, DataType::UBYTE}, {"b", 2, DataType::UWORD}, {"c", 4, DataType::ULONG}, {"d", 8, DataType::UBYTE}});
  // The end is not padded: d is the last byte, so the size is 9 and not 12.
  EXPECT_EQ(layout.records[0].bytes.size(), 9u);
}

TEST(DbcBusLayout, BusSignalSpecsComeFromTheDbcSignal) {
  auto parsed = dbc::parse(R"(VERSION ""
BU_: ECU
BO_ 256 Engine: 8 ECU
 SG_ Rpm : 0|16@1+ (0.25,0) [0|8000] "rpm" ECU
 SG_ Temp : 16|8@1- (1,-40) [0|0] "degC" ECU
CM_ SG_ 256 Rpm "engine speed";
)");
  ASSERT_TRUE(parsed) << parsed.error().message;
  const DbcBusLayout layout = buildBusLayout(parsed.value());
  ASSERT_EQ(layout.busSignals.size(), 2u);

  const SignalSpec& rpm = layout.busSignals[0].spec;
  EXPECT_EQ(rpm.name, "Engine.Rpm");
  EXPECT_EQ(rpm.displayIdentifier, "Rpm");
  EXPECT_EQ(rpm.longIdentifier, "engine speed");
  EXPECT_EQ(rpm.kind, SignalKind::Measurement);
  EXPECT_EQ(rpm.dataType, DataType::UWORD);
  EXPECT_FALSE(rpm.msbFirst);
  // No ECU memory stands behind a bus signal. It is found by record and offset, so it has address
  // 0, no bit mask and no way to write it.
  EXPECT_EQ(rpm.address, 0u);
  EXPECT_FALSE(rpm.bitMask);
  EXPECT_FALSE(rpm.writable);
  EXPECT_TRUE(rpm.events.empty());
  EXPECT_EQ(rpm.lowerLimit, 0);
  // The range in the file is already physical and is taken as it is. Scaling it by 0.25 again
  // would give 2000.
  EXPECT_EQ(rpm.upperLimit, 8000);
  EXPECT_EQ(rpm.conversion.spec.unit, "rpm");
  // 4000 * 0.25 + 0 = 1000.
  EXPECT_DOUBLE_EQ(rpm.conversion.toPhysical(4000), 1000);

  // Without a range in the file the limits are the scaled raw range.
  const SignalSpec& temp = layout.busSignals[1].spec;
  EXPECT_EQ(temp.dataType, DataType::SBYTE);
  // [0|0] counts as no range. The signed 8-bit raw values -128 to 127 with factor 1 and offset -40
  // give -168 to 87.
  EXPECT_EQ(temp.lowerLimit, -168);
  EXPECT_EQ(temp.upperLimit, 87);
}

TEST(DbcBusLayout, ConversionsFromFactorOffsetAndValueDescriptions) {
  using dbc::ValueType;
  struct Case {
    const char* what;
    ValueType type;
    double factor;
    double offset;
    bool descriptions;
    ConversionType expectedType;
    std::string expectedFormat;
  };
  // The decimals of an integer signal follow the size of its factor, not the digits needed to
  // write it: 0.5, 0.25 and 0.1 give one, 0.05 and 0.01 two. The sign is ignored, 9 is the most,
  // and factors from 1 up as well as NaN give none. Float and double signals have no format of
  // their own. Value descriptions select the verbal type only where factor 1 and offset 0 leave
  // the raw value as it is.
  const Case cases[] = {
      {"identity", ValueType::Unsigned, 1, 0, false, ConversionType::IDENTICAL, "%.0"},
      {"offset only", ValueType::Signed, 1, -40, false, ConversionType::LINEAR, "%.0"},
      {"factor 10", ValueType::Unsigned, 10, 0, false, ConversionType::LINEAR, "%.0"},
      {"factor 2", ValueType::Unsigned, 2, 0, false, ConversionType::LINEAR, "%.0"},
      {"factor 0.5", ValueType::Unsigned, 0.5, 0, false, ConversionType::LINEAR, "%.1"},
      {"factor 0.25", ValueType::Unsigned, 0.25, 0, false, ConversionType::LINEAR, "%.1"},
      {"factor 0.1", ValueType::Unsigned, 0.1, 0, false, ConversionType::LINEAR, "%.1"},
      {"factor 0.05", ValueType::Unsigned, 0.05, 0, false, ConversionType::LINEAR, "%.2"},
      {"factor 0.01", ValueType::Unsigned, 0.01, 0, false, ConversionType::LINEAR, "%.2"},
      {"factor -0.001", ValueType::Signed, -0.001, 0, false, ConversionType::LINEAR, "%.3"},
      {"factor 1e-12", ValueType::Unsigned, 1e-12, 0, false, ConversionType::LINEAR, "%.9"},
      {"NaN factor", ValueType::Unsigned, std::nan(""), 0, false, ConversionType::LINEAR, "%.0"},
      {"float", ValueType::Float, 0.1, 3, false, ConversionType::LINEAR, ""},
      {"double identity", ValueType::Double, 1, 0, false, ConversionType::IDENTICAL, ""},
      {"value table", ValueType::Unsigned, 1, 0, true, ConversionType::TAB_VERB, "%.0"},
      // A scaled signal keeps its scaling; its value descriptions stay in its verbal list.
      {"scaled value table", ValueType::Unsigned, 2, 0, true, ConversionType::LINEAR, "%.0"},
  };
  for (const Case& c : cases) {
    dbc::Signal signal = makeSignal("s", 0, 8, c.type);
    signal.factor = c.factor;
    signal.offset = c.offset;
    signal.unit = "V";
    if (c.descriptions) signal.valueDescriptions = {{0, "Off"}, {1, "On"}};
    const a2l::Conversion conversion = busSignalConversion(signal);
    const a2l::ConversionSpec& spec = conversion.spec;
    EXPECT_EQ(spec.type, c.expectedType) << c.what;
    EXPECT_EQ(spec.format, c.expectedFormat) << c.what;
    EXPECT_EQ(spec.unit, "V") << c.what;
    EXPECT_TRUE(spec.defaultText.empty()) << c.what;
    // NaN is not equal even to itself, so these comparisons would fail for the NaN factor whatever
    // the conversion holds.
    if (c.expectedType == ConversionType::LINEAR && !std::isnan(c.factor)) {
      EXPECT_EQ(spec.linear[0], c.factor) << c.what;
      EXPECT_EQ(spec.linear[1], c.offset) << c.what;
      EXPECT_DOUBLE_EQ(conversion.toPhysical(3), 3 * c.factor + c.offset) << c.what;
    }
    if (c.descriptions) {
      // Each description covers a single raw value, stored as a range whose min and max are the
      // same.
      ASSERT_EQ(spec.verbal.size(), 2u) << c.what;
      EXPECT_EQ(spec.verbal[0].min, 0);
      EXPECT_EQ(spec.verbal[0].max, 0);
      EXPECT_EQ(spec.verbal[0].text, "Off");
      EXPECT_EQ(spec.verbal[1].min, 1);
      EXPECT_EQ(spec.verbal[1].text, "On");
    } else {
      EXPECT_TRUE(spec.verbal.empty()) << c.what;
    }
  }

  dbc::Signal verbal = makeSignal("s", 0, 8);
  verbal.valueDescriptions = {{0, "Off"}, {1, "On"}};
  EXPECT_EQ(busSignalConversion(verbal).format(1), "On");
}

TEST(DbcBusLayout, FillRecordStoresRawValuesLittleEndian) {
  using dbc::ValueType;
  // The signals overlap on purpose: each is decoded from the payload by itself, so eight bytes can
  // serve all five.
  auto database = databaseOf({message(
      "M", 1,
      {makeSignal("s12", 0, 12, ValueType::Signed), makeSignal("u12", 16, 12), makeSignal("s64", 0, 64, ValueType::Signed),
       makeSignal("f16", 32, 16, ValueType::Float), makeSignal("d64", 0, 64, ValueType::Double)})});
  DbcBusLayout layout = buildBusLayout(database);
  BusRecord& record = layout.records[0];
  // u12 ends at 4 but s64 needs a multiple of 8, which leaves four bytes of padding. f16 takes a
  // 4-byte float field and ends at 20, so d64 moves on to 24.
  expectFields(record, database,
               {{"s12", 0, DataType::SWORD},
                {"u12", 2, DataType::UWORD},
                {"s64", 8, DataType::A_INT64},
                {"f16", 16, DataType::FLOAT32_IEEE},
                {"d64", 24, DataType::FLOAT64_IEEE}});

  // Bytes 0 and 1 hold 0x800 for s12, bytes 2 and 3 the same for u12 at bit 16, and bytes 4 and 5
  // hold 0x1234 for f16 at bit 32.
  const std::vector<std::uint8_t> payload = {0x00, 0x08, 0x00, 0x08, 0x34, 0x12, 0x00, 0xF0};
  EXPECT_TRUE(fillRecord(record, database.messages[0], payload));
  const auto& b = record.bytes;
  // 12-bit 0x800: the signed field is -2048, the unsigned one 2048.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 2), (std::vector<std::uint8_t>{0x00, 0xF8}));
  // Zeros fill the upper bits here, while in the signed field sign extension turned the same 0x800
  // into 0xF800, stored as 00 F8.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 2, b.begin() + 4), (std::vector<std::uint8_t>{0x00, 0x08}));
  // 64-bit signals are their raw bits.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 8, b.begin() + 16), payload);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 24, b.begin() + 32), payload);
  // A 16-bit float field holds the low 32 raw bits.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 20), (std::vector<std::uint8_t>{0x34, 0x12, 0, 0}));
}

TEST(DbcBusLayout, ShortPayloadLeavesMissingFieldsAsTheyWere) {
  // late needs payload byte 6 and stands between two signals that need only bytes 0 and 1. This
  // shows that a field out of reach is passed over and does not end the filling.
  auto database = databaseOf({message("M", 1, {makeSignal("a", 0, 8), makeSignal("late", 48, 8), makeSignal("b", 8, 8)})});
  DbcBusLayout layout = buildBusLayout(database);
  BusRecord& record = layout.records[0];

  const std::vector<std::uint8_t> full = {1, 2, 0, 0, 0, 0, 7, 0};
  EXPECT_TRUE(fillRecord(record, database.messages[0], full));
  // Fields lie in signal order, not in payload order: a, late, b.
  EXPECT_EQ(record.bytes, (std::vector<std::uint8_t>{1, 7, 2}));

  const std::vector<std::uint8_t> shortPayload = {5, 6, 0, 0};
  // False means that at least one field was not covered by the payload; the fields that were are
  // written all the same.
  EXPECT_FALSE(fillRecord(record, database.messages[0], shortPayload));
  // a and b are new while late still has the 7 of the frame before, so after a false result a
  // record can mix values of two frames.
  EXPECT_EQ(record.bytes, (std::vector<std::uint8_t>{5, 7, 6}));

  // An empty payload covers no field, so the record stays as it was.
  EXPECT_FALSE(fillRecord(record, database.messages[0], {}));
  EXPECT_EQ(record.bytes, (std::vector<std::uint8_t>{5, 7, 6}));
}

TEST(DbcBusLayout, FieldsBeyond16BitOffsetsAreLeftOutWithAWarning) {
  // Overlapping signals are only a warning for the reader, so a message can
  // hold more fields than 16-bit offsets reach.
  std::vector<dbc::Signal> signals;
  // All signals share the same 64 bits, so the record grows by 8 bytes with each one although the
  // message itself does not.
  for (int i = 0; i < 8194; ++i) signals.push_back(makeSignal("s" + std::to_string(i), 0, 64));
  const auto database = databaseOf({message("Huge", 1, std::move(signals))});
  // Must exist before the layout is built, since the warning is logged during that call.
  q7::test::LogCapture log;
  const DbcBusLayout layout = buildBusLayout(database);
  ASSERT_EQ(layout.records.size(), 1u);
  EXPECT_EQ(layout.records[0].signalIndices.size(), 8192u);
  EXPECT_EQ(layout.records[0].bytes.size(), 65536u);
  // A signal without a place in the record is left out of the bus signals too, so the two lists
  // still agree.
  EXPECT_EQ(layout.busSignals.size(), 8192u);
  // The last one kept, s8191, starts at 8191 * 8 = 65528. The next would start at 65536, one more
  // than 16 bits can hold.
  EXPECT_EQ(layout.busSignals.back().recordOffset, 65528);
  EXPECT_TRUE(log.contains("DBC bus: signal Huge.s8192 left out, its record would be larger than 65535 bytes"));
}
