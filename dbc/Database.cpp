/*
 * Finds messages by frame identifier through the hash index or by name through a linear scan; the
 * index must be rebuilt whenever messages change.
 */
#include "dbc/Database.h"

namespace q7::dbc {

const Message* Database::findMessage(std::uint32_t id, bool extended) const {
  const auto found = index.find(messageKey(id, extended));
  // A stale index may hold positions past the end of a shortened list.
  if (found == index.end() || found->second >= messages.size()) return nullptr;
  return &messages[found->second];
}

const Message* Database::findMessageByName(std::string_view name) const {
  for (const auto& message : messages)
    if (message.name == name) return &message;
  return nullptr;
}

void Database::rebuildIndex() {
  index.clear();
  for (std::size_t i = 0; i < messages.size(); ++i)
    index.emplace(messageKey(messages[i].id, messages[i].extended), i);
}

} // namespace q7::dbc
