#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests start threads; forking for a death test must re-execute the program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
