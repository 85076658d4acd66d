#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace q7::storage {

// The files of group n in a recording directory: "g%04u.rec", "g%04u.tix" and
// "g%04u_L%u.pyr". Only the path is formed; the file system is not touched.
std::filesystem::path recordFilePath(const std::filesystem::path& dir, std::uint16_t group);
std::filesystem::path indexFilePath(const std::filesystem::path& dir, std::uint16_t group);
std::filesystem::path pyramidFilePath(const std::filesystem::path& dir, std::uint16_t group,
                                      std::uint32_t level);

// The group's block sums, "g%04u.sum".
std::filesystem::path sumFilePath(const std::filesystem::path& dir, std::uint16_t group);
// The block sums of its time index, "g%04u.tsum", in the same format.
std::filesystem::path indexSumFilePath(const std::filesystem::path& dir, std::uint16_t group);

// Whether a file name is one of the group file names above (any group, any
// level): the files a recording writer may own in its directory.
bool isGroupFileName(const std::string& name);

// Whether a directory holds a recording's description ("meta.json"),
// whatever the directory's name.
bool holdsRecording(const std::filesystem::path& dir);

} // namespace q7::storage
