#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbc/Message.h"

namespace q7::dbc {

// Standard and extended messages with the same number are different messages.
constexpr std::uint64_t messageKey(std::uint32_t id, bool extended) {
  return (std::uint64_t(extended) << 32) | id;
}

// The contents of one DBC file. Immutable after reading; the index holds
// positions, so copies and moves keep it valid.
struct Database {
  std::string version;
  std::vector<std::string> nodes;
  std::vector<Message> messages; // file order, keys unique
  std::vector<std::string> warnings;
  std::unordered_map<std::uint64_t, std::size_t> index; // messageKey -> position

  // By the bare identifier of a frame and its extended-identifier flag.
  const Message* findMessage(std::uint32_t id, bool extended) const;
  // The first message of exactly this name.
  const Message* findMessageByName(std::string_view name) const;
  // The first message with a key wins.
  void rebuildIndex();
};

} // namespace q7::dbc
