// Errors as values: every fallible operation of the platform layer and of the client returns a
// Result. Nothing is thrown across the event loop.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "platform/fatal.h"

namespace platform {

enum class ErrorKind {
  failed,          // the operation ran and did not succeed
  invalid_input,   // the caller's input is malformed
  not_found,       // the thing asked for does not exist
  denied,          // the caller may not do this
  unsupported,     // this backend or machine cannot do it
  not_ready,       // asked too early or too late (no loop yet, loop ended)
  io,              // a system call failed; the message holds errno's text
  already_exists,  // a create-new found something at the path
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;
};

namespace detail {
// Reading the value of a failed result, or the error of a successful one, is a fault of the
// caller. The check stays in every build type: without it a release build would turn the fault
// into an uncaught exception (or a made-up error) far from where it happened.
[[noreturn]] inline void misused_result(std::string_view what, std::string_view message) {
  fatal_report(std::string(what) + std::string(message));
}
}  // namespace detail

inline Error make_error(ErrorKind kind, std::string message) {
  return Error{kind, std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error)
      : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_value();
    return *std::get_if<0>(&data_);
  }
  const T& value() const& {
    check_value();
    return *std::get_if<0>(&data_);
  }
  T&& value() && {
    check_value();
    return std::move(*std::get_if<0>(&data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    if (ok()) detail::misused_result("Result::error() on a success", "");
    return *std::get_if<1>(&data_);
  }

 private:
  void check_value() const {
    if (!ok())
      detail::misused_result("Result::value() on an error: ", std::get_if<1>(&data_)->message);
  }

  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error)
      : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    if (ok_) detail::misused_result("Result::error() on a success", "");
    return error_;
  }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> success() {
  return {};
}

}  // namespace platform
