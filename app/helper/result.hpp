// app/helper/result.hpp: the value-or-error type that expected failures travel in.
// A small stand-in for std::expected (not in g++ 12): bad input, a row not found, a webhook answering 500
// are values, not exceptions. Whoever decides to carry on logs the error, once.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zelvora::helper {

struct Error {
  std::string code;  // stable machine-readable tag, e.g. "not_found", "timeout"
  std::string text;  // human-readable; never carries a secret
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit on purpose, like std::expected
  Result(Error error) : data_(std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

// Result<void>: success carries nothing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Error MakeError(std::string code, std::string text) {
  return Error{std::move(code), std::move(text)};
}

}  // namespace zelvora::helper
