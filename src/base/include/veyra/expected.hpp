// Errors as values at module boundaries: a value or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace veyra {

// Carries only a message text. Expected<void> default-constructs one with an empty message for its
// success state.
struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Expected {
 public:
  // These implicit constructors let a function return either a T or an Error directly. Variant
  // index 0 holds the value and index 1 the error.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // These accessors throw std::bad_variant_access when the object holds an error, so check
  // has_value() first. The rvalue overload moves the value out.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Throws in the same way when the object holds a value.
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  // Success is the default. Only the Error constructor clears it.
  bool ok_ = true;
};

using Status = Expected<void>;

}  // namespace veyra
