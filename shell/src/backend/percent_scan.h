#pragma once
// Finds the percentage that text progress bars print right before "%|".
#include <optional>
#include <string_view>

namespace orvane {

// The last candidate in the window: for each "%|", the run of ASCII digits right before it
// (reaching back to the window's start at most); runs that are empty, do not fit 32 bits
// unsigned, or exceed 100 are skipped.
std::optional<int> lastPercentIn(std::string_view window);

}  // namespace orvane
