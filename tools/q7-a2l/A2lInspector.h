#pragma once

namespace q7::tools {

// q7-a2l FILE [-f NAME]... [-w]: the version, project and module summaries of
// an A2L file, the objects named with -f, and the reader's warnings (the first
// 10, all with -w). Returns the exit code.
int a2lInspectorMain(int argc, char** argv);

} // namespace q7::tools
