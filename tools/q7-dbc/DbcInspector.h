#pragma once

namespace q7::tools {

// q7-dbc FILE [--list] [--decode FILE|-]: a summary or a listing of a DBC
// file, or the frames of a candump text decoded with it. Returns the exit code.
int dbcInspectorMain(int argc, char** argv);

} // namespace q7::tools
