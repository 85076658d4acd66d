#pragma once

#include "a2l/Conversion.h"
#include "a2l/Model.h"
#include "platform/Result.h"

#include <string_view>

namespace q7::a2l {

// The conversion of a COMPU_METHOD of the module, with its tables copied and
// system constants expanded in its formulas, so it outlives the model. An
// empty name or NO_COMPU_METHOD gives the identity.
Result<Conversion> buildConversion(const Module& module, std::string_view name);

// physical = a * raw + b.
Conversion makeLinearConversion(double a, double b);

} // namespace q7::a2l
