// The candump frame parser: any text either fails or gives a valid frame that
// formats back into text which parses to the same frame.

#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzInput.h"
#include "platform/CanFrame.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::FuzzInput::text({data, size});
  auto frame = hal::parseFrame(text);
  if (!frame.ok()) return 0;
  const hal::CanFrame& parsed = frame.value();
  if (!hal::validateFrame(parsed).ok()) std::abort();
  const std::string formatted = hal::formatFrame(parsed);
  auto again = hal::parseFrame(formatted);
  if (!again.ok()) std::abort();
  const hal::CanFrame& second = again.value();
  if (second.id != parsed.id || second.length != parsed.length || second.flags != parsed.flags) std::abort();
  if (!parsed.isRemote() && second.data != parsed.data) std::abort();
  return 0;
}
