#include "tools/q7-dbc/DbcInspector.h"

int main(int argc, char** argv) { return q7::tools::dbcInspectorMain(argc, argv); }
