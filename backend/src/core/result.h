// Small result type: a value or an error, used at module boundaries.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veyra {

struct Error {
  int status = 400;      // HTTP status that fits the error
  int code = 40000;      // envelope code
  std::string message;   // user-readable text
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace veyra
