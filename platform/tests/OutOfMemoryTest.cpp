#include "platform/OutOfMemory.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace q7::platform {
namespace {

int returnsSeven(int, char**) { return 7; }
int runsOutOfMemory(int, char**) { throw std::bad_alloc(); }
// This type derives from std::bad_alloc, so one handler for the base class covers both.
int asksForAnImpossibleArray(int, char**) { throw std::bad_array_new_length(); }
int failsOtherwise(int, char**) { throw std::runtime_error("not memory"); }

TEST(OutOfMemory, FailedAllocationsEndWithTheMessageAndStatusOne) {
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(mainReportingOutOfMemory(&returnsSeven, 1, argv), 7);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mainReportingOutOfMemory(&runsOutOfMemory, 1, argv), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "out of memory\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mainReportingOutOfMemory(&asksForAnImpossibleArray, 1, argv), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "out of memory\n");

  // Other exceptions are not its business.
  EXPECT_THROW(mainReportingOutOfMemory(&failsOtherwise, 1, argv), std::runtime_error);
}

} // namespace
} // namespace q7::platform
