#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "xcp/DaqDecoder.h"

namespace q7::gui {

// The newest record of every DAQ list of a measurement: the receive threads
// write, the GUI thread reads values out of it.
class LatestValues : public xcp::IDaqRecordSink {
public:
  void onRecord(const xcp::DaqRecord& record) override;
  // Copies out.size() bytes at offset of the newest record of the list; false
  // (out untouched) when there is none or it is too short.
  bool read(std::uint16_t daqList, std::uint16_t offset, std::span<std::uint8_t> out);
  // The host time (steady clock) at which the newest record of the list came; none without one.
  std::optional<std::int64_t> receivedNs(std::uint16_t daqList);
  void clear();

private:
  std::mutex mutex;
  std::map<std::uint16_t, std::vector<std::uint8_t>> records;
  std::map<std::uint16_t, std::int64_t> recordHostNs;
};

} // namespace q7::gui
