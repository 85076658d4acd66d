/*
 * Decodes a signal's raw value by handing the spec's fields to decodeRaw.
 */
#include "a2l/SignalSpec.h"

#include "a2l/RawCodec.h"

namespace q7::session {

double SignalSpec::rawValue(std::span<const std::uint8_t> bytes) const {
  return a2l::decodeRaw(dataType, msbFirst, bytes, bitMask);
}

} // namespace q7::session
