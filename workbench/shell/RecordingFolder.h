#pragma once
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace q7::gui {

// "%Y%m%d-%H%M%S" of the local time: the stem of a new recording's folder.
std::string recordingStamp(std::time_t when);

// parent/STAMP.rec, or STAMP-2.rec, STAMP-3.rec ... when a recording of that
// name, as a folder or packed, is already there: two measurements started
// within one second must not share a folder, and a packed one is never replaced.
std::filesystem::path freeRecordingDir(const std::filesystem::path& parent, const std::string& stamp);

// Whether the two paths name one folder, however they are written
// (relative, with "." or a trailing separator, through a link).
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// " (1.5 MB)": a packed recording's size in decimal units for the log.
std::string packedSizeText(std::uintmax_t size);

} // namespace q7::gui
