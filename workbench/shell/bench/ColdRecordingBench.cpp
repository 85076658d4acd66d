// What a glance at a long recording costs when none of it is in the page
// cache: the bytes read from the disk and the time of q7-rec's overview, of
// `-s SIG -c 10` and `-s SIG --samples 10`, and of the workbench's first
// picture (the App, in an ImGui context without a window as the headless
// tests drive it, opens the recording and draws the envelopes of four
// signals in its scope). The overview and the envelopes (`-c 10`, the first
// picture) must bring in at most 1 % of the record files, reading the time
// index and the pyramid levels they need; the run fails when one brings in
// more.
//
// The recording, one group of 512 FLOAT32 signals every 1 ms with 1.1 GB of
// records, is written with the storage writer into a temporary folder (it
// must lie on a disk: tmpfs keeps every page in memory) and removed, unless
// `--write DIR` keeps it or `--recording DIR` takes one written so. Before
// each run its files are synced and dropped from the page cache with
// posix_fadvise(POSIX_FADV_DONTNEED), which needs no root; the kernel may
// keep pages, so what stays is measured and a run over files still cached
// fails. What a run brought in is what mincore finds cached afterwards, by
// file kind (record files, time index, pyramids); beside it the bytes read
// from the disk in all, the kernel's count of the reading threads
// (getrusage's ru_inblock: a q7-rec child's whole run, the App's GUI thread,
// where it opens the recording and draws), and a q7-rec child's peak
// memory. The same follows for the recording's pack and for that pack cut
// in half, whose one file counts as its records. The App's background check of
// all records is stopped as soon as the recording is opened: it reads the
// whole recording by design, after the picture. The disk's read-ahead is
// printed too: the kernel brings in that much around the first touch of a
// stretch of a mapped file. Run from a Release build.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "storage/RecordingPacker.h"
#include "storage/RecordingPaths.h"
#include "storage/RecordingWriter.h"
#include "tests/support/bench/BenchSupport.h"
#include "tests/support/gui/HeadlessImGui.h"
#include "workbench/shell/App.h"
#include "workbench/shell/bench/BenchPrograms.h"

namespace {

using namespace q7;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSignals = 512;
// 2056 bytes a record with its time: 1.11 GB of records, 9 minutes at 1 ms.
constexpr std::uint64_t kDefaultRecords = 540'000;
constexpr std::int64_t kStartNs = 1'000'000'000;
constexpr const char* kSignal = "s100";
constexpr double kGoalPercent = 1.0;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool writeRecording(const fs::path& dir, std::uint64_t records) {
  storage::RecordingInfo info;
  info.source = "cold cache benchmark";
  info.startHostNs = kStartNs;
  storage::GroupInfo group;
  group.name = "1ms";
  group.ecu = "SIM";
  group.cycleNs = 1'000'000;
  group.recordSize = 4 * kSignals;
  for (int s = 0; s < kSignals; ++s) {
    storage::SignalInfo signal;
    signal.name = "s" + std::to_string(s);
    signal.type = a2l::DataType::FLOAT32_IEEE;
    signal.recordOffset = static_cast<std::uint32_t>(4 * s);
    group.signals.push_back(signal);
  }
  info.groups = {group};
  storage::WriterOptions options;
  options.queueBytes = std::uint64_t{1} << 26;
  auto writer = storage::RecordingWriter::create(dir, info, options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return false;
  }
  // Seven sine waves of different periods, repeated across the signals.
  std::vector<float> record(kSignals);
  std::array<float, 7> waves{};
  for (std::uint64_t i = 0; i < records; ++i) {
    for (std::size_t w = 0; w < waves.size(); ++w)
      waves[w] = static_cast<float>(std::sin(static_cast<double>(i) * 1e-3 * static_cast<double>(w + 1)));
    for (std::size_t s = 0; s < record.size(); ++s) record[s] = waves[s % waves.size()];
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(record.data()), 4 * kSignals);
    // A full queue drops the record (a gap of the recording): the disk is waited for.
    while (writer.value()->statistics().bytesQueued > options.queueBytes / 2)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!writer.value()->push(0, kStartNs + static_cast<std::int64_t>(i) * 1'000'000, bytes)) {
      std::fprintf(stderr, "record %llu refused by the writer\n", static_cast<unsigned long long>(i));
      return false;
    }
  }
  const Result<void> closed = writer.value()->close();
  if (!closed.ok()) std::fprintf(stderr, "%s\n", closed.error().text().c_str());
  return closed.ok();
}

