#pragma once

#include <string>
#include <utility>
#include <variant>

namespace support {

// Every failure in this system is one human-readable message text, so a result
// is either a value or that text.
template <typename T>
class Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(std::string message) { return Result(Failure{std::move(message)}); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }

private:
  struct Failure {
    std::string message;
  };
  explicit Result(Failure f) : state_(std::in_place_index<1>, std::move(f)) {}
  std::variant<T, Failure> state_;
};

// A result without a value: success, or a message.
struct Unit {};
using Status = Result<Unit>;

inline Status ok_status() { return Status(Unit{}); }

// Lets `return fail("...")` convert to any Result<T>.
struct Fail {
  std::string message;
  template <typename T>
  operator Result<T>() && {
    return Result<T>::failure(std::move(message));
  }
};
inline Fail fail(std::string message) { return Fail{std::move(message)}; }

}  // namespace support
