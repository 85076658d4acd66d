/*
 * Passes the command line to studioMain and returns its exit code.
 */
#include "studio/StudioMain.h"

int main(int argc, char** argv) { return q7::studio::studioMain(argc, argv); }
