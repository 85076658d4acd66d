#pragma once

// The rules file (".q7rules"): {"conversions": [...], "kinds": [...]}.

#include <filesystem>

#include "platform/Result.h"
#include "studio/Rules.h"

namespace q7::studio {

// Refuses factors, offsets and limits that are not finite (JSON has no text
// for them, so the file could not be read back).
Result<void> writeRules(const std::filesystem::path& path, const RuleSet& rules);
Result<RuleSet> readRules(const std::filesystem::path& path);

} // namespace q7::studio
