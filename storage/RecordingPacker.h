#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Result.h"

namespace q7::storage {

// Called after every copied chunk with the content bytes done and in total;
// returning false cancels the packing.
using PackProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The default packed file of a recording directory: beside it, named after
// it without a ".rec" extension, with ".q7rec" appended. A trailing separator,
// and a last component "." or "..", are resolved first.
std::filesystem::path packedPath(const std::filesystem::path& dir);

// Told what packing left out of a file, one line each.
using PackNote = std::function<void(const std::string& text)>;

// What a packing that wrote its packed file found.
struct PackOutcome {
  // Notes were told: the pack lacks records the directory was to hold (a
  // group without a record file, records the reader left out, a cut tail),
  // so the directory was kept, even where its removal was asked for.
  bool leftOut = false;
};

// Packs the regular files of a finished recording directory into one ustar
// file: written to a temporary file beside target (platform::FileReplacement),
// flushed, opened again and compared with
// the directory (record counts and member sizes), then renamed to target.
// Of a record file only what the reader takes is copied: what lies after the
// last record it believes (a sparse or damaged tail) is left out and told;
// so is a group whose record file is missing or not read.
// A directory whose recording writer is still at work is refused, before
// anything is written: "DIR is still being written: ..." (alreadyOpen), and
// no writer can begin in it while it is packed.
// An existing target is never replaced: "TARGET exists already" (alreadyOpen),
// before anything is written. With removeDir the packed files, and then the
// directory, are removed, unless the pack left out anything. After any
// failure before the rename the directory and the target are as they were.
Result<PackOutcome> packRecording(const std::filesystem::path& dir, const std::filesystem::path& target,
                           const PackProgress& progress, bool removeDir, const PackNote& note = {});

} // namespace q7::storage
