/*
 * Compares each look's frame count with the stored one and reports a bus only when it crosses
 * between heard and silent, so repeated polls in one state return nothing.
 */
#include "workbench/ui/BusSilence.h"

namespace q7::gui {

std::optional<BusSilenceWatch::Change> BusSilenceWatch::look(const std::string& bus, std::uint64_t frames,
                                                             std::int64_t nowNs, std::int64_t silenceNs) {
  auto [at, first] = buses_.try_emplace(bus, Bus{frames, nowNs, false});
  Bus& seen = at->second;
  if (first) return std::nullopt;
  if (frames != seen.frames) {
    const std::int64_t quietNs = nowNs - seen.heardNs;
    const bool wasSilent = seen.silent;
    seen = Bus{frames, nowNs, false};
    if (wasSilent) return Change{false, quietNs};
    return std::nullopt;
  }
  // Heard at 500 with a limit of 1000, a bus falls silent at the first look from 1500 on; the flag
  // then keeps later looks quiet.
  if (seen.silent || nowNs - seen.heardNs < silenceNs) return std::nullopt;
  seen.silent = true;
  return Change{true, nowNs - seen.heardNs};
}

std::set<std::string> BusSilenceWatch::silentBuses() const {
  std::set<std::string> silent;
  for (const auto& [name, bus] : buses_)
    if (bus.silent) silent.insert(name);
  return silent;
}

} // namespace q7::gui
