// Small result type of the backend's pure helpers: a value or a Failure (an HTTP status, an
// envelope code and a text). Handlers turn a Failure into the thrown http::ApiError with
// http::api_error(), the one conversion.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veyra {

struct Failure {
  int status = 400;      // HTTP status that fits the error
  int code = 40000;      // envelope code
  std::string message;   // user-readable text
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Failure e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const Failure& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

}  // namespace veyra
