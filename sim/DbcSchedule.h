#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbc/Database.h"

namespace q7::sim {

// When each message of a DBC database is due, on a clock the caller reads:
// every message first at the start, then once per cycle. A message whose
// frame went out late stays on its grid; one a whole cycle late or more
// goes on one cycle from then instead of sending the frames it missed, so a
// message never goes out more often than its cycle allows.
class DbcSchedule {
public:
  // defaultCycleMs is for messages without GenMsgCycleTime; 0: every pass.
  DbcSchedule(const dbc::Database& database, std::uint64_t defaultCycleMs, std::int64_t startNs);

  struct Due {
    std::size_t message = 0;   // index in the database
    std::uint64_t counter = 0; // frames of the message built before this one
  };
  // The messages due at nowNs, in database order, each moved on to its next
  // time.
  std::vector<Due> takeDue(std::int64_t nowNs);

private:
  struct Entry {
    std::int64_t due = 0; // ns
    std::int64_t periodNs = 0;
    std::uint64_t counter = 0;
  };
  std::vector<Entry> entries_;
};

} // namespace q7::sim
