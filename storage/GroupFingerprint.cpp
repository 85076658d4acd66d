#include "storage/GroupFingerprint.h"

#include "storage/MetaJson.h"

#include <string>
#include <string_view>

namespace q7::storage {

namespace {

// FNV-1a over each text and a NUL after it, the text as meta.json keeps
// it: the writer's and the reader's hash of a name that is not UTF-8 agree.
class Fnv1a {
public:
  void add(std::string_view text) {
    for (const char c : storedText(text)) mix(static_cast<std::uint8_t>(c));
    mix(0);
  }
  std::uint64_t value() const { return hash_; }

private:
  void mix(std::uint8_t byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ull;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

} // namespace

std::uint64_t groupFingerprint(const GroupInfo& group) {
  Fnv1a hash;
  hash.add(group.name);
  hash.add(group.ecu);
  hash.add(std::to_string(group.recordSize));
  for (const SignalInfo& signal : group.signals) {
    hash.add(signal.name);
    hash.add(a2l::dataTypeName(signal.type));
    hash.add(signal.byteOrder == a2l::ByteOrder::MsbFirst ? "MSB_FIRST" : "MSB_LAST");
    hash.add(std::to_string(signal.recordOffset));
    hash.add(signal.bitMask ? std::to_string(*signal.bitMask) : "");
  }
  return hash.value() == 0 ? 1 : hash.value();
}

std::uint64_t recordingIdentity(const RecordingInfo& recording) {
  Fnv1a hash;
  hash.add(std::to_string(recording.startUtcNs));
  hash.add(std::to_string(recording.startHostNs));
  hash.add(recording.source);
  return hash.value() == 0 ? 1 : hash.value();
}

} // namespace q7::storage
