#include "tools/q7-rec/RecordingInspector.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "a2l/DataType.h"
#include "platform/ProcessServices.h"
#include "storage/DataGapText.h"
#include "storage/Recording.h"
#include "storage/RecordingPacker.h"

namespace q7::tools {

namespace {

int pack(const std::string& dir, bool keep) {
  const std::filesystem::path source(dir);
  const std::filesystem::path target = storage::packedPath(source);
  int lastPercent = -1;
  auto packProgress = [&lastPercent](std::uint64_t done, std::uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent / 10 != lastPercent / 10) {
      std::fprintf(stderr, "\rpacking %3d %%", percent);
      std::fflush(stderr);
      lastPercent = percent;
    }
    return true;
  };
  std::vector<std::string> notes;
  auto packed = storage::packRecording(source, target, packProgress, !keep,
                                       [&notes](const std::string& text) { notes.push_back(text); });
  std::fprintf(stderr, "\n");
  for (const std::string& text : notes) std::fprintf(stderr, "warning: %s\n", text.c_str());
  if (!packed) {
    std::fprintf(stderr, "%s\n", packed.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", platform::pathToUtf8(target).c_str());
  if (packed.value().leftOut) {
    std::fprintf(stderr, "warning: the packed recording leaves out what is told above: %s stays\n", dir.c_str());
    return 1;
  }
  return 0;
}

// Warns of every damaged file the last query of the group met; false when
// the record file was one of them, so that the answer may lack records.
bool answeredFromIntactFiles(const storage::Recording& recording, std::uint16_t group) {
  bool intact = true;
  for (const storage::FileDamage& damage : recording.damagedFiles(group)) {
    if (damage.told) {
      std::fprintf(stderr, "warning: %s\n", damage.message.c_str());
      if (damage.records) intact = false;
    } else if (damage.records) {
      std::fprintf(stderr, "warning: %s: the records of group %u may be missing or out of date\n",
                   damage.message.c_str(), static_cast<unsigned>(group));
      intact = false;
    } else {
      std::fprintf(stderr, "warning: %s: left out, the values come from the record file\n", damage.message.c_str());
    }
  }
  return intact;
}

int printOverview(const std::string& dir, storage::Recording& recording) {
  const storage::RecordingInfo& info = recording.info;
  const std::tm started = platform::localTime(info.startUtcNs / 1000000000);
  char startedText[64];
  std::strftime(startedText, sizeof startedText, "%Y-%m-%d %H:%M:%S", &started);
  std::printf("%s\nsource: %s\nstarted: %s\n", dir.c_str(), info.source.c_str(), startedText);
  // A recording that was not closed: its last records may be missing.
  if (recording.writerAtWork()) std::printf("state: still being written\n");
  else if (info.writing) std::printf("state: its writer ended without closing it\n");
  bool intact = true;
  for (std::size_t g = 0; g < info.groups.size(); ++g) {
    const storage::GroupInfo& group = info.groups[g];
    const auto number = static_cast<std::uint16_t>(g);
    // The ECU or bus that names the group apart from one of the same event.
    const std::string source = group.ecu.empty() ? "" : " of " + group.ecu;
    // The range first: finding its ends may leave out records that the
    // count would otherwise still hold.
    const auto range = recording.timeRange(number);
    std::printf("group %zu \"%s\"%s: %llu samples", g, group.name.c_str(), source.c_str(),
                static_cast<unsigned long long>(recording.recordCount(number)));
    if (range)
      std::printf(", %.3f .. %.3f s", storage::secondsAfter(range->first, info.startHostNs),
                  storage::secondsAfter(range->second, info.startHostNs));
    std::printf("\n");
    for (const storage::SignalInfo& signal : group.signals)
      std::printf("  %-40s %-13s %s\n", signal.name.c_str(), a2l::dataTypeName(signal.type),
                  signal.conversion.unit.c_str());
    std::fflush(stdout); // the warnings on standard error follow their group
    if (!answeredFromIntactFiles(recording, number)) intact = false;
  }
  // Where records are missing that were due: dropped records, what the
  // links lost on the way, outages and silent lists.
  if (info.recordsDropped != 0) std::printf("%s\n", storage::droppedRecordsText(info).c_str());
  for (const storage::LinkLosses& losses : info.linkLosses)
    std::printf("%s\n", storage::linkLossesText(losses).c_str());
  for (const storage::DataGap& gap : info.gaps) std::printf("%s\n", storage::gapText(gap, info).c_str());
  return intact ? 0 : 1;
}

// A value as orvane-cli prints an integer, with all its digits (a double
// holds every integer below 2^53 exactly); others with ten digits.
std::string valueText(double value) {
  constexpr double kExactIntegers = 9007199254740992.0;
  char text[64];
  if (std::abs(value) < kExactIntegers && std::trunc(value) == value) std::snprintf(text, sizeof text, "%.0f", value);
  else std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string integerText(a2l::DataType type, std::uint64_t bits) {
  return type == a2l::DataType::A_INT64 ? std::to_string(static_cast<std::int64_t>(bits)) : std::to_string(bits);
}

int query(storage::Recording& recording, storage::SignalRef signal, std::uint64_t columns,
          std::uint64_t sampleCount) {
  const auto range = recording.timeRange(signal.group());
  if (!range) {
    std::printf("no samples\n");
    return 0;
  }
  const std::int64_t start = recording.info.startHostNs;
  const storage::SignalInfo& info = recording.info.groups[signal.group()].signals[signal.signal()];
  const std::string& unit = info.conversion.unit;
  const std::int64_t t0 = range->first;
  // One past the last record, so that it is included.
  const std::int64_t t1 =
      range->second == std::numeric_limits<std::int64_t>::max() ? range->second : range->second + 1;

  if (sampleCount > 0) {
    auto samples = recording.samples(signal, t0, t1, static_cast<std::size_t>(sampleCount));
    if (!samples) {
      std::fprintf(stderr, "%s\n", samples.error().text().c_str());
      return 1;
    }
    const bool exact = storage::holdsExactIntegers(info);
    for (const storage::Sample& sample : samples.value()) {
      const std::string text =
          exact && sample.rawInteger ? integerText(info.type, *sample.rawInteger) : valueText(sample.value);
      std::printf("%12.6f  %s %s\n", storage::secondsAfter(sample.timestampNs, start), text.c_str(), unit.c_str());
    }
    return 0;
  }
  if (columns == 0) return 0;
  auto buckets = recording.envelope(signal, t0, t1, static_cast<std::size_t>(columns));
  if (!buckets) {
    std::fprintf(stderr, "%s\n", buckets.error().text().c_str());
    return 1;
  }
  const bool exact = storage::holdsExactIntegers(info);
  bool rounded = false;
  for (const storage::EnvelopeBucket& bucket : buckets.value()) {
    if (bucket.count == 0) {
      std::printf("  (no data)\n");
      continue;
    }
    std::string low = valueText(bucket.min);
    std::string high = valueText(bucket.max);
    if (exact && bucket.minInteger && bucket.maxInteger) {
      low = integerText(info.type, *bucket.minInteger);
      high = integerText(info.type, *bucket.maxInteger);
    } else if (exact && !std::isnan(bucket.min)) {
      // Ten digits of a larger integer are not its value: marked as rounded.
      low = "~" + low;
      high = "~" + high;
      rounded = true;
    }
    std::printf("%10.3f .. %10.3f s  %8llu samples  min %-14s max %-14s %s\n",
                storage::secondsAfter(bucket.firstNs, start), storage::secondsAfter(bucket.lastNs, start),
                static_cast<unsigned long long>(bucket.count), low.c_str(), high.c_str(), unit.c_str());
  }
  if (rounded) {
    std::fprintf(stderr, "warning: the extremes marked ~ are rounded: not every value of their column was read\n");
    return 1;
  }
  return 0;
}

int evaluate(storage::Recording& recording, const std::string& name, std::uint64_t columns,
             std::uint64_t sampleCount) {
  // A name that stands in several groups names them, and how to choose one.
  const auto signal = recording.lookupSignal(name);
  if (!signal) {
    std::fprintf(stderr, "%s\n", signal.error().text().c_str());
    return 1;
  }
  const int status = query(recording, signal.value(), columns, sampleCount);
  std::fflush(stdout);
  const bool intact = answeredFromIntactFiles(recording, signal.value().group());
  return status != 0 || !intact ? 1 : 0;
}

} // namespace

int recordingInspectorMain(int argc, char** argv) {
  std::string dir;
  bool packFlag = false;
  bool keep = false;
  std::string signal;
  std::uint64_t columns = 10;
  std::uint64_t sampleCount = 0;

  CLI::App app{"q7-rec - inspect a recording"};
  app.add_option("dir", dir, "Recording directory or packed recording (.q7rec)")->required();
  app.add_flag("--pack", packFlag, "Pack the recording directory into one .q7rec file (the directory is removed)");
  app.add_flag("--keep", keep, "With --pack: keep the directory");
  app.add_option("-s,--signal", signal, "Signal to evaluate");
  // A negative count would wrap to the largest number, and print everything.
  app.add_option("-c,--columns", columns, "Columns for the min/max overview")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--samples", sampleCount, "Print the first N samples instead of the overview")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  if (packFlag) {
    // A file-size limit must fail the write, so that the part file goes.
    platform::ignoreOutputSignals();
    return pack(dir, keep);
  }

  auto opened = storage::Recording::open(std::filesystem::path(dir));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  storage::Recording& recording = *opened.value();
  // What the reader leaves out is printed after the answer it concerns.
  recording.setWarningHandler([](const storage::Recording::Warning&) {});
  // A damaged packed file: what it still holds is shown, and the exit
  // status says that it is not all.
  for (const std::string& damage : recording.openDamage()) std::fprintf(stderr, "warning: %s\n", damage.c_str());
  const int status =
      signal.empty() ? printOverview(dir, recording) : evaluate(recording, signal, columns, sampleCount);
  return recording.openDamage().empty() ? status : 1;
}

} // namespace q7::tools
