#pragma once
// Where the built-in engine's US-English model lives, and whether its files are there. Free of
// the recogniser library, so the settings can decide on the engine without loading it.
#include <filesystem>
#include <string>

namespace orvane::backend {

// The folder Debian's pocketsphinx-en-us fills; empty where there is no usual place.
std::filesystem::path defaultPocketSphinxModelDir();

struct PocketSphinxModel {
  std::filesystem::path acoustic, languageModel, dictionary;
};

// The model's three parts inside `dir`: the acoustic model folder `en-us/`, the language model
// `en-us.lm.bin` and the dictionary `cmudict-en-us.dict`.
PocketSphinxModel pocketSphinxModelIn(const std::filesystem::path& dir);

// Empty when every file the recogniser reads is present and not empty; else what is missing.
std::string pocketSphinxModelProblem(const std::filesystem::path& dir);

}  // namespace orvane::backend
