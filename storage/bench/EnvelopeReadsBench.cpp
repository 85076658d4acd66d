// What the first envelope of a long recording reads, for recordings of
// several lengths: with the files' pages dropped from the cache first, the
// bytes the disk read for opening it and drawing one picture, the bytes read
// through read calls, and the pages of each file mapped in (a page the
// system already holds may be mapped in around one that is touched). The
// first picture should read what its columns need, whatever the
// recording's length. The recordings go to FOLDER and are removed after.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "storage/Recording.h"
#include "storage/RecordingWriter.h"

namespace {

using namespace q7::storage;

constexpr std::uint32_t kRecordSize = 64; // a float and the rest of a typical record
constexpr std::size_t kColumns = 1000;

RecordingInfo wideInfo() {
  SignalInfo signal;
  signal.name = "value";
  signal.type = q7::a2l::DataType::FLOAT32_IEEE;
  signal.recordOffset = 0;
  GroupInfo group;
  group.name = "wide";
  group.recordSize = kRecordSize;
  group.signals = {signal};
  RecordingInfo info;
  info.groups = {group};
  return info;
}

bool writeRecording(const std::filesystem::path& dir, std::uint64_t records) {
  WriterOptions options;
  options.queueBytes = std::uint64_t{1} << 26;
  auto writer = RecordingWriter::create(dir, wideInfo(), options);
  if (!writer) {
    std::fprintf(stderr, "%s\n", writer.error().text().c_str());
    return false;
  }
  std::vector<std::uint8_t> record(kRecordSize);
  for (std::uint64_t i = 0; i < records; ++i) {
    const float value = static_cast<float>((i * 7919) % 100003) * 0.01f;
    std::memcpy(record.data(), &value, sizeof value);
    while (!writer.value()->push(0, static_cast<std::int64_t>(i) * 100000, record)) std::this_thread::yield();
  }
  return writer.value()->close().ok();
}

// A field of /proc/self/io: "rchar:" (bytes read through read calls) or
// "read_bytes:" (bytes the process made the disk read).
std::uint64_t ioField(const char* name) {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == name) return value;
  return 0;
}

// Pages of the mappings of files under `dir` that are mapped in: the bytes
// the process read through its mappings.
std::uint64_t mappedInBytes(const std::filesystem::path& dir, std::string& byFile) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
  if (pagemap < 0) return 0;
  std::ifstream maps("/proc/self/maps");
  const std::string prefix = dir.string();
  std::uint64_t pages = 0;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    std::istringstream fields(line);
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    char dash = 0;
    fields >> std::hex >> begin >> dash >> end;
    const std::uint64_t before = pages;
    for (std::uint64_t address = begin; address < end; address += static_cast<std::uint64_t>(page)) {
      std::uint64_t entry = 0;
      const off_t offset = static_cast<off_t>(address / static_cast<std::uint64_t>(page) * sizeof entry);
      if (::pread(pagemap, &entry, sizeof entry, offset) == sizeof entry && (entry >> 63) != 0) ++pages;
    }
    if (pages > before)
      byFile += " " + std::filesystem::path(line.substr(at)).filename().string() + " " +
                std::to_string((pages - before) * static_cast<std::uint64_t>(page) / 1024) + " kB;";
  }
  ::close(pagemap);
  return pages * static_cast<std::uint64_t>(page);
}

std::uint64_t folderBytes(const std::filesystem::path& dir) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

// Asks the system to drop the cached pages of the recording's files, so that
// what the reader maps in is what it read from the disk.
void dropCached(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// What one stretch of the reader's work read: from the disk, through read
// calls, and the pages of the files mapped in since the last look.
struct Reads {
  std::uint64_t disk = 0;
  std::uint64_t calls = 0;
  std::uint64_t mapped = 0;
  std::string byFile;

  static Reads now(const std::filesystem::path& dir) {
    Reads reads;
    reads.disk = ioField("read_bytes:");
    reads.calls = ioField("rchar:");
    reads.mapped = mappedInBytes(dir, reads.byFile);
    return reads;
  }
};

void printReads(const char* what, const Reads& before, const Reads& after) {
  std::printf("  %s: %.2f MB from the disk, %.2f MB by read calls; mapped in now %.2f MB:%s\n", what,
              static_cast<double>(after.disk - before.disk) / 1e6,
              static_cast<double>(after.calls - before.calls) / 1e6, static_cast<double>(after.mapped) / 1e6,
              after.byFile.c_str());
}

void measure(const std::filesystem::path& dir, std::uint64_t records) {
  if (!writeRecording(dir, records)) return;
  dropCached(dir);
  const Reads start = Reads::now(dir);
  auto opened = Recording::open(dir);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return;
  }
  Recording& recording = *opened.value();
  const auto range = recording.timeRange(0);
  const Reads surveyed = Reads::now(dir);
  const auto buckets = recording.envelope(SignalRef(0, 0), range->first, range->second + 1, kColumns);
  const Reads drawn = Reads::now(dir);
  if (!buckets) {
    std::fprintf(stderr, "envelope: %s\n", buckets.error().text().c_str());
    return;
  }
  std::printf("%.1f MB recording of %llu records, an envelope of %zu columns over all of it: %.2f MB from the "
              "disk\n",
              static_cast<double>(folderBytes(dir)) / 1e6,
              static_cast<unsigned long long>(recording.recordCount(0)), kColumns,
              static_cast<double>(drawn.disk - start.disk) / 1e6);
  printReads("open and time range (the group's survey)", start, surveyed);
  printReads("the envelope after it", surveyed, drawn);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    const std::string option = argc > 1 ? argv[1] : "";
    std::printf("usage: %s FOLDER [RECORDS...]\n"
                "Writes recordings of RECORDS records of %u bytes each (default 4, 16 and 64 million) into\n"
                "FOLDER, prints what opening each and its first envelope read, and removes them.\n",
                argv[0], kRecordSize);
    return option == "--help" || option == "-h" ? 0 : 2;
  }
  const std::filesystem::path base = argv[1];
  std::vector<std::uint64_t> lengths;
  for (int i = 2; i < argc; ++i) lengths.push_back(std::stoull(argv[i]));
  if (lengths.empty()) lengths = {4000000, 16000000, 64000000};
  for (const std::uint64_t records : lengths) {
    const std::filesystem::path dir = base / ("q7-bench-envelope-reads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    measure(dir, records);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
