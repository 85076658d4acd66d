/*
 * Finds a signal by name through a linearly probed hash table, which a lookup first brings up to
 * date with the signals appended to the message.
 */
#include "dbc/SignalNameIndex.h"

#include <functional>

namespace q7::dbc {
namespace {

std::uint32_t hashOf(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

} // namespace

Signal* SignalNameIndex::find(Message& message, std::string_view name) {
  for (; indexed_ < message.signals.size(); ++indexed_) {
    // Growing before the table is more than half full keeps free slots to end a probe: the 65th
    // signal takes it from 128 to 256 slots.
    if (2 * (indexed_ + 1) > slots_.size()) grow();
    insert({hashOf(message.signals[indexed_].name), static_cast<std::uint32_t>(indexed_ + 1)});
  }
  if (slots_.empty()) return nullptr;
  const std::uint32_t hash = hashOf(name);
  // The size is a power of two, so the mask acts as a remainder.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.position == 0) return nullptr;
    Signal& signal = message.signals[slot.position - 1];
    if (slot.hash == hash && signal.name == name) return &signal;
  }
}

void SignalNameIndex::insert(Slot slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slot.hash & mask;
  while (slots_[at].position != 0) at = (at + 1) & mask;
  slots_[at] = slot;
}

void SignalNameIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 128 : 2 * old.size(), Slot{});
  for (const Slot& slot : old)
    if (slot.position != 0) insert(slot);
}

} // namespace q7::dbc
