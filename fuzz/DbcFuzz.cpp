// The DBC reader, and the signal codec over what it read: every signal of
// every message is decoded from a frame made of the input's first bytes, and
// a raw value written into a frame long enough for the signal reads back.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "dbc/DbcReader.h"
#include "fuzz/FuzzInput.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto database = dbc::parse(fuzz::FuzzInput::text({data, size}));
  if (!database.ok()) return 0;
  std::array<std::uint8_t, 64> frame{};
  std::copy_n(data, std::min(size, frame.size()), frame.begin());
  for (const dbc::Message& message : database.value().messages) {
    if (database.value().findMessage(message.id, message.extended) == nullptr) std::abort();
    const std::span<const std::uint8_t> payload(frame.data(), std::min<std::size_t>(message.size, frame.size()));
    for (const dbc::Signal& signal : message.signals) {
      if (signal.length < 1 || signal.length > 64) std::abort();
      (void)message.signalPresent(signal, payload);
      (void)signal.decode(payload);
      (void)signal.physicalRange();
      const double physical = signal.decode(frame) * signal.factor + signal.offset;
      (void)signal.toRaw(physical);
      if (signal.bytesNeeded() > frame.size()) continue;
      std::array<std::uint8_t, 64> written = frame;
      const std::uint64_t mask = signal.length == 64 ? ~0ull : (1ull << signal.length) - 1;
      const std::uint64_t raw = signal.rawBits(frame) ^ 0x5A5A5A5A5A5A5A5Aull;
      signal.insertRaw(raw, written);
      if (signal.rawBits(written) != (raw & mask)) std::abort();
    }
  }
  return 0;
}
