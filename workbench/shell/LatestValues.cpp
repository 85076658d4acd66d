/*
 * Holds the bytes and host time of the last record per DAQ list; one mutex guards both maps, so
 * receiving and reading threads may overlap.
 */
#include "workbench/shell/LatestValues.h"

#include <algorithm>

namespace q7::gui {

void LatestValues::onRecord(const xcp::DaqRecord& record) {
  std::lock_guard lock(mutex);
  // assign() reuses the buffer of the list's previous record.
  records[record.daqList].assign(record.data.begin(), record.data.end());
  recordHostNs[record.daqList] = static_cast<std::int64_t>(record.hostNs);
}

bool LatestValues::read(std::uint16_t daqList, std::uint16_t offset, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex);
  auto found = records.find(daqList);
  // Summed as size_t, so a large offset cannot wrap: offset 6 with 4 bytes needs a record of 10.
  if (found == records.end() || found->second.size() < std::size_t{offset} + out.size()) return false;
  std::copy_n(found->second.begin() + offset, out.size(), out.begin());
  return true;
}

std::optional<std::int64_t> LatestValues::receivedNs(std::uint16_t daqList) {
  std::lock_guard lock(mutex);
  auto found = recordHostNs.find(daqList);
  if (found == recordHostNs.end()) return std::nullopt;
  return found->second;
}

void LatestValues::clear() {
  // Both maps are emptied under one lock, so no time outlives its data.
  std::lock_guard lock(mutex);
  records.clear();
  recordHostNs.clear();
}

} // namespace q7::gui
