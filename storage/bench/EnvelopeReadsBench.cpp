// What the first envelope of a long recording reads, for recordings of
// several lengths: the pages of the recording's files that the process has
// mapped in after opening it and drawing one picture, and the bytes it read
// through read calls. The first picture should read what its columns need,
// whatever the recording's length. The recordings go to FOLDER and are
// removed after.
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

// Bytes this process read through read calls so far ("rchar").
std::uint64_t bytesReadByCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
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

void measure(const std::filesystem::path& dir, std::uint64_t records) {
  if (!writeRecording(dir, records)) return;
  const std::uint64_t callsBefore = bytesReadByCalls();
  auto opened = Recording::open(dir);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return;
  }
  Recording& recording = *opened.value();
  const auto range = recording.timeRange(0);
  const auto buckets = recording.envelope(SignalRef(0, 0), range->first, range->second + 1, kColumns);
  const std::uint64_t calls = bytesReadByCalls() - callsBefore;
  std::string byFile;
  const std::uint64_t mapped = mappedInBytes(dir, byFile);
  if (!buckets) {
    std::fprintf(stderr, "envelope: %s\n", buckets.error().text().c_str());
    return;
  }
  const std::uint64_t held = recording.recordCount(0);
  std::printf("%8.1f MB recording, %llu records: first envelope of %zu columns read %.2f MB "
              "(%.2f MB mapped in, %.2f MB by read calls)\n  mapped in:%s\n",
              static_cast<double>(folderBytes(dir)) / 1e6, static_cast<unsigned long long>(held), kColumns,
              static_cast<double>(mapped + calls) / 1e6, static_cast<double>(mapped) / 1e6,
              static_cast<double>(calls) / 1e6, byFile.c_str());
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
