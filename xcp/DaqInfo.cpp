#include "xcp/DaqInfo.h"

namespace q7::xcp {

const DaqEvent* DaqInfo::findEvent(std::uint16_t channel) const {
  for (const auto& event : events)
    if (event.channel == channel) return &event;
  return nullptr;
}

std::uint64_t timestampUnitNs(std::uint8_t unitCode) {
  if (unitCode > 9) return 0;
  std::uint64_t ns = 1;
  for (std::uint8_t i = 0; i < unitCode; ++i) ns *= 10;
  return ns;
}

std::uint8_t identificationFieldSize(std::uint8_t idFieldType) {
  switch (idFieldType) {
  case kIdFieldAbsolute: return 1;
  case kIdFieldRelativeByte: return 2;
  case kIdFieldRelativeWord: return 3;
  case kIdFieldRelativeWordAligned: return 4;
  default: return 1;
  }
}

} // namespace q7::xcp
