#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "workbench/project/Project.h"

namespace q7::gui::test {

// A project that uses every field: ECUs on UDP and CAN with A2L files in
// folder, a bus with a bit rate, two coloured pages, one display per kind.
Project fullProject(const std::filesystem::path& folder);

// Gtest expectations, field by field (configurations by their JSON text).
void expectSameProject(const Project& expected, const Project& actual);

// Python's json.dumps(indent=2, sort_keys=True, ensure_ascii=False) of each
// file, with a final line feed, must give the file's bytes. Returns "" when
// it does, else what Python reported.
std::string pythonRedumpDifferences(const std::vector<std::filesystem::path>& files);

} // namespace q7::gui::test
