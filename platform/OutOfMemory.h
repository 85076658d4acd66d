#pragma once

namespace q7::platform {

// Runs a program's own main. An allocation that fails on the way (a huge
// input, a small address-space limit) ends the program with "out of memory"
// on standard error and exit status 1, not with an abort.
int mainReportingOutOfMemory(int (*programMain)(int, char**), int argc, char** argv);

} // namespace q7::platform
