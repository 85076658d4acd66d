#include "tools/orvane-cli/ClientMain.h"

int main(int argc, char** argv) { return q7::tools::clientMain(argc, argv); }
