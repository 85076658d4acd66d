#pragma once

// The typed model of one A2L file. Filled once by the reader (A2lReader.h),
// then only read; no locks, so any number of threads may read it at once.
// Texts hold the file's bytes, quoted strings with their escapes resolved.
// Objects refer to each other by name; the module's lookups resolve them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "a2l/ConversionType.h"
#include "a2l/DataType.h"

namespace q7::a2l {

enum class CharacteristicType : std::uint8_t {
  VALUE = 0,
  CURVE = 1,
  MAP = 2,
  CUBOID = 3,
  CUBE_4 = 4,
  CUBE_5 = 5,
  VAL_BLK = 6,
  ASCII = 7,
};

struct Measurement {
  std::string name;
  std::string longIdentifier;
  DataType dataType = DataType::UBYTE;
  std::string conversion; // COMPU_METHOD name, or NO_COMPU_METHOD
  double lowerLimit = 0;
  double upperLimit = 0;
  std::optional<std::uint32_t> ecuAddress;
  std::uint8_t addressExtension = 0;
  std::optional<std::uint64_t> bitMask;
  std::optional<ByteOrder> byteOrder;
  std::uint32_t arraySize = 1; // ARRAY_SIZE, or the product of MATRIX_DIM
  std::string displayIdentifier;
  std::string format;
  std::string physUnit;
  bool readWrite = false;
  std::vector<std::uint16_t> events; // XCP event channels of its IF_DATA XCP, in the order found
};

struct AxisDescr {
  std::string attribute; // STD_AXIS, COM_AXIS, FIX_AXIS, RES_AXIS, CURVE_AXIS, as written
  std::string inputQuantity;
  std::string conversion;
  std::uint16_t maxAxisPoints = 0;
  double lowerLimit = 0;
  double upperLimit = 0;
  std::string axisPtsRef; // empty when not given
};

struct Characteristic {
  std::string name;
  std::string longIdentifier;
  CharacteristicType type = CharacteristicType::VALUE;
  std::uint32_t address = 0;
  std::uint8_t addressExtension = 0;
  std::string deposit; // RECORD_LAYOUT name
  double maxDiff = 0;
  std::string conversion;
  double lowerLimit = 0;
  double upperLimit = 0;
  std::optional<std::pair<double, double>> extendedLimits; // lower, upper
  std::optional<std::uint64_t> bitMask;
  std::optional<ByteOrder> byteOrder;
  std::uint32_t number = 1; // NUMBER, or the product of MATRIX_DIM
  std::string displayIdentifier;
  std::string format;
  std::string physUnit;
  std::optional<double> stepSize;
  bool readOnly = false;
  std::vector<AxisDescr> axisDescrs; // in file order
};

struct AxisPts {
  std::string name;
  std::string longIdentifier;
  std::uint32_t address = 0;
  std::uint8_t addressExtension = 0;
  std::string inputQuantity;
  std::string deposit;
  std::string conversion;
  std::uint16_t maxAxisPoints = 0;
  double lowerLimit = 0;
  double upperLimit = 0;
};

struct CompuMethod {
  std::string name;
  std::string longIdentifier;
  ConversionType conversionType = ConversionType::IDENTICAL;
  std::string format;
  std::string unit;
  std::array<double, 2> coeffsLinear = {1, 0}; // physical = a * raw + b
  // RAT_FUNC: raw = (a p^2 + b p + c) / (d p^2 + e p + f) for the physical value p.
  std::array<double, 6> coeffs = {0, 1, 0, 0, 0, 1};
  std::string compuTabRef; // COMPU_TAB, COMPU_VTAB or COMPU_VTAB_RANGE name
  std::string formula;     // physical value from the raw value X1
  std::string formulaInv;
  std::string statusStringRef;
};

struct CompuTab {
  std::string name;
  // The table's own type; interpolation follows the referring method's type.
  ConversionType conversionType = ConversionType::IDENTICAL;
  std::vector<std::pair<double, double>> pairs; // (InVal, OutVal), in file order
  std::optional<double> defaultNumeric;
};

// COMPU_VTAB (entries with min == max) and COMPU_VTAB_RANGE alike.
struct CompuVtab {
  std::string name;
  std::vector<VerbalRange> entries; // in file order
  std::string defaultValue;
};

struct LayoutItem {
  std::uint16_t position = 0; // ASAP2 position number within the record
  DataType dataType = DataType::UBYTE;
};

struct RecordLayout {
  std::string name;
  std::optional<LayoutItem> fncValues;
  std::optional<LayoutItem> axisPtsX;
  std::optional<LayoutItem> noAxisPtsX;
  std::optional<std::uint16_t> fixNoAxisPtsX;
  std::string fncValuesIndexMode; // COLUMN_DIR, ROW_DIR, ALTERNATE_..., as written
};

struct XcpEvent {
  std::string name;
  std::string shortName;
  std::uint16_t channel = 0;
  std::uint8_t maxDaqList = 0;
  std::uint8_t timeCycle = 0;
  std::uint8_t timeUnit = 0; // ASAP2 time unit code
  std::uint8_t priority = 0;
};

struct XcpOnCan {
  // As written in the file: bit 31 marks an extended identifier.
  std::optional<std::uint32_t> canIdMaster;
  std::optional<std::uint32_t> canIdSlave;
  std::optional<std::uint32_t> canIdBroadcast;
  std::optional<std::uint32_t> baudrate;
  bool maxDlcRequired = false;
  std::optional<std::uint8_t> maxDlc; // of the CAN_FD block
  std::optional<std::uint32_t> canFdDataTransferBaudrate;
};

struct XcpOnIp {
  bool tcp = false;
  std::uint16_t port = 5555;
  std::string host; // ADDRESS, IPV6 or HOST_NAME; empty when none
};

struct XcpOnSxi {
  std::optional<std::uint32_t> baudrate;
};

enum class XcpTransportKind : std::uint8_t { can, udpIp, tcpIp, sxi };

// IF_DATA XCP or XCPplus of a MODULE.
struct IfDataXcp {
  std::optional<std::array<std::uint16_t, 7>> timeouts; // T1..T7 in ms
  std::optional<std::uint8_t> maxCto;
  std::optional<std::uint16_t> maxDto;
  std::optional<ByteOrder> byteOrder;
  std::optional<std::uint8_t> addressGranularity; // 1, 2 or 4
  std::vector<std::string> optionalCmds;
  bool daqDynamic = false;
  std::vector<XcpEvent> events;
  std::optional<std::uint8_t> timestampSize; // 1, 2 or 4
  std::optional<XcpOnCan> can;
  std::optional<XcpOnIp> ip;
  std::optional<XcpOnSxi> sxi;
  // Each transport block's kind once, in the order the file names them: the
  // first is the one a tool offers first.
  std::vector<XcpTransportKind> transports;
};

// Hash and equality of the name indexes; transparent, so a lookup by
// string_view needs no temporary string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};
using NameIndex = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;

struct Module {
  std::string name;
  std::string longIdentifier;
  std::optional<ByteOrder> byteOrder; // of MOD_COMMON
  std::optional<IfDataXcp> xcp;
  std::unordered_map<std::string, std::string> systemConstants;
  std::vector<Measurement> measurements;
  std::vector<Characteristic> characteristics;
  std::vector<AxisPts> axisPts;
  std::vector<CompuMethod> compuMethods;
  std::vector<CompuTab> compuTabs;
  std::vector<CompuVtab> compuVtabs;
  std::vector<RecordLayout> recordLayouts;
  // Name to position in the vector of that kind; the first object of a name
  // wins. Positions, not addresses, so a moved module stays consistent.
  NameIndex measurementIndex;
  NameIndex characteristicIndex;
  NameIndex axisPtsIndex;
  NameIndex compuMethodIndex;
  NameIndex compuTabIndex;
  NameIndex compuVtabIndex;
  NameIndex recordLayoutIndex;