std::vector<fs::path> filesOf(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The recording's files by what they hold: what a query reads of each tells
// where its cost lies.
struct FileKinds {
  std::vector<fs::path> records;
  std::vector<fs::path> indexes;
  std::vector<fs::path> pyramids;
};

FileKinds kindsOf(const fs::path& dir) {
  FileKinds kinds;
  for (std::uint16_t g = 0; fs::exists(storage::recordFilePath(dir, g)); ++g) {
    kinds.records.push_back(storage::recordFilePath(dir, g));
    kinds.indexes.push_back(storage::indexFilePath(dir, g));
    for (std::uint32_t level = 1; fs::exists(storage::pyramidFilePath(dir, g, level)); ++level)
      kinds.pyramids.push_back(storage::pyramidFilePath(dir, g, level));
  }
  return kinds;
}

std::uint64_t sizeOf(const std::vector<fs::path>& files) {
  std::uint64_t bytes = 0;
  for (const fs::path& file : files) bytes += fs::file_size(file);
  return bytes;
}

// Synced and out of the page cache: the next read comes from the disk.
void dropFromCache(const fs::path& dir) {
  const std::vector<fs::path> files = fs::is_regular_file(dir) ? std::vector<fs::path>{dir} : filesOf(dir);
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fsync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The bytes of the files in the page cache (a mapping and mincore bring
// nothing in themselves).
std::uint64_t cachedBytes(const std::vector<fs::path>& files) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t cached = 0;
  for (const fs::path& file : files) {
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || size == 0) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) continue;
    std::vector<unsigned char> resident((size + page - 1) / page);
    if (::mincore(map, size, resident.data()) == 0)
      for (const unsigned char r : resident) cached += (r & 1u) ? page : 0;
    ::munmap(map, size);
  }
  return cached;
}

// A file block as ru_inblock counts it.
constexpr std::uint64_t kBlockBytes = 512;

std::uint64_t threadBytesRead() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<std::uint64_t>(usage.ru_inblock) * kBlockBytes;
}

// The pages of the recording's files in the page cache, by kind.
struct Cached {
  std::uint64_t records = 0;
  std::uint64_t indexes = 0;
  std::uint64_t pyramids = 0;
  std::uint64_t total() const { return records + indexes + pyramids; }
  // What came in since `before`.
  Cached since(const Cached& before) const {
    const auto more = [](std::uint64_t now, std::uint64_t then) { return now - std::min(now, then); };
    return {more(records, before.records), more(indexes, before.indexes), more(pyramids, before.pyramids)};
  }
};

struct Cost {
  bool ok = false;
  std::uint64_t bytesRead = 0; // by the reading threads, from the disk
  Cached cached;               // brought into the page cache
  double ms = 0;
  long peakKb = 0; // a q7-rec child's peak resident memory
};

class ColdRecording {
public:
  explicit ColdRecording(fs::path dir) : dir_(std::move(dir)), files_(kindsOf(dir_)) {}
  // A packed recording: its one file counts as its records.
  static ColdRecording packed(fs::path file) {
    ColdRecording pack(std::move(file), FileKinds{});
    pack.files_.records = {pack.dir_};
    return pack;
  }

  const fs::path& dir() const { return dir_; }
  std::uint64_t recordBytes() const { return sizeOf(files_.records); }

  // Drops the recording from the page cache; false when its files kept more
  // than a thousandth of the record files' bytes.
  bool drop(const char* what) const {
    dropFromCache(dir_);
    const std::uint64_t kept = cached().total();
    if (kept * 1000 <= recordBytes()) return true;
    std::printf("%s: FAIL, the page cache kept %.1f MB of the recording after posix_fadvise(DONTNEED): "
                "no cold figure\n",
                what, static_cast<double>(kept) / 1e6);
    return false;
  }
  Cached cached() const {
    return {cachedBytes(files_.records), cachedBytes(files_.indexes), cachedBytes(files_.pyramids)};
  }

private:
  ColdRecording(fs::path dir, FileKinds files) : dir_(std::move(dir)), files_(std::move(files)) {}

  fs::path dir_;
  FileKinds files_;
};

// `damaged`: the recording is, so q7-rec exits 1 after its answer.
Cost q7rec(const ColdRecording& recording, const std::vector<std::string>& args, bool damaged = false) {
  std::vector<std::string> all{(bench::binDir() / "q7-rec").string(), recording.dir().string()};
  all.insert(all.end(), args.begin(), args.end());
  const Cached before = recording.cached();
  const auto start = Clock::now();
  const bench::ChildRun run = bench::runChild(all);
  Cost cost;
  cost.ms = msSince(start);
  cost.ok = (run.succeeded || damaged) && !run.out.empty();
  cost.peakKb = run.usage.ru_maxrss;
  cost.bytesRead = static_cast<std::uint64_t>(run.usage.ru_inblock) * kBlockBytes;
  cost.cached = recording.cached().since(before);
  return cost;
}

