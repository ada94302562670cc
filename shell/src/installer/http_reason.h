#pragma once
// The standard reason phrase of an HTTP status code, for messages about failed downloads.
#include <string_view>

namespace orvane {

// Empty for codes without a registered phrase.
std::string_view httpReasonPhrase(long status);

}  // namespace orvane
