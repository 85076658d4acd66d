#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/Recording.h"

namespace q7::session::test {

// One frame as q7-dbc --decode prints it: the message name and the physical
// value of every signal the frame carries.
struct DecodedFrame {
  std::string message;
  std::map<std::string, double> values;
};

// Runs the real q7-dbc on candump text (a bus tap) and parses its output.
std::vector<DecodedFrame> decodeWithQ7Dbc(const std::filesystem::path& dbc, const std::filesystem::path& candump);

// The recorded group "message" (or "message[mN]") of the source `ecu` must
// hold at least minRecords records whose signal values equal, in order, those
// of consecutive decoded frames that carry the group's signals.
::testing::AssertionResult groupMatchesDecode(storage::Recording& recording, const std::string& ecu,
                                              const std::string& groupName,
                                              const std::vector<DecodedFrame>& decoded, std::size_t minRecords);

} // namespace q7::session::test
