#pragma once
// What every native command answers: a JSON result, or an error text for the page.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace orvane {

struct Outcome {
  nlohmann::json value;              // the result when error is empty
  std::optional<std::string> error;  // the command's error text

  static Outcome ok(nlohmann::json v = nullptr) { return {std::move(v), std::nullopt}; }
  static Outcome fail(std::string text) { return {nullptr, std::move(text)}; }
  bool failed() const { return error.has_value(); }
};

}  // namespace orvane
