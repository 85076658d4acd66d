// The ECU connection configuration: any text is refused with an error or
// read; what is read writes out as text that reads back to the same text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "session/SessionConfig.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = session::readConnectionConfig(fuzz::FuzzInput::text({data, size}), "/configs");
  if (!config.ok()) {
    // Messages are ours: the JSON library's texts never reach a user.
    if (config.error().message.find("json.exception") != std::string::npos) std::abort();
    return 0;
  }
  const std::string written = session::writeConnectionConfig(config.value());
  auto again = session::readConnectionConfig(written, "/configs");
  if (!again.ok()) std::abort();
  if (session::writeConnectionConfig(again.value()) != written) std::abort();
  return 0;
}
