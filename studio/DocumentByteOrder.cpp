// Where the byte order a MODULE states is not the ELF's.
#include <string>
#include <string_view>

#include "studio/ObjectOptions.h"
#include "studio/StudioDocument.h"

namespace q7::studio {

namespace {

// The MOD_COMMON block the studio writes into a new file, with that byte order.
std::string studioModCommon(std::string_view order) {
  return "/begin MOD_COMMON \"\"\n      BYTE_ORDER " + std::string(order) + "\n      ALIGNMENT_BYTE 1\n    /end MOD_COMMON";
}

} // namespace

void StudioDocument::planByteOrders() {
  byteOrderChanges.clear();
  if (!elf || !a2l) return;
  const a2l::ByteOrder elfOrder = elf->littleEndian ? a2l::ByteOrder::MsbLast : a2l::ByteOrder::MsbFirst;
  const std::string endian = elf->littleEndian ? "little-endian (MSB_LAST)" : "big-endian (MSB_FIRST)";
  std::uint64_t moduleBegin = 0; // a MODULE's MOD_COMMON lies after the end of the one before
  for (std::size_t m = 0; m < a2lIndex.modules.size(); ++m) {
    const a2l::A2lModuleEntry& entry = a2lIndex.modules[m];
    const a2l::Module* module = a2l::modelModule(*a2l, a2lIndex, static_cast<std::int32_t>(m));
    const std::uint64_t moduleEnd = entry.end;
    const std::uint64_t searchFrom = moduleBegin;
    moduleBegin = moduleEnd;
    if (!module) continue;
    const bool ofModCommon = module->byteOrder.has_value();
    const std::optional<a2l::ByteOrder> stated = ofModCommon ? module->byteOrder
                                                 : module->xcp   ? module->xcp->byteOrder
                                                                 : std::nullopt;
    // None stated: the master takes the ECU's own, which CONNECT tells.
    if (!stated || *stated == elfOrder) continue;
    ByteOrderChange change;
    change.module = static_cast<std::int32_t>(m);
    change.order = byteOrderName(elfOrder);
    const std::string written = byteOrderName(*stated);
    if (ofModCommon) {
      const std::string block = studioModCommon(written);
      const std::size_t at = a2lText.find(block, searchFrom);
      if (at != std::string::npos && at < moduleEnd) {
        change.position = at + block.find(written);
        change.length = written.size();
      }
    }
    change.note = "MODULE " + entry.name + ": " +
                  (ofModCommon ? "BYTE_ORDER " + written + " in MOD_COMMON" : "BYTE_ORDER_" + written + " in IF_DATA XCP") +
                  ", the ELF is " + endian + " (not changed)";
    byteOrderChanges.push_back(std::move(change));
  }
}

} // namespace q7::studio
