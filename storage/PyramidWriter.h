#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "storage/AppendFile.h"
#include "storage/BlockSumWriter.h"

namespace q7::storage {

// Turns the physical values of one record group, one array per record, into
// the group's min/max pyramid: level L holds, per complete block of 16^L
// records, each signal's float32 minimum and maximum, rounded outward. Levels
// above 1 are built from the exact double results of the level below. Only
// the recording writer's thread uses it.
class PyramidWriter {
public:
  struct Level {
    std::unique_ptr<AppendFile> file; // created when the first block completes
    bool creationFailed = false;      // never tried again
    std::vector<double> mins;         // +inf until a value arrives
    std::vector<double> maxs;         // -inf until a value arrives
    std::uint32_t blockCount = 0;     // inputs in the current block, 0..15
  };

  PyramidWriter() = default;
  ~PyramidWriter();
  PyramidWriter(const PyramidWriter&) = delete;
  PyramidWriter& operator=(const PyramidWriter&) = delete;

  // One record's values into level 1. dir and group name the level files;
  // failureLogged is the recording's single flag that a failed creation of a
  // level file has been logged.
  void add(const std::filesystem::path& dir, std::uint16_t group, std::span<const double> mins,
           std::span<const double> maxs, bool& failureLogged);
  // The same for any level, counted from 1. A NaN minimum leaves the signal's
  // accumulator alone.
  void writePyramidLevel(const std::filesystem::path& dir, std::uint16_t group, std::uint32_t level,
                         std::span<const double> mins, std::span<const double> maxs,
                         bool& failureLogged);

  // Hands the buffered entries of every level file to the system, level 1 first.
  void flush();
  // Closes the level files; unfinished blocks are dropped, never written.
  void close();

  std::size_t levelCount() const { return levels_.size(); }
  // The level files created from now on are summed into `sums`.
  void sumInto(BlockSumWriter* sums) { sums_ = sums; }

private:
  bool createLevelFile(Level& level, const std::filesystem::path& dir, std::uint16_t group,
                       std::uint32_t number, std::size_t signalCount, bool& failureLogged);

  std::vector<Level> levels_;
  std::vector<std::uint8_t> entry_; // one level entry: float32 min, max per signal
  std::vector<double> nextMins_;
  std::vector<double> nextMaxs_;
  BlockSumWriter* sums_ = nullptr;
};

} // namespace q7::storage
