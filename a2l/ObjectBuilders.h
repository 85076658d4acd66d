#pragma once

// One A2L object block into one model record. Positional parameters are read
// strictly in ASAP2 order (any fault throws ObjectError with its reason);
// optional keywords after them are read tolerantly (absent or malformed ones
// leave the field at its default). The module reader keeps the records, and
// the blocks it could not read with their reasons.

#include <string>
#include <string_view>
#include <vector>

#include "a2l/BlockTree.h"
#include "a2l/Model.h"

namespace q7::a2l {

DataType parseDataType(std::string_view word);             // throws ObjectError
ConversionType parseConversionType(std::string_view word); // throws ObjectError

Measurement parseMeasurement(const Block& block);
Characteristic parseCharacteristic(const Block& block);
CompuMethod parseCompuMethod(const Block& block);
// COMPU_VTAB, or COMPU_VTAB_RANGE when `range` is set.
CompuVtab parseCompuVtab(const Block& block, bool range);
CompuTab parseCompuTab(const Block& block);
AxisPts parseAxisPts(const Block& block);
RecordLayout parseRecordLayout(const Block& block);

// The block left out for `reason`, named by its first item as written.
SkippedBlock skippedBlock(const Block& block, std::string reason);

// True for an IF_DATA block whose protocol (first item) is XCP or XCPplus.
bool isIfDataXcp(const Block& block);

} // namespace q7::a2l
