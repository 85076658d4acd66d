/*
 * Runs clientMain through mainReportingOutOfMemory, whose result becomes the exit status.
 */
#include "tools/orvane-cli/ClientMain.h"
#include "platform/OutOfMemory.h"

int main(int argc, char** argv) {
  return q7::platform::mainReportingOutOfMemory(&q7::tools::clientMain, argc, argv);
}
