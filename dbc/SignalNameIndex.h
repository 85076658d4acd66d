#pragma once
// The signals of a message by name, for a reader that looks names up in a
// message of many signals: a table of the names' hashes leads to the few
// signals whose names may match. The names stay in the message alone (they
// move when its signal vector grows; positions do not).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dbc/Message.h"

namespace q7::dbc {

class SignalNameIndex {
public:
  // The message's signal of that name, or null. Signals appended to the
  // message since the last call are indexed first; the message is always
  // the same one and never loses signals.
  Signal* find(Message& message, std::string_view name);

private:
  // Open addressing, at most half the slots used: a hash of the name and
  // the signal's position + 1; position 0 marks a free slot.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;
  };
  void insert(Slot slot);
  void grow();

  std::vector<Slot> slots_;
  std::size_t indexed_ = 0; // the message's first signals that are in slots_
};

} // namespace q7::dbc
