#pragma once
#include <cstdint>

#include "xcp/DaqDecoder.h"

namespace q7::session {

// Passes every record on with its list number raised by a group base
// (16 bits, wrapping): the group numbers of one source among several.
class GroupShiftSink : public xcp::IDaqRecordSink {
public:
  GroupShiftSink(xcp::IDaqRecordSink& target, std::uint16_t groupBase) : target_(target), groupBase_(groupBase) {}

  void onRecord(const xcp::DaqRecord& record) override {
    xcp::DaqRecord shifted = record;
    shifted.daqList = static_cast<std::uint16_t>(record.daqList + groupBase_);
    target_.onRecord(shifted);
  }

private:
  xcp::IDaqRecordSink& target_;
  const std::uint16_t groupBase_;
};

} // namespace q7::session
