/*
 * Adds a sink of its own to the process logger and takes it off again at the end of its life;
 * lines and count read the text gathered in between.
 */
#include "storage/tests/LogCapture.h"

#include "platform/Logger.h"

#include <algorithm>

namespace q7::storage::test {

LogCapture::LogCapture()
    : stream_(std::make_shared<std::ostringstream>()),
      sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_, true)) {
  // The message alone, without time or level, so tests can compare whole lines.
  sink_->set_pattern("%v");
  logger()->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = logger()->sinks();
  // Takes out this capture's sink alone; the others stay.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> result;
  std::istringstream in(stream_->str());
  // A message with a newline in it counts as several lines.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::size_t LogCapture::count(const std::string& text) const {
  const auto all = lines();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

} // namespace q7::storage::test
