/*
 * Turns errno values and failure codes into the Error that a Result carries, and words them for
 * people. errnoError and invalidArgument build errors, and withContext prefixes them on the way up
 * while the code and numbers stay as they were. The functions in detail end the process when a
 * Result is read for the alternative it does not hold.
 */
#include "platform/Result.h"

#include "platform/ErrnoText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace q7 {

std::string_view errorCodeName(ErrorCode code) {
  switch (code) {
  case ErrorCode::invalidArgument: return "invalid argument";
  case ErrorCode::notFound: return "not found";
  case ErrorCode::permissionDenied: return "permission denied";
  case ErrorCode::ioError: return "I/O error";
  case ErrorCode::timeout: return "timeout";
  case ErrorCode::wouldBlock: return "would block";
  case ErrorCode::notOpen: return "not open";
  case ErrorCode::alreadyOpen: return "already open";
  case ErrorCode::unsupported: return "unsupported";
  case ErrorCode::protocolError: return "protocol error";
  case ErrorCode::closed: return "closed";
  }
  // With no default label above, the compiler can warn about an enumerator that lacks a case.
  return "unknown error";
}

std::string Error::text() const {
  return message.empty() ? std::string(errorCodeName(code)) : message;
}

// Values not listed become ioError, so the exact cause survives only if the caller also stores
// errnum, as errnoError does.
ErrorCode errorCodeFromErrno(int errnum) {
  switch (errnum) {
  case EPERM:
  case EACCES: return ErrorCode::permissionDenied;
  case ENOENT:
  case ENXIO:
  case ENODEV: return ErrorCode::notFound;
  case EAGAIN:
  case ENOBUFS: return ErrorCode::wouldBlock;
  case EINVAL:
  case ERANGE: return ErrorCode::invalidArgument;
  case EOPNOTSUPP: return ErrorCode::unsupported;
  case ETIMEDOUT: return ErrorCode::timeout;
  default: return ErrorCode::ioError;
  }
}

Error errnoError(ErrorCode code, int errnum, std::string_view context) {
  Error error{code, std::string(context) + ": " + platform::errnoText(errnum)};
  error.osError = errnum;
  return error;
}

Error invalidArgument(std::string message) { return Error{ErrorCode::invalidArgument, std::move(message)}; }

Error withContext(std::string_view context, Error error) {
  // Taken before message is overwritten, because text() falls back to the code's name: context
  // "open" on a timeout error without message gives "open: timeout".
  std::string text = error.text();
  error.message.reserve(context.size() + 2 + text.size());
  error.message.assign(context);
  error.message += ": ";
  error.message += text;
  return error;
}

namespace detail {

void failedValueAccess(const Error& error) {
  std::fprintf(stderr, "q7: accessed value of failed Result: %s\n", error.text().c_str());
  std::abort();
}

void failedErrorAccess() {
  std::fprintf(stderr, "q7: accessed error of successful Result\n");
  std::abort();
}

} // namespace detail
} // namespace q7
