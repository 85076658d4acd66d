#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace q7 {

// The closed set of failure classes; stored in one byte.
enum class ErrorCode : std::uint8_t {
  invalidArgument = 0,
  notFound = 1,
  permissionDenied = 2,
  ioError = 3,
  timeout = 4,
  wouldBlock = 5,
  notOpen = 6,
  alreadyOpen = 7,
  unsupported = 8,
  protocolError = 9,
  closed = 10,
};

// "invalid argument", ...; any value outside the enumeration is "unknown error".
std::string_view errorCodeName(ErrorCode code);

struct Error {
  ErrorCode code = ErrorCode::invalidArgument;
  std::string message;      // complete English text, context first; may be empty
  std::int32_t osError = 0; // errno of the failed call, 0 when none
  std::int32_t nativeCode = -1; // PCAN status word, XCP error code; -1 when none
  // Set where the owner's stop ended a wait on a peer that kept saying it was
  // still at work: the peer was there, but never finished. Callers decide on
  // this, never on the message's words.
  bool stoppedWhilePending = false;

  // The message, or the code's name when the message is empty.
  std::string text() const;
};

// The error of input that is not as it must be, with no system error behind it.
Error invalidArgument(std::string message);

ErrorCode errorCodeFromErrno(int errnum);
// context + ": " + the system's text for errnum (platform::errnoText), with
// osError = errnum.
Error errnoError(ErrorCode code, int errnum, std::string_view context);

// The error with context + ": " in front of its text (its code's name when the
// message is empty). Code, osError, nativeCode and stoppedWhilePending stay as
// they were, so a caller further up can still tell a timeout or an XCP error
// code apart.
Error withContext(std::string_view context, Error error);

namespace detail {
[[noreturn]] void failedValueAccess(const Error& error);
[[noreturn]] void failedErrorAccess();
} // namespace detail

// Either a value or an Error. Reading the wrong alternative is a programming
// error: it reports on standard error and aborts.
template <class T>
class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    checkValue();
    return std::get<0>(state_);
  }
  const T& value() const& {
    checkValue();
    return std::get<0>(state_);
  }
  T&& value() && {
    checkValue();
    return std::get<0>(std::move(state_));
  }
  const Error& error() const {
    if (state_.index() == 0) detail::failedErrorAccess();
    return std::get<1>(state_);
  }

private:
  void checkValue() const {
    if (state_.index() == 1) detail::failedValueAccess(std::get<1>(state_));
  }
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  void value() const {
    if (state_.index() == 1) detail::failedValueAccess(std::get<1>(state_));
    (void)std::get<0>(state_);
  }
  const Error& error() const {
    if (state_.index() == 0) detail::failedErrorAccess();
    return std::get<1>(state_);
  }

private:
  std::variant<std::monostate, Error> state_;
};

} // namespace q7
