#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "a2l/Conversion.h"
#include "dbc/Database.h"
#include "session/PlannedSignal.h"

namespace q7::session {

// One record layout of a passive bus with its current content: the plain
// signals of a message, or the signals of one multiplexor value. Values are
// stored little-endian, each field aligned to its type's size.
struct BusRecord {
  std::string name;                        // "Engine", or "Engine[m3]" for multiplexor value 3
  std::size_t message = 0;                 // index in the database's messages
  std::vector<std::size_t> signalIndices;  // per field: index in the message's signals
  std::vector<std::uint32_t> offsets;      // per field: byte offset in the record
  std::vector<std::uint8_t> types;         // per field: a2l::DataType value
  std::vector<std::uint8_t> bytes;         // the record; its size is the record size
};

// The records of one message.
struct MessageRecords {
  std::int32_t plain = -1; // index of the plain record, -1 when none
  // Multiplexor value to record index, in the order the values first occur.
  std::vector<std::pair<std::uint32_t, std::size_t>> multiplexed;
};

// Everything a bus derives from its database once: the records, the records
// of each message (at the message's index) and one bus signal per field,
// record by record, in field order.
struct DbcBusLayout {
  std::vector<BusRecord> records;
  std::vector<MessageRecords> messageRecords;
  std::vector<PlannedSignal> busSignals;
};

DbcBusLayout buildBusLayout(const dbc::Database& database);

// The field type of a DBC signal in a record.
a2l::DataType busFieldType(const dbc::Signal& signal);

// The physical value of a DBC signal: its factor and offset, or its value
// descriptions as a verbal table when it is not scaled; never fails.
a2l::Conversion busSignalConversion(const dbc::Signal& signal);

// Writes the fields of the record from a frame's payload. A field whose
// signal does not fit in the payload keeps its old content and makes the
// result false.
bool fillRecord(BusRecord& record, const dbc::Message& message, std::span<const std::uint8_t> payload);

} // namespace q7::session
