#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "session/MeasurementPlan.h"
#include "xcp/DaqDecoder.h"
#include "xcp/DaqPlanner.h"

namespace q7::session {

// Passes on the records of DAQ lists planned again (a reconnection found the
// ECU with other limits) in the layout of the plan that the recording and the
// program's sink were given: each signal's bytes move from their place in the
// new record to their place in the planned one. On the receive thread; no
// allocation per record.
class RecordLayoutMap : public xcp::IDaqRecordSink {
public:
  // Null when every signal keeps its list and offset and every list its size.
  static std::unique_ptr<RecordLayoutMap> between(const MeasurementPlan& planned, const xcp::DaqPlan& live,
                                                  xcp::IDaqRecordSink& target);

  void onRecord(const xcp::DaqRecord& record) override;
  void onRecordDropped(std::uint16_t daqList, std::uint64_t hostNs) override;

private:
  struct Move {
    std::size_t from = 0; // offset in the live record
    std::size_t to = 0;   // offset in the planned record
    std::size_t size = 0;
  };
  struct List {
    std::uint16_t planned = 0; // the list's index in the planned layout
    std::vector<Move> moves;
    std::vector<std::uint8_t> record; // in the planned layout
  };

  explicit RecordLayoutMap(xcp::IDaqRecordSink& target) : target_(target) {}

  std::vector<List> lists_; // by live list
  xcp::IDaqRecordSink& target_;
};

} // namespace q7::session
