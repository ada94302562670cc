#pragma once
// Text progress bars as tqdm draws them ("Transcribing:  42%|####      |"); the shell reads the
// number right before "%|" from the backend's standard error.
#include <string>

namespace orvane::backend {

std::string progressBar(int percent);

}  // namespace orvane::backend