  // Exact, case-sensitive lookups through the indexes; null when absent. An
  // object appended after the last rebuildIndex is not found.
  const Measurement* findMeasurement(std::string_view name) const;
  const Characteristic* findCharacteristic(std::string_view name) const;
  const AxisPts* findAxisPts(std::string_view name) const;
  const CompuMethod* findCompuMethod(std::string_view name) const;
  const CompuTab* findCompuTab(std::string_view name) const;
  const CompuVtab* findCompuVtab(std::string_view name) const;
  const RecordLayout* findRecordLayout(std::string_view name) const;

  void rebuildIndex();
};

struct Asap2Version {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

// A block the reader left out of the model, and why: what its "skipped"
// warning tells people, as values for callers that act on it.
struct SkippedBlock {
  std::string keyword; // MEASUREMENT, COMPU_METHOD, IF_DATA, ...
  std::string name;    // its first item as written; empty when it has none
  std::uint32_t line = 0;
  std::uint64_t begin = 0; // offset of the "/" of its "/begin" in the text read
  std::string reason;
};

// "line N: KEYWORD name skipped: reason".
std::string skippedWarning(const SkippedBlock& block);

struct A2lFile {
  Asap2Version asap2Version;
  std::string projectName;
  std::vector<Module> modules; // in file order; never empty after a successful load
  std::vector<std::string> warnings;
  // The blocks left out, in text order; each has its warning in `warnings`.
  std::vector<SkippedBlock> skipped;
};

// The skipped block whose "/begin" lies at `begin`; null when none does.
const SkippedBlock* findSkipped(const A2lFile& file, std::uint64_t begin);

} // namespace q7::a2l
