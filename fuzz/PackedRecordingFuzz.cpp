// The packed recording: the tar walk over the raw bytes, then the bytes as a
// .q7rec file opened and queried like one the user picked (meta.json, group,
// index and pyramid members read in place).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>

#include "storage/Recording.h"
#include "storage/TarFormat.h"

using namespace q7;

namespace {

// Prefers the memory-backed /dev/shm and falls back to the temp folder. The process id in the name
// keeps fuzzers running in parallel off each other's file.
std::filesystem::path scratchFile() {
  std::error_code error;
  std::filesystem::path folder = "/dev/shm";
  if (!std::filesystem::is_directory(folder, error)) folder = std::filesystem::temp_directory_path();
  return folder / ("q7-fuzz-packed-" + std::to_string(getpid()) + ".q7rec");
}

// The caps of 8 groups and 4 signals bound the work per input, however many meta.json declares;
// they also keep both casts to 16 bits lossless.
void query(storage::Recording& recording) {
  for (std::size_t g = 0; g < recording.info.groups.size() && g < 8; ++g) {
    const auto group = static_cast<std::uint16_t>(g);
    (void)recording.recordCount(group);
    const auto range = recording.timeRange(group);
    const std::int64_t t0 = range ? range->first : 0;
    // One past the last time, so a range of 5 to 9 queries 5 to 10. At the int64 maximum the end
    // stays as it is, since adding one would overflow.
    const std::int64_t t1 = range && range->second < std::numeric_limits<std::int64_t>::max() ? range->second + 1
                            : range                                                           ? range->second
                                                                                              : 1000;
    for (std::size_t s = 0; s < recording.info.groups[g].signals.size() && s < 4; ++s) {
      const storage::SignalRef signal(group, static_cast<std::uint16_t>(s));
      if (auto samples = recording.samples(signal, t0, t1, 16); samples.ok())
        for (const auto& sample : samples.value()) (void)recording.formatValue(signal, sample);
      (void)recording.envelope(signal, t0, t1, 7);
      (void)recording.sampleAt(signal, std::midpoint(t0, t1));
      (void)recording.sampleBefore(signal, t1);
      (void)recording.sampleAfter(signal, t0);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The offset is tested first so that the subtraction cannot wrap, as offset + size could. With
  // 10 bytes, offset 4 and size 7 abort, because 7 > 6.
  if (auto members = storage::readTarMembers(data, size, "fuzz.q7rec"); members.ok())
    for (const auto& [name, entry] : members.value().entries)
      if (entry.offset > size || entry.size > size - entry.offset) std::abort();

  static const std::filesystem::path file = scratchFile();
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    const bool written = std::fwrite(data, 1, size, out) == size;
    // Buffered bytes may fail to be written only at the close, so its result counts too.
    if (std::fclose(out) != 0 || !written) return 0;
  }
  // The recording is destroyed at the end of this statement, before its file is removed.
  if (auto recording = storage::Recording::open(file); recording.ok()) query(*recording.value());
  std::filesystem::remove(file);
  return 0;
}
