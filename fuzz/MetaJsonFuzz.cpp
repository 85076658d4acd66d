// meta.json: the reader refuses bad text with an error in its own words,
// what it accepts is written back in a form that reads as the same
// description, and the conversions of what it accepts can be built and used.

#include <cstdint>
#include <string>

#include "a2l/Conversion.h"
#include "fuzz/FuzzInput.h"
#include "storage/MetaJson.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto info = storage::parseMeta(fuzz::FuzzInput::text({data, size}));
  if (!info.ok()) {
    // Messages are ours: the JSON library's texts never reach a user.
    if (info.error().message.find("json.exception") != std::string::npos) __builtin_trap();
    return 0;
  }
  // What is accepted is written in a form that reads back to itself.
  const std::string text = storage::formatMeta(info.value());
  auto again = storage::parseMeta(text);
  if (!again.ok() || storage::formatMeta(again.value()) != text) __builtin_trap();
  for (const storage::GroupInfo& group : info.value().groups)
    for (const storage::SignalInfo& signal : group.signals) {
      auto conversion = a2l::Conversion::create(signal.conversion);
      if (!conversion.ok()) continue;
      (void)conversion.value().toPhysical(42);
      (void)conversion.value().format(-3);
      (void)conversion.value().toRaw(1);
      (void)conversion.value().parseVerbal("x");
    }
  return 0;
}
