// The serial frame decoder: the input is cut into pieces fed to one
// receiver, with silences that abandon a partial frame, and runs longer than
// a frame can hold, in between. Every packet it hands over fits the
// receiver's buffer, and every packet framed by the encoder comes back whole
// from a fresh receiver, in no more bytes than serialFrameSize allows.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "xcp/SerialFrame.h"

using namespace q7;

namespace {

// An empty packet has no PID and is refused like a broken frame.
void checkRoundTrip(xcp::Bytes packet) {
  if (packet.empty()) return;
  std::vector<std::uint8_t> line;
  xcp::appendSerialFrame(line, packet);
  if (line.size() > xcp::serialFrameSize(packet.size())) std::abort(); // an upper bound
  xcp::SerialFrameReceiver receiver;
  int packets = 0;
  receiver.feed(line, [&](xcp::Bytes got) {
    ++packets;
    if (!std::equal(got.begin(), got.end(), packet.begin(), packet.end())) std::abort();
  });
  if (packets != 1 || !receiver.text().empty() || receiver.inFrame()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  auto receiver = std::make_unique<xcp::SerialFrameReceiver>();
  const auto onPacket = [&](xcp::Bytes packet) {
    if (packet.size() > xcp::kSerialFrameCapacity) std::abort();
    checkRoundTrip(packet);
  };
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    if (control == 0x7F) {
      // More than a frame can hold, so the receiver gives up on the frame.
      static const std::vector<std::uint8_t> kLongRun(xcp::kSerialFrameCapacity + 100, 0x55);
      receiver->feed(kLongRun, onPacket);
      continue;
    }
    receiver->feed(input.bytes(control & 0x7F), onPacket);
    if (control & 0x80) receiver->abandonFrame();
    receiver->text().clear();
  }

  // The whole input as the bytes between two delimiters.
  std::vector<std::uint8_t> frame(data, data + size);
  const std::vector<std::uint8_t> before = frame;
  if (auto n = xcp::decodeSerialFrame(frame)) {
    if (*n > frame.size()) std::abort();
  } else if (frame != before) {
    std::abort();
  }
  checkRoundTrip({data, std::min<std::size_t>(size, 1024)});
  return 0;
}
