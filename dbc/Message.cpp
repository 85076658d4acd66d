/*
 * Finds signals in a message and decides whether a frame carries one, using the multiplexor's raw
 * value from that same frame.
 */
#include "dbc/Message.h"

namespace q7::dbc {

Signal* Message::findSignal(std::string_view signalName) {
  for (auto& signal : signals)
    if (signal.name == signalName) return &signal;
  return nullptr;
}

const Signal* Message::findSignal(std::string_view signalName) const {
  // The cast only shares the search, which modifies nothing.
  return const_cast<Message*>(this)->findSignal(signalName);
}

int Message::multiplexorIndex() const {
  for (std::size_t i = 0; i < signals.size(); ++i)
    if (signals[i].muxKind == MuxKind::Multiplexor) return static_cast<int>(i);
  return -1;
}

bool Message::signalPresent(const Signal& signal, std::span<const std::uint8_t> frame) const {
  if (frame.size() < signal.bytesNeeded()) return false;
  if (signal.muxKind != MuxKind::Multiplexed) return true;
  const int mux = multiplexorIndex();
  // Without a multiplexor nothing can select the signal.
  if (mux < 0) return false;
  const Signal& multiplexor = signals[static_cast<std::size_t>(mux)];
  // A short frame may hold the signal but end before the multiplexor.
  if (frame.size() < multiplexor.bytesNeeded()) return false;
  return multiplexor.rawBits(frame) == std::uint64_t{signal.muxValue};
}

} // namespace q7::dbc
