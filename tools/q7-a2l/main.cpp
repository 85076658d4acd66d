/*
 * Starts the inspector through the platform's out-of-memory wrapper, whose result is the exit
 * code.
 */
#include "tools/q7-a2l/A2lInspector.h"
#include "platform/OutOfMemory.h"

int main(int argc, char** argv) {
  return q7::platform::mainReportingOutOfMemory(&q7::tools::a2lInspectorMain, argc, argv);
}
