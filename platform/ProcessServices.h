#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace q7::platform {

// Raises the soft limit of open files to 8192 (or the hard limit when lower),
// once per process; logs "open file limit raised to N" when it changed.
void raiseOpenFileLimit();

// Ignores SIGPIPE and SIGXFSZ, so that a closed output or a file-size limit
// shows as a failed write the program reports, never as a silent death.
void ignoreOutputSignals();

// Broken-down local time; all fields zero when the conversion fails.
std::tm localTime(std::int64_t secondsSinceEpoch);

int setEnv(const char* name, const char* value);

// Size of the file, empty when it cannot be read.
std::optional<std::uint64_t> fileSize(const std::filesystem::path& path);

// fflush and fsync; false when either fails.
bool flushToDisk(std::FILE* file);

std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// $APPDATA when set and not empty, else an empty path.
std::filesystem::path appDataDir();

// The per-user configuration folder: $APPDATA, else $XDG_CONFIG_HOME, else
// $HOME/.config, else the current directory (each only when set and not empty).
std::filesystem::path userConfigDir();

std::filesystem::path executablePath();

// The path as UTF-8 text, as it meets JSON and the C runtime, and a UTF-8
// text as a path. A path's bytes are its text here: bytes that are not UTF-8
// pass unchanged both ways.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(const std::string& text);

} // namespace q7::platform
