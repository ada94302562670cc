#pragma once
// Test support: a copy of the built-in engine's shipped model that a test may damage; the large
// language model is linked, not copied.
#include <filesystem>

#include "config/pocketsphinx_model.h"

namespace orvane::backend::testing {

inline std::filesystem::path copyOfShippedModel(const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::path from = defaultPocketSphinxModelDir();
  fs::create_directories(to);
  fs::copy(from / "en-us", to / "en-us", fs::copy_options::recursive);
  fs::copy_file(from / "cmudict-en-us.dict", to / "cmudict-en-us.dict");
  fs::create_symlink(from / "en-us.lm.bin", to / "en-us.lm.bin");
  return to;
}

}  // namespace orvane::backend::testing
