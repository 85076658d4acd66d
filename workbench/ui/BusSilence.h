#pragma once
// A passive bus that delivers no frame for a while is silent: its values are
// no longer current, and the log says when it falls silent and when frames
// come again.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace q7::gui {

// Watches the frame counts of the buses of a measurement, as polls read them;
// each bus is silent after its own limit (DbcSource::silenceLimitNs).
class BusSilenceWatch {
public:
  struct Change {
    bool silent = false;     // fell silent; else frames came again
    std::int64_t quietNs = 0; // since the last frame seen
  };
  // A new measurement: every bus starts as heard now.
  void reset() { buses_.clear(); }
  // One look at a bus's frame count at nowNs; a change when it has counted no
  // frame for silenceNs, or counts again after being silent.
  std::optional<Change> look(const std::string& bus, std::uint64_t frames, std::int64_t nowNs, std::int64_t silenceNs);
  std::set<std::string> silentBuses() const;

private:
  struct Bus {
    std::uint64_t frames = 0;
    std::int64_t heardNs = 0; // when the count last grew (or the first look)
    bool silent = false;
  };
  std::map<std::string, Bus> buses_;
};

} // namespace q7::gui
