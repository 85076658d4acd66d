#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace q7::storage::test {

// Collects the process logger's lines while it lives.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines that contain the text.
  std::size_t count(const std::string& text) const;

private:
  std::shared_ptr<std::ostringstream> stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

} // namespace q7::storage::test
