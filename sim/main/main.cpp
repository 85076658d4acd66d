/*
 * Hands the command line to simMain and returns its result as the exit status.
 */
#include "sim/SimMain.h"

int main(int argc, char** argv) { return q7::sim::simMain(argc, argv); }
