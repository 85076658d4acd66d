#include "platform/Result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace q7 {
namespace {

TEST(ErrorText, UsesMessageOrCodeName) {
  EXPECT_EQ((Error{ErrorCode::timeout, ""}.text()), "timeout");
  EXPECT_EQ((Error{static_cast<ErrorCode>(11), ""}.text()), "unknown error");
  EXPECT_EQ((Error{static_cast<ErrorCode>(200), ""}.text()), "unknown error");
  EXPECT_EQ((Error{ErrorCode::timeout, "XCP on UDP: no answer"}.text()), "XCP on UDP: no answer");
  const char* names[] = {"invalid argument", "not found", "permission denied", "I/O error",
                         "timeout", "would block", "not open", "already open",
                         "unsupported", "protocol error", "closed"};
  for (int code = 0; code <= 10; ++code)
    EXPECT_EQ(errorCodeName(static_cast<ErrorCode>(code)), names[code]);
}

TEST(ErrorText, DefaultsOfAnError) {
  const Error error{ErrorCode::ioError, "x"};
  EXPECT_EQ(error.osError, 0);
  EXPECT_EQ(error.nativeCode, -1);
}

TEST(ErrnoMapping, TableAndFallback) {
  const std::pair<int, ErrorCode> cases[] = {
      {EPERM, ErrorCode::permissionDenied}, {EACCES, ErrorCode::permissionDenied},
      {ENOENT, ErrorCode::notFound},        {ENXIO, ErrorCode::notFound},
      {ENODEV, ErrorCode::notFound},        {EAGAIN, ErrorCode::wouldBlock},
      {ENOBUFS, ErrorCode::wouldBlock},     {EINVAL, ErrorCode::invalidArgument},
      {ERANGE, ErrorCode::invalidArgument}, {EOPNOTSUPP, ErrorCode::unsupported},
      {ETIMEDOUT, ErrorCode::timeout},      {EIO, ErrorCode::ioError},
      {EBADF, ErrorCode::ioError}};
  for (auto [errnum, code] : cases) EXPECT_EQ(errorCodeFromErrno(errnum), code) << errnum;
}

TEST(ErrnoMapping, ErrnoErrorKeepsNumber) {
  const Error error = errnoError(ErrorCode::notFound, ENOENT, "cannot open x");
  EXPECT_EQ(error.message, "cannot open x: No such file or directory");
  EXPECT_EQ(error.osError, ENOENT);
  EXPECT_EQ(error.nativeCode, -1);
}

TEST(ResultAccess, ValueAndErrorAlternatives) {
  Result<std::string> good(std::string("abc"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "abc");
  std::string moved = std::move(good).value();
  EXPECT_EQ(moved, "abc");

  Result<int> bad(Error{ErrorCode::notOpen, ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::notOpen);

  Result<void> done;
  EXPECT_TRUE(done.ok());
}

using ResultDeathTest = ::testing::Test;

TEST_F(ResultDeathTest, ValueOfFailedResultReportsAndAborts) {
  EXPECT_DEATH(
      {
        Result<int> bad(Error{ErrorCode::ioError, "disk gone"});
        (void)bad.value();
      },
      "^q7: accessed value of failed Result: disk gone\n");
  EXPECT_DEATH(
      {
        Result<void> bad(Error{ErrorCode::notOpen, ""});
        bad.value();
      },
      "q7: accessed value of failed Result: not open\n");
}

TEST_F(ResultDeathTest, ErrorOfSuccessfulResultReportsAndAborts) {
  EXPECT_DEATH(
      {
        Result<void> good;
        (void)good.error();
      },
      "^q7: accessed error of successful Result\n");
}

} // namespace
} // namespace q7
