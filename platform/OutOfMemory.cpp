/*
 * Wraps the program's main in one handler for std::bad_alloc; a normal return passes its status
 * through and other exceptions go on.
 */
#include "platform/OutOfMemory.h"

#include <cstdio>
#include <new>

namespace q7::platform {

int mainReportingOutOfMemory(int (*programMain)(int, char**), int argc, char** argv) {
  try {
    return programMain(argc, argv);
  } catch (const std::bad_alloc&) {
    // Writing the text allocates nothing.
    std::fflush(stdout);
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}

} // namespace q7::platform
