/*
 * Each record's values enter at level 1 and widen running extremes per signal. When a level has
 * taken 16 inputs, it appends one entry to its own file, resets, and passes its extremes up as a
 * single input to the next level. The loop in writePyramidLevel climbs until it meets a level
 * whose block is still open. Level state and scratch arrays are shared by all calls, so signals
 * must keep their count and order until close.
 */
#include "storage/PyramidWriter.h"

#include "platform/ErrnoText.h"
#include "platform/FileRemoval.h"
#include "platform/Logger.h"
#include "platform/ProcessServices.h"
#include "storage/FloatBounds.h"
#include "storage/BlockSumFormat.h"
#include "storage/GroupFileFormat.h"
#include "storage/RecordingPaths.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace q7::storage {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kQuietNanBits = 0x7FC00000u;
} // namespace

PyramidWriter::~PyramidWriter() { close(); }

bool PyramidWriter::createLevelFile(Level& level, const std::filesystem::path& dir, std::uint16_t group,
                                    std::uint32_t number, std::size_t signalCount, bool& failureLogged) {
  const std::filesystem::path path = pyramidFilePath(dir, group, number);
  auto file = std::make_unique<AppendFile>();
  const FileHeader header = pyramidFileHeader(number, static_cast<std::uint32_t>(signalCount));
  const bool created = file->create(path);
  // Attached before the header is appended, so the sums take in the file from its first byte.
  if (created && sums_ != nullptr) file->sumInto(std::make_unique<BlockSummer>(*sums_, sumPyramidFile(number)));
  if (!created || !file->append(header.data(), header.size()) || !file->flush()) {
    if (file->isOpen()) {
      (void)file->close(0, 1);
      // A level file that exists must hold its entries from the first block on.
      (void)platform::removeFile(path);
    }
    level.creationFailed = true;
    if (!failureLogged) {
      failureLogged = true;
      const std::string call = file->failedCall() == "open" ? "" : std::string(file->failedCall()) + ": ";
      logger()->error("recording: cannot create {}: {}{} (further levels may be missing; the data is complete)",
                      platform::pathToUtf8(path), call, platform::errnoText(file->failureErrno()));
    }
    return false;
  }
  level.file = std::move(file);
  return true;
}

void PyramidWriter::add(const std::filesystem::path& dir, std::uint16_t group, std::span<const double> mins,
                        std::span<const double> maxs, bool& failureLogged) {
  writePyramidLevel(dir, group, 1, mins, maxs, failureLogged);
}

void PyramidWriter::writePyramidLevel(const std::filesystem::path& dir, std::uint16_t group,
                                      std::uint32_t level, std::span<const double> mins,
                                      std::span<const double> maxs, bool& failureLogged) {
  const std::size_t count = mins.size();
  if (level == 0 || maxs.size() != count) return;
  // Each completed block hands its exact extremes to the next level; the
  // scratch arrays can carry them, since a level has consumed its input
  // before it fills them.
  for (std::uint32_t number = level;; ++number) {
    // Grows by one level per round, so a call may name at most the level after the last existing
    // one.
    if (levels_.size() < number) {
      Level fresh;
      fresh.mins.assign(count, kInf);
      fresh.maxs.assign(count, -kInf);
      levels_.push_back(std::move(fresh));
    }
    Level& current = levels_[number - 1];
    double* accMin = current.mins.data();
    double* accMax = current.maxs.data();
    for (std::size_t k = 0; k < count; ++k) {
      const double low = mins[k];
      if (std::isnan(low)) continue;
      if (low < accMin[k]) accMin[k] = low;
      if (maxs[k] > accMax[k]) accMax[k] = maxs[k];
    }
    // Inputs count even when all their values are NaN, which keeps blocks aligned to record
    // numbers. Record 256 completes the sixteenth block of level 1 and the first of level 2, then
    // stops as input 1 of level 3.
    if (++current.blockCount < kPyramidFanOut) return;

    if (!current.file && !current.creationFailed)
      createLevelFile(current, dir, group, number, count, failureLogged);

    entry_.resize(count * 8);
    // From the second round on, mins and maxs view these arrays; the unchanged count means resize
    // neither moves nor alters them.
    nextMins_.resize(count);
    nextMaxs_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      std::uint32_t lowBits;
      std::uint32_t highBits;
      // Still +inf over -inf: no value arrived in this block. The NaN minimum passed up makes the
      // next level skip the signal.
      if (accMin[k] > accMax[k]) {
        lowBits = highBits = kQuietNanBits;
        nextMins_[k] = std::numeric_limits<double>::quiet_NaN();
        nextMaxs_[k] = accMax[k];
      } else {
        // Only the stored floats are widened; the doubles go up unrounded, so rounding does not
        // add up across levels.
        lowBits = std::bit_cast<std::uint32_t>(floatAtOrBelow(accMin[k]));
        highBits = std::bit_cast<std::uint32_t>(floatAtOrAbove(accMax[k]));
        nextMins_[k] = accMin[k];
        nextMaxs_[k] = accMax[k];
      }
      storeLe32(entry_.data() + 8 * k, lowBits);
      storeLe32(entry_.data() + 8 * k + 4, highBits);
      accMin[k] = kInf;
      accMax[k] = -kInf;
    }
    // Without a file the entry is dropped, but the level still resets and feeds the ones above.
    if (current.file) current.file->append(entry_.data(), entry_.size());
    current.blockCount = 0;
    mins = nextMins_;
    maxs = nextMaxs_;
  }
}

void PyramidWriter::flush() {
  for (Level& level : levels_)
    if (level.file) level.file->flush();
}

void PyramidWriter::close() {
  for (Level& level : levels_) {
    if (level.file) level.file->close(kFileHeaderSize, level.mins.size() * 8);
  }
  // Makes a second close, such as the destructor's, do nothing.
  levels_.clear();
}

} // namespace q7::storage
