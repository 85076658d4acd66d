#pragma once
// The scopes' reads of the viewed recording, on a thread of their own: a
// frame posts what a scope shows and draws what has come, so that it never
// waits for the disk. The envelope of each request is read in slices of a
// few columns, left to right, and what has been read is handed out after
// each slice: a slow disk fills the picture as it goes, and a newer request
// of the same scope (a pan, a zoom) or the end of the fetcher stops an older
// one after the slice it is reading.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "workbench/displays/DisplayState.h"

namespace q7::storage {
class Recording;
} // namespace q7::storage

namespace q7::gui {

struct SeriesRequest {
  std::uint32_t display = 0; // DisplayConfig::id
  // Kept alive by the request, so that the view may open another meanwhile.
  std::shared_ptr<storage::Recording> recording;
  std::vector<std::string> names;
  std::int64_t fromNs = 0; // host time, [fromNs, toNs)
  std::int64_t toNs = 0;
  std::uint32_t columns = 0;
};

// What has been read of a scope's newest request: every signal found, with
// the columns read so far.
struct SeriesAnswer {
  std::uint64_t serial = 0;
  bool complete = false;
  std::map<std::string, PlotSeries> series;
};

class SeriesFetcher {
public:
  // Columns read at once: the longest a newer request, or the end, waits.
  static constexpr std::uint32_t kSliceColumns = 16;

  SeriesFetcher() = default;
  ~SeriesFetcher();
  SeriesFetcher(const SeriesFetcher&) = delete;
  SeriesFetcher& operator=(const SeriesFetcher&) = delete;

  // Replaces what the scope asked for before; returns the request's serial.
  std::uint64_t post(SeriesRequest request);
  // The newest answer of the scope's newest request not taken yet.
  std::optional<SeriesAnswer> take(std::uint32_t display);
  // Waits until the scope's newest request is answered whole (test runs,
  // whose pictures and checks are those of the data a frame asked for).
  void awaitComplete(std::uint32_t display);
  // A request is being read or waits to be.
  bool busy() const;
  // True once after answers arrived since the last call: a frame is due to
  // draw them.
  bool answersArrived();
  // Stops the reads after the slice in hand and ends the thread; posts
  // after it are dropped.
  void stop();

private:
  struct Slot {
    std::uint64_t serial = 0; // of the newest request
    std::optional<SeriesRequest> pending;
    std::optional<SeriesAnswer> answer; // not taken yet
    bool reading = false;
  };

  void run();
  void read(std::uint32_t display, std::uint64_t serial, const SeriesRequest& request);
  bool current(std::uint32_t display, std::uint64_t serial);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, Slot> slots_;
  std::uint64_t nextSerial_ = 1;
  bool arrived_ = false;
  std::uint32_t lastRead_ = 0; // the display whose request was read last
  bool stopping_ = false;
  std::thread thread_; // started by the first post
};

} // namespace q7::gui
