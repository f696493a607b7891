// Errors as values: every fallible operation of the platform layer and of the client returns a
// Result. Nothing is thrown across the event loop.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace platform {

enum class ErrorKind {
  failed,         // the operation ran and did not succeed
  invalid_input,  // the caller's input is malformed
  not_found,      // the thing asked for does not exist
  denied,         // the caller may not do this
  unsupported,    // this backend or machine cannot do it
  not_ready,      // asked too early or too late (no loop yet, loop ended)
  io,             // a system call failed; the message holds errno's text
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string message;
};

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
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(data_);
  }

 private:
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
    assert(!ok_);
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
