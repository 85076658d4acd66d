// The serial frame decoder: the input is cut into pieces fed to one
// receiver, with silences that abandon a partial frame in between. Every
// packet it hands over fits the receiver's buffer, and every packet framed
// by the encoder comes back whole from a fresh receiver, in no more bytes
// than serialFrameSize allows.

#include <cstdint>
#include <algorithm>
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
  std::size_t textBytes = 0;
  std::size_t packetBytes = 0;
  while (!input.empty()) {
    const std::uint8_t control = input.byte();
    const xcp::Bytes piece = input.bytes(control & 0x7F);
    receiver->feed(piece, [&](xcp::Bytes packet) {
      if (packet.size() > xcp::kSerialFrameCapacity) std::abort();
      packetBytes += packet.size();
      checkRoundTrip(packet);
    });
    if (control & 0x80) receiver->abandonFrame();
    textBytes += receiver->text().size();
    receiver->text().clear();
  }
  (void)textBytes;
  (void)packetBytes;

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