// The App opens the recording as File > Open recording and -r do (this
// thread instead of one of its own, so that this thread's count holds the
// opening's reads) with a scope of four signals; the first picture is the
// first frame that has their envelopes.
Cost firstPicture(const ColdRecording& recording, const fs::path& settingsDir, double& longestFrameMs) {
  test::HeadlessImGui imgui;
  gui::AppOptions options;
  options.settingsFile = settingsDir / "settings.json";
  auto app = std::make_unique<gui::App>(options);
  const auto frame = [&] {
    const auto start = Clock::now();
    app->applyPendingLayout();
    imgui.newFrame();
    app->frame();
    imgui.endFrame();
    return msSince(start);
  };
  for (int i = 0; i < 3; ++i) frame();
  gui::App::DisplayState& scope = app->displays.front();
  scope.signals = {"SIM:s0", "SIM:s1", "SIM:s100", "SIM:s511"};

  const Cached before = recording.cached();
  const std::uint64_t readBefore = threadBytesRead();
  const auto start = Clock::now();
  app->openRecording(recording.dir());
  app->stopRecordingCheck();
  Cost cost;
  longestFrameMs = 0;
  for (int i = 0; i < 1000 && !cost.ok; ++i) {
    longestFrameMs = std::max(longestFrameMs, frame());
    cost.ok = app->recording != nullptr && scope.series.size() == scope.signals.size() &&
              std::all_of(scope.series.begin(), scope.series.end(),
                          [](const auto& series) { return !series.second.times.empty(); });
  }
  cost.ms = msSince(start);
  cost.bytesRead = threadBytesRead() - readBefore;
  cost.cached = recording.cached().since(before);
  return cost;
}

double percentOf(std::uint64_t part, std::uint64_t whole) {
  return 100.0 * static_cast<double>(part) / static_cast<double>(std::max<std::uint64_t>(whole, 1));
}

// One line of figures; false when the run failed or missed its goal.
bool report(const std::string& what, const Cost& cost, std::uint64_t recordBytes, bool hasGoal,
            const std::string& more = "") {
  if (!cost.ok) {
    std::printf("%s: FAIL, the run did not finish with its figures\n", what.c_str());
    return false;
  }
  const double percent = percentOf(cost.cached.records, recordBytes);
  const bool met = !hasGoal || percent <= kGoalPercent;
  const auto mb = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; };
  std::string memory;
  if (cost.peakKb > 0) memory = ", peak memory " + std::to_string(cost.peakKb / 1024) + " MB";
  std::printf("%s: %.0f ms, brought in %.2f MB of the record files, %.2f %% of their %.0f MB %s, time index "
              "%.2f MB, pyramids %.2f MB; %.2f MB read from the disk in all%s%s%s\n",
              what.c_str(), cost.ms, mb(cost.cached.records), percent, mb(recordBytes),
              hasGoal ? "(goal: at most 1 %)" : "(no goal of its own)", mb(cost.cached.indexes),
              mb(cost.cached.pyramids), mb(cost.bytesRead), memory.c_str(), more.c_str(), met ? "" : " FAIL");
  return met;
}

// The read-ahead of the disk that holds a folder, in kB: the kernel brings
// in up to this much around the first touch of a stretch of a mapped file,
// whatever the reader touches of it. Nothing when the system does not say.
std::optional<long> readAheadKb(const fs::path& folder) {
  struct stat status{};
  if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
  const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                             std::to_string(minor(status.st_dev));
  // A partition has its disk's queue one folder up.
  for (const char* queue : {"/queue/read_ahead_kb", "/../queue/read_ahead_kb"}) {
    std::FILE* file = std::fopen((device + queue).c_str(), "r");
    if (file == nullptr) continue;
    long kb = -1;
    const bool read = std::fscanf(file, "%ld", &kb) == 1;
    std::fclose(file);
    if (read) return kb;
  }
  return std::nullopt;
}

