#pragma once

namespace q7::tools {

// q7-rec DIR|FILE [-s NAME] [-c N] [--samples N] [--pack] [--keep]: an
// overview of a recording, a min/max overview or the first samples of one
// signal, or packing a recording directory. Returns the exit code.
int recordingInspectorMain(int argc, char** argv);

} // namespace q7::tools
