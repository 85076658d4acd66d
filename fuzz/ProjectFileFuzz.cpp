// The workbench's project file (.q7p): any text is refused with an error or
// read; a project read writes out as a file that reads back and writes out
// again byte for byte.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "fuzz/FuzzFolder.h"
#include "workbench/project/ProjectFile.h"

using namespace q7;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::FuzzFolder::write("input.q7p", data, size);
  auto project = gui::readProject(input);
  if (!project.ok()) {
    // Messages are ours and name the file.
    if (project.error().message.find("json.exception") != std::string::npos) std::abort();
    if (project.error().message.find(input.string()) == std::string::npos) std::abort();
    return 0;
  }
  const auto write = [](const std::filesystem::path& path, gui::Project& value) {
    return gui::writeProject(path, value);
  };
  fuzz::checkRoundTrip(std::move(project).value(), ".q7p", gui::readProject, write);
  return 0;
}