void usage(std::FILE* out, const char* self) {
  std::fprintf(out,
               "usage: %s [--records N] [--write DIR | --recording DIR]\n"
               "Writes a recording of 1.1 GB of records (512 signals every 1 ms) into a temporary folder, then\n"
               "prints the bytes read from the disk and the time of q7-rec's overview, of -s %s -c 10 and\n"
               "-s %s --samples 10, and of the workbench's first picture of a scope, each after the recording\n"
               "was dropped from the page cache, and removes the recording. Fails when the overview, -c 10 or\n"
               "the first picture brings in more than 1 %% of the record files. Then the same of its pack, and\n"
               "of the pack cut in half (no goals of their own: a pack is to cost what its folder does).\n"
               "  --records N      write N records (default %llu), at least 1 GB of them\n"
               "  --write DIR      write the recording into DIR (a new folder on a disk) and keep it\n"
               "  --recording DIR  measure a recording written with --write, without writing one\n",
               self, kSignal, kSignal, static_cast<unsigned long long>(kDefaultRecords));
}

} // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> writeTo;
  std::optional<fs::path> given;
  std::uint64_t records = kDefaultRecords;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout, argv[0]);
      return 0;
    }
    if ((arg == "--write" || arg == "--recording") && i + 1 < argc && !writeTo && !given) {
      (arg == "--write" ? writeTo : given) = fs::path(argv[++i]);
      continue;
    }
    if (arg == "--records" && i + 1 < argc) {
      char* end = nullptr;
      records = std::strtoull(argv[++i], &end, 10);
      if (*end == '\0' && argv[i][0] != '-' && records > 0) continue;
    }
    usage(stderr, argv[0]);
    return 2;
  }

  const std::uint64_t entryBytes = 4 * kSignals + 8;
  if (!given && records < 1'000'000'000 / entryBytes + 1) {
    std::fprintf(stderr, "--records %llu: fewer than the %llu records of 1 GB measured here\n",
                 static_cast<unsigned long long>(records),
                 static_cast<unsigned long long>(1'000'000'000 / entryBytes + 1));
    return 2;
  }
  bench::TempDir temp;
  fs::path dir = given ? *given : writeTo ? *writeTo : temp / "cold.rec";
  if (!given) {
    if (fs::exists(dir)) {
      std::fprintf(stderr, "%s exists: give a new folder\n", dir.c_str());
      return 2;
    }
    struct statfs disk{};
    if (::statfs(dir.parent_path().c_str(), &disk) == 0 && disk.f_type == TMPFS_MAGIC) {
      std::fprintf(stderr, "%s is on tmpfs, which has no cold page cache: give a folder on a disk with --write\n",
                   dir.parent_path().c_str());
      return 2;
    }
    const auto writeStart = Clock::now();
    if (!writeRecording(dir, records)) return 1;
    std::printf("wrote %llu records of %d signals in %.1f s\n", static_cast<unsigned long long>(records), kSignals,
                msSince(writeStart) / 1000);
  }
  if (const std::optional<long> kb = readAheadKb(dir))
    std::printf("the disk's read-ahead: %ld kB around the first touch of a stretch of a mapped file\n", *kb);
  const ColdRecording recording(dir);
  const std::uint64_t recordBytes = recording.recordBytes();
  if (recordBytes < 1'000'000'000) {
    std::fprintf(stderr, "%s holds %.0f MB of record files, fewer than the 1 GB measured here\n", dir.c_str(),
                 static_cast<double>(recordBytes) / 1e6);
    return 2;
  }

  bool passed = true;
  // The three glances of q7-rec and the first picture, at a recording (its
  // folder, its pack, its pack cut in half) with its own words.
  const auto glances = [&](const ColdRecording& at, const std::string& of, bool hasGoal, bool damaged) {
    const std::uint64_t bytes = at.recordBytes();
    const auto measure = [&](const std::string& what, bool goal, const std::vector<std::string>& args) {
      if (!at.drop(what.c_str())) {
        passed = false;
        return;
      }
      passed = report(what, q7rec(at, args, damaged), bytes, goal) && passed;
    };
    measure("cold q7-rec overview" + of, hasGoal, {});
    measure("cold q7-rec -s s100 -c 10" + of, hasGoal, {"-s", kSignal, "-c", "10"});
    measure("cold q7-rec -s s100 --samples 10" + of, false, {"-s", kSignal, "--samples", "10"});
    const std::string picture = "cold first picture of the workbench, a scope of 4 signals" + of;
    if (at.drop(picture.c_str())) {
      double longest = 0;
      const Cost cost = firstPicture(at, temp.path(), longest);
      char more[64];
      std::snprintf(more, sizeof more, ", longest frame %.0f ms", longest);
      passed = report(picture, cost, bytes, hasGoal, more) && passed;
    } else {
      passed = false;
    }
  };
  glances(recording, "", true, false);

  // Its pack (of the same records, and its tar headers), and the pack cut
  // in half as a download or a copy that stopped leaves it: "record files"
  // below are the pack file. They have no goals of their own: the pack's
  // glance is to cost what the folder's does.
  const fs::path pack = temp / "cold.q7rec";
  const auto packStart = Clock::now();
  if (auto packed = storage::packRecording(dir, pack, {}, false); !packed.ok()) {
    std::printf("packing: FAIL, %s\n", packed.error().text().c_str());
    return 1;
  }
  std::printf("packed into %.0f MB in %.1f s\n", static_cast<double>(fs::file_size(pack)) / 1e6,
              msSince(packStart) / 1000);
  glances(ColdRecording::packed(pack), " of its pack", false, false);
  const fs::path cut = temp / "cut.q7rec";
  fs::copy_file(pack, cut);
  fs::resize_file(cut, fs::file_size(pack) / 2);
  fs::remove(pack);
  glances(ColdRecording::packed(cut), " of its pack cut in half", false, true);
  return passed ? 0 : 1;
}
