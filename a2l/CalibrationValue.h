#pragma once

#include "a2l/SignalSpec.h"
#include "platform/Result.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace q7::a2l {

// Turn a value a user wants to write into the bytes to download. The first
// dataTypeSize bytes of `bytes` are written; with a bit mask they must hold the
// current memory contents. A failed call leaves the bytes unchanged.

// Checks the signal's limits (with a relative tolerance of 1e-9), converts to raw
// and encodes.
Result<void> encodePhysical(const session::SignalSpec& spec, double value, std::span<std::uint8_t> bytes);

// A verbal table entry's text writes its raw value without a limit check;
// any other text must be exactly one number and goes through encodePhysical.
Result<void> encodeText(const session::SignalSpec& spec, std::string_view text, std::span<std::uint8_t> bytes);

} // namespace q7::a2l
