// The studio's session file (.q7studio): any text is refused with an error or
// read; a session read writes out as a file that reads back and writes out
// again byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzFolder.h"
#include "studio/SessionFile.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::FuzzFolder::write("input.q7studio", data, size);
  auto session = studio::readSession(input);
  if (!session.ok()) {
    if (session.error().message.find("json.exception") != std::string::npos) std::abort();
    return 0;
  }
  const auto first = fuzz::FuzzFolder::path() / "first.q7studio";
  const auto second = fuzz::FuzzFolder::path() / "second.q7studio";
  if (!studio::writeSession(first, session.value()).ok()) std::abort();
  auto again = studio::readSession(first);
  if (!again.ok()) std::abort();
  if (!studio::writeSession(second, again.value()).ok()) std::abort();
  if (fuzz::fileText(first) != fuzz::fileText(second)) std::abort();
  return 0;
}
