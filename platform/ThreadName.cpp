/*
 * Cuts thread names to the 15 bytes Linux holds beside the closing zero, because
 * pthread_setname_np refuses a longer name instead of shortening it.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>

namespace q7::platform {

namespace {
constexpr std::size_t kMaxThreadName = 15;
}

std::string shortThreadName(const char* name) {
  std::string text = name ? name : "";
  // Dropping these five bytes saves the distinguishing tail: "rx-PCAN_CHANNEL12" becomes
  // "rx-CHANNEL12".
  if (text.size() > kMaxThreadName && text.rfind("rx-PCAN_", 0) == 0) text.erase(3, 5);
  if (text.size() > kMaxThreadName) text.resize(kMaxThreadName);
  return text;
}

void setThreadName(const char* name) {
  pthread_setname_np(pthread_self(), shortThreadName(name).c_str());
}

} // namespace q7::platform
