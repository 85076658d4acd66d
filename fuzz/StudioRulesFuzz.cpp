// The studio's rules file (.q7rules): any text is refused with an error or
// read; rules read write out as a file that reads back and writes out again
// byte for byte, or are refused for numbers the file cannot hold.

#include <cstdint>
#include <cstdlib>
#include <string>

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
  const auto first = fuzz::FuzzFolder::path() / "first.q7rules";
  const auto second = fuzz::FuzzFolder::path() / "second.q7rules";
  if (!studio::writeRules(first, rules.value()).ok()) return 0;
  auto again = studio::readRules(first);
  if (!again.ok()) std::abort();
  if (!studio::writeRules(second, again.value()).ok()) std::abort();
  if (fuzz::fileText(first) != fuzz::fileText(second)) std::abort();
  return 0;
}
