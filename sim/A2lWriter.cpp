/*
 * Turns a simulator model, its slave configuration and a few options into the text of an A2L
 * description, returned as one string. writeA2l collects lines in one buffer: first the module's
 * common data and the XCP interface block with a single transport, then conversions, record
 * layouts and finally the objects. The parts are tied together by names built from a prefix and
 * the signal or type name, so a prefix changed where a block is defined must also change where it
 * is referred to.
 */
#include "sim/A2lWriter.h"

#include <cstdio>
#include <set>

namespace q7::sim {

namespace {

// Up to ten significant digits without trailing zeros: 0.25 stays "0.25", 1.0 becomes "1", and
// 10000000000 has eleven digits and becomes "1e+10".
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

class Lines {
public:
  void add(const std::string& line) {
    text_ += line;
    text_ += '\n';
  }
  // Moves the text out, so it is meant to be the last call on the object.
  std::string take() { return std::move(text_); }

private:
  std::string text_;
};

// Writes one transport block: serial if a baud rate is set, else UDP if chosen, else CAN. The
// slave configuration matters for CAN alone.
void writeTransport(Lines& out, const SlaveConfig& slave, const A2lOptions& options) {
  if (options.serialBaud != 0) {
    out.add("      /begin XCP_ON_SxI");
    out.add("        0x0100");
    out.add("        " + std::to_string(options.serialBaud) +
            " /* BAUDRATE; framing: Orvane (COBS, CRC16, text between frames) */");
    out.add("      /end XCP_ON_SxI");
  } else if (options.udp) {
    out.add("      /begin XCP_ON_UDP_IP");
    out.add("        0x0100");
    out.add("        " + std::to_string(options.udpPort));
    if (!options.udpAddress.empty()) out.add("        ADDRESS \"" + options.udpAddress + "\"");
    out.add("      /end XCP_ON_UDP_IP");
  } else {
    // A2L notation: bit 31 marks an extended identifier.
    const std::uint32_t master = slave.cmdId | (slave.cmdExtended ? 0x80000000u : 0u);
    // A standard identifier 0x123 is written as 0x0123, the same one as extended as 0x80000123.
    // The four digits are a minimum, so the marker bit is not cut off.
    const std::uint32_t slaveId = slave.resId | (slave.resExtended ? 0x80000000u : 0u);
    out.add("      /begin XCP_ON_CAN");
    out.add("        0x0100");
    out.add("        CAN_ID_MASTER " + formatHex(master, 4));
    out.add("        CAN_ID_SLAVE " + formatHex(slaveId, 4));
    out.add("        BAUDRATE " + std::to_string(options.bitrate));
    if (slave.fd) {
      out.add("        /begin CAN_FD");
      out.add("          MAX_DLC " + std::to_string(slave.maxCto));
      if (options.dataBitrate != 0)
        out.add("          CAN_FD_DATA_TRANSFER_BAUDRATE " + std::to_string(options.dataBitrate));
      out.add("        /end CAN_FD");
    }
    out.add("      /end XCP_ON_CAN");
  }
}

// Each signal gets its own conversion, found later through the CM_ name. A verbal table takes
// precedence, and factor and offset are then not written. Otherwise the exact pair 1 and 0 gives
// IDENTICAL and anything else LINEAR.
void writeConversion(Lines& out, const SimSignal& signal) {
  const std::string cm = "CM_" + signal.name;
  if (!signal.verbalTable.empty()) {
    out.add("    /begin COMPU_METHOD " + cm + " \"\" TAB_VERB \"%6.0\" " + quoteA2l(signal.unit));
    out.add("      COMPU_TAB_REF VT_" + signal.name);
    out.add("    /end COMPU_METHOD");
    // The count must equal the number of entry lines that follow, so both come from the same
    // table.
    out.add("    /begin COMPU_VTAB VT_" + signal.name + " \"\" TAB_VERB " +
            std::to_string(signal.verbalTable.size()));
    for (const auto& entry : signal.verbalTable) out.add("      " + std::to_string(entry.value) + " " + quoteA2l(entry.text));
    out.add("    /end COMPU_VTAB");
  } else if (signal.factor == 1.0 && signal.offset == 0.0) {
    out.add("    /begin COMPU_METHOD " + cm + " \"\" IDENTICAL " + quoteA2l(displayFormat(signal)) + " " +
            quoteA2l(signal.unit));
    out.add("    /end COMPU_METHOD");
  } else {
    out.add("    /begin COMPU_METHOD " + cm + " \"\" LINEAR " + quoteA2l(displayFormat(signal)) + " " +
            quoteA2l(signal.unit));
    // The physical value is factor times raw value plus offset. With 0.25 and -40 the line ends in
    // "0.25 -40", and a raw 200 stands for 10.
    out.add("      COEFFS_LINEAR " + number(signal.factor) + " " + number(signal.offset));
    out.add("    /end COMPU_METHOD");
  }
}

// A writable signal becomes a CHARACTERISTIC and ends there. The others become a MEASUREMENT,
// which names its data type directly and carries the DAQ event it is sampled with.
void writeObject(Lines& out, const SimSignal& signal) {
  const std::string limits = number(signal.lowerLimit) + " " + number(signal.upperLimit);
  if (signal.writable) {
    out.add("    /begin CHARACTERISTIC " + signal.name + " " + quoteA2l(signal.description));
    // The record layout named here must be defined in the module. writeA2l does that by collecting
    // the types of the writable signals.
    out.add("      VALUE " + formatHex(signal.address, 8) + " " + recordLayoutName(signal.type) + " 0 CM_" +
            signal.name + " " + limits);
    out.add("    /end CHARACTERISTIC");
    return;
  }
  out.add("    /begin MEASUREMENT " + signal.name + " " + quoteA2l(signal.description));
  out.add("      " + std::string(a2lTypeName(signal.type)) + " CM_" + signal.name + " 0 0 " + limits);
  out.add("      ECU_ADDRESS " + formatHex(signal.address, 8));
  out.add("      /begin IF_DATA XCP");
  out.add("        /begin DAQ_EVENT FIXED_EVENT_LIST EVENT " + formatHex(signal.eventIndex, 4) + " /end DAQ_EVENT");
  out.add("      /end IF_DATA");
  out.add("    /end MEASUREMENT");
}

} // namespace

// The width pads but does not cut: 0x12345 with 4 digits gives "0x12345". The buffer holds up to
// 29 digits.
std::string formatHex(std::uint32_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string quoteA2l(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The verbal table is tested first, so a signal shown as text gets no decimals even if its type is
// a float.
std::string displayFormat(const SimSignal& signal) {
  if (!signal.verbalTable.empty()) return "%6.0";
  if (isFloatType(signal.type) || signal.factor != 1.0) return "%10.3";
  return "%6.0";
}

std::string recordLayoutName(DataType type) { return "RL_" + std::string(a2lTypeName(type)); }

std::string writeA2l(const SimModel& model, const SlaveConfig& slave, const A2lOptions& options) {
  const bool motorola = model.options().motorola;
  Lines out;
  out.add("ASAP2_VERSION 1 61");
  // The project and module names are written without quotes, unlike the texts that pass through
  // quoteA2l, so they must be valid A2L identifiers.
  out.add("/begin PROJECT " + options.project + " \"Orvane simulator\"");
  out.add("  /begin HEADER \"Generated by q7-sim\"");
  out.add("    VERSION \"1.0\"");
  out.add("  /end HEADER");
  out.add("  /begin MODULE " + options.module + " \"Simulated ECU\"");

  out.add("    /begin MOD_COMMON \"\"");
  // The byte order appears again in the protocol layer below. Both places use the same flag so
  // that they cannot disagree.
  out.add(std::string("      BYTE_ORDER ") + (motorola ? "MSB_FIRST" : "MSB_LAST"));
  out.add("      ALIGNMENT_BYTE 1");
  out.add("      ALIGNMENT_WORD 2");
  out.add("      ALIGNMENT_LONG 4");
  out.add("      ALIGNMENT_FLOAT32_IEEE 4");
  out.add("      ALIGNMENT_FLOAT64_IEEE 8");
  out.add("    /end MOD_COMMON");

  out.add("    /begin IF_DATA XCP");
  out.add("      /begin PROTOCOL_LAYER");
  out.add("        0x0101");
  // These values are known by position, so T1 to T7 must stay in this order; the T numbers are
  // mere comments in the output.
  for (std::size_t i = 0; i < options.timeoutsMs.size(); ++i)
    out.add("        " + std::to_string(options.timeoutsMs[i]) + " /* T" + std::to_string(i + 1) + " [ms] */");
  out.add("        " + formatHex(slave.maxCto, 2) + " /* MAX_CTO */");
  out.add("        " + formatHex(slave.maxDto, 4) + " /* MAX_DTO */");
  out.add(std::string("        ") + (motorola ? "BYTE_ORDER_MSB_FIRST" : "BYTE_ORDER_MSB_LAST"));
  out.add("        ADDRESS_GRANULARITY_BYTE");
  out.add("        OPTIONAL_CMD GET_COMM_MODE_INFO");
  out.add("        OPTIONAL_CMD SET_MTA");
  out.add("        OPTIONAL_CMD UPLOAD");
  out.add("        OPTIONAL_CMD SHORT_UPLOAD");
  out.add("      /end PROTOCOL_LAYER");
  writeTransport(out, slave, options);
  out.add("    /end IF_DATA");

  // Many writable signals can share a type, but its layout may be defined just once. The set
  // removes duplicates and sorts by type code, so the order of the layouts does not depend on the
  // order of the signals.
  std::set<std::uint8_t> writableTypes;
  for (const auto& signal : model.signals()) {
    writeConversion(out, signal);
    if (signal.writable) writableTypes.insert(static_cast<std::uint8_t>(signal.type));
  }
  for (const std::uint8_t code : writableTypes) {
    const auto type = static_cast<DataType>(code);
    out.add("    /begin RECORD_LAYOUT " + recordLayoutName(type));
    out.add("      FNC_VALUES 1 " + std::string(a2lTypeName(type)) + " COLUMN_DIR DIRECT");
    out.add("    /end RECORD_LAYOUT");
  }
  for (const auto& signal : model.signals()) writeObject(out, signal);

  out.add("  /end MODULE");
  out.add("/end PROJECT");
  return out.take();
}

} // namespace q7::sim
