/*
 * Copies signal values out of records in a new DAQ layout into records of the layout planned
 * first. between matches the live placements with the planned signals and prepares, for each live
 * list, a buffer and the byte moves into it. onRecord then makes those moves and hands the target
 * the rebuilt record under its planned list index; a dropped record has just its index translated.
 */
#include "session/RecordLayoutMap.h"

#include <algorithm>
#include <cstring>

#include "a2l/DataType.h"

namespace q7::session {

std::unique_ptr<RecordLayoutMap> RecordLayoutMap::between(const MeasurementPlan& planned, const xcp::DaqPlan& live,
                                                          xcp::IDaqRecordSink& target) {
  std::unique_ptr<RecordLayoutMap> map(new RecordLayoutMap(target));
  map->lists_.resize(live.lists.size());
  bool moved = live.lists.size() != planned.daq.lists.size();
  for (const xcp::SignalPlacement& placement : live.placements) {
    // Placements carry the index of their planned signal as their id.
    if (placement.id >= planned.signals.size() || placement.list >= map->lists_.size()) continue;
    const PlannedSignal& signal = planned.signals[placement.id];
    if (signal.daqList >= planned.daq.lists.size()) continue;
    List& list = map->lists_[placement.list];
    list.planned = signal.daqList;
    list.record.resize(planned.daq.lists[signal.daqList].recordSize);
    const std::size_t size = a2l::dataTypeSize(signal.spec.dataType);
    // A value outside either record is left out, never copied past one.
    if (placement.offset + size > live.lists[placement.list].recordSize || signal.recordOffset + size > list.record.size())
      continue;
    // A two-byte value at live offset 4 and planned offset 6 gives the move {4, 6, 2}: bytes 4 and
    // 5 land in 6 and 7.
    list.moves.push_back({placement.offset, signal.recordOffset, size});
    moved = moved || placement.list != signal.daqList || placement.offset != signal.recordOffset;
  }
  // With moved still false the list counts are equal, so l is a valid index in both plans.
  for (std::size_t l = 0; l < live.lists.size() && !moved; ++l)
    moved = live.lists[l].recordSize != planned.daq.lists[l].recordSize;
  if (!moved) return nullptr;
  return map;
}

void RecordLayoutMap::onRecord(const xcp::DaqRecord& record) {
  if (record.daqList >= lists_.size()) return;
  List& list = lists_[record.daqList];
  for (const Move& move : list.moves)
    if (move.from + move.size <= record.data.size()) std::memcpy(list.record.data() + move.to, record.data.data() + move.from, move.size);
  xcp::DaqRecord planned = record;
  planned.daqList = list.planned;
  // The span views this list's own buffer, which the next record of the same list overwrites.
  planned.data = std::span<const std::uint8_t>(list.record.data(), list.record.size());
  target_.onRecord(planned);
}

void RecordLayoutMap::onRecordDropped(std::uint16_t daqList, std::uint64_t hostNs) {
  if (daqList < lists_.size()) target_.onRecordDropped(lists_[daqList].planned, hostNs);
}

} // namespace q7::session
