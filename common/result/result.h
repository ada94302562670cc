#pragma once
// What a fallible operation gives back: its value, or the text of why it failed. Failure texts
// reach users and the page as they are, so they are written for them. Shared by the shell and the
// speech backend, whose common path look-ups return it.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// Why an operation failed; converts to a Result of any type.
struct Failure {
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  template <typename U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; asking a failure for it throws std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure's text; empty for a success.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(state_);
  }
  // The failure, to hand on as the failure of a Result of another type.
  Failure failure() const { return {error()}; }

 private:
  std::variant<T, std::string> state_;
};

// An operation that gives back nothing but may fail; `return {};` is its success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Failure failure() const { return {error_}; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace orvane
