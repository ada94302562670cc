#pragma once
// Text progress bars as tqdm draws them ("Transcribing:  42%|####      |"); the shell reads the
// number right before "%|" from the backend's standard error.
#include <string>
#include <string_view>

namespace orvane::backend {

std::string progressBar(int percent, std::string_view label = "Transcribing");

}  // namespace orvane::backend
