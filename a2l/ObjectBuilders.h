#pragma once

// One A2L object block into one model record. Positional parameters are read
// strictly in ASAP2 order (any fault throws ObjectError with its reason);
// optional keywords after them are read tolerantly (absent or malformed ones
// leave the field at its default). The builders that take a Module append the
// record themselves, or a warning when it cannot be read; they leave the name
// indexes to the module reader.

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
AxisPts parseAxisPts(const Block& block);

void parseCompuVtabRange(const Block& block, Module& module, std::vector<std::string>& warnings);
void parseCompuTab(const Block& block, Module& module, std::vector<std::string>& warnings);
void parseRecordLayout(const Block& block, Module& module, std::vector<std::string>& warnings);

// "line N: KEYWORD name skipped: reason", the name being the block's first
// item as written (empty when it has none).
std::string skippedWarning(const Block& block, std::string_view reason);

// True for an IF_DATA block whose protocol (first item) is XCP or XCPplus.
bool isIfDataXcp(const Block& block);

} // namespace q7::a2l
