// The studio's rules file (.q7rules): any text is refused with an error or
// read; rules read write out as a file that reads back and writes out again
// byte for byte, or are refused for numbers the file cannot hold.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "fuzz/FuzzFolder.h"
#include "studio/RulesFile.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::FuzzFolder::write("input.q7rules", data, size);
  auto rules = studio::readRules(input);
  if (!rules.ok()) {
    if (rules.error().message.find("json.exception") != std::string::npos) std::abort();
    return 0;
  }
  fuzz::checkRoundTrip(std::move(rules).value(), ".q7rules", studio::readRules, studio::writeRules);
  return 0;
}
