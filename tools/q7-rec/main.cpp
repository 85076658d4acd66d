/*
 * Passes the command line unchanged to recordingInspectorMain, whose result becomes the exit
 * status.
 */
#include "tools/q7-rec/RecordingInspector.h"

int main(int argc, char** argv) { return q7::tools::recordingInspectorMain(argc, argv); }
