/*
 * Checks the error and result types that the other code reports failures with. An Error carries a
 * code, a message, an errno and a native code; the tests follow these through the errno mapping,
 * through added context and into the printed text. A Result holds either a value or an Error, and
 * asking for the one it does not hold ends the process with a message. The death tests check that
 * message.
 */
#include "platform/Result.h"

#include "platform/ErrnoText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace q7 {
namespace {

// A message wins over the code; the code's name is used only when the message is empty. Values
// outside the enumeration must still give a text.
TEST(ErrorText, UsesMessageOrCodeName) {
  EXPECT_EQ((Error{ErrorCode::timeout, ""}.text()), "timeout");
  // 11 is the first value after the named codes 0 to 10.
  EXPECT_EQ((Error{static_cast<ErrorCode>(11), ""}.text()), "unknown error");
  EXPECT_EQ((Error{static_cast<ErrorCode>(200), ""}.text()), "unknown error");
  EXPECT_EQ((Error{ErrorCode::timeout, "XCP on UDP: no answer"}.text()), "XCP on UDP: no answer");
  // Listed in the numeric order of ErrorCode. A code inserted in the middle shifts the names after
  // it and makes this test fail.
  const char* names[] = {"invalid argument", "not found", "permission denied", "I/O error",
                         "timeout", "would block", "not open", "already open",
                         "unsupported", "protocol error", "closed"};
  for (int code = 0; code <= 10; ++code)
    EXPECT_EQ(errorCodeName(static_cast<ErrorCode>(code)), names[code]);
}

// An Error made from just a code and a message has these values in its other two fields.
TEST(ErrorText, DefaultsOfAnError) {
  const Error error{ErrorCode::ioError, "x"};
  EXPECT_EQ(error.osError, 0);
  EXPECT_EQ(error.nativeCode, -1);
}

TEST(ErrnoMapping, TableAndFallback) {
  // Several errnos share a code. ENOBUFS counts as wouldBlock like EAGAIN, so a caller can treat a
  // full queue as a reason to try again.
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
  // glibc's "Unknown error N" is worded as everywhere else in the toolset.
  EXPECT_EQ(errnoError(ErrorCode::ioError, 99999, "x").message, "x: error 99999");
}

TEST(ErrnoMapping, ErrnoTextWording) {
  EXPECT_EQ(platform::errnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(platform::errnoText(99999), "error 99999");
  // Negative numbers get the fallback wording too, with their sign.
  EXPECT_EQ(platform::errnoText(-5), "error -5");
}

TEST(ErrorContext, KeepsCodeOsErrorAndNativeCode) {
  Error cause{ErrorCode::timeout, "no answer"};
  cause.osError = ETIMEDOUT;
  // Any value other than the default -1 serves here; it shows that withContext copies the field.
  cause.nativeCode = 0x20;
  const Error error = withContext("CONNECT", cause);
  EXPECT_EQ(error.code, ErrorCode::timeout);
  EXPECT_EQ(error.message, "CONNECT: no answer");
  EXPECT_EQ(error.osError, ETIMEDOUT);
  EXPECT_EQ(error.nativeCode, 0x20);
  // An error without a message gets its code's name after the context.
  EXPECT_EQ(withContext("a", withContext("b", Error{ErrorCode::closed, ""})).message, "a: b: closed");
}

TEST(ResultAccess, ValueAndErrorAlternatives) {
  Result<std::string> good(std::string("abc"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "abc");
  // Calls value() on an rvalue, which lets the string be moved out.
  std::string moved = std::move(good).value();
  EXPECT_EQ(moved, "abc");

  Result<int> bad(Error{ErrorCode::notOpen, ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::notOpen);

  Result<void> done;
  EXPECT_TRUE(done.ok());
}

using ResultDeathTest = ::testing::Test;

// GoogleTest runs each statement in a child process and matches what it prints to stderr against
// the pattern. A leading ^ demands that nothing comes before the message. The second case has an
// empty message, so the code's name is printed instead.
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

// The opposite mistake: there is no Error to return, so the call has to abort as well.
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
