#pragma once

#include "a2l/Model.h"
#include "a2l/SignalSpec.h"
#include "platform/Result.h"

#include <string_view>

namespace q7::a2l {

// Resolves a scalar MEASUREMENT (looked up first) or VALUE CHARACTERISTIC by
// its exact name. The byte order is the object's own, else MOD_COMMON's, else
// that of the module's IF_DATA XCP, else `defaultMsbFirst`. Each call builds a
// new conversion.
Result<session::SignalSpec> resolveSignal(const Module& module, std::string_view name, bool defaultMsbFirst);

} // namespace q7::a2l
