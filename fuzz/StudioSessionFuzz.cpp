// The studio's session file (.q7studio): any text is refused with an error or
// read; a session read writes out as a file that reads back and writes out
// again byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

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
  fuzz::checkRoundTrip(std::move(session).value(), ".q7studio", studio::readSession, studio::writeSession);
  return 0;
}
