#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "xcp/DaqDecoder.h"

namespace q7::test {

// Counts the records it receives, in all and per DAQ list (or group), on
// whatever thread delivers them.
class CountingRecordSink : public xcp::IDaqRecordSink {
public:
  void onRecord(const xcp::DaqRecord& record) override {
    bytes += record.data.size();
    lastList = record.daqList;
    {
      std::lock_guard lock(mutex_);
      ++perList_[record.daqList];
    }
    ++total; // last, so that a reader who sees it sees the rest
  }
  std::map<std::uint16_t, std::uint64_t> perList() const {
    std::lock_guard lock(mutex_);
    return perList_;
  }

  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint16_t> lastList{0};

private:
  mutable std::mutex mutex_;
  std::map<std::uint16_t, std::uint64_t> perList_;
};

} // namespace q7::test
