/*
 * Passes dbcInspectorMain and the arguments to mainReportingOutOfMemory, whose result is the exit
 * status.
 */
#include "tools/q7-dbc/DbcInspector.h"
#include "platform/OutOfMemory.h"

int main(int argc, char** argv) {
  return q7::platform::mainReportingOutOfMemory(&q7::tools::dbcInspectorMain, argc, argv);
}
