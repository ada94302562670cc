#include "config/pocketsphinx_model.h"

namespace orvane::backend {
namespace fs = std::filesystem;

fs::path defaultPocketSphinxModelDir() {
#ifdef _WIN32
  return {};
#else
  return "/usr/share/pocketsphinx/model/en-us";
#endif
}

PocketSphinxModel pocketSphinxModelIn(const fs::path& dir) {
  return {dir / "en-us", dir / "en-us.lm.bin", dir / "cmudict-en-us.dict"};
}

std::string pocketSphinxModelProblem(const fs::path& dir) {
  if (dir.empty()) return "No model folder is set for the built-in engine (\"pocketsphinx.model_dir\").";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return "The built-in engine's model folder " + dir.string() + " does not exist.";
  const PocketSphinxModel model = pocketSphinxModelIn(dir);
  std::string missing;
  for (const fs::path& file : {model.acoustic / "mdef", model.acoustic / "means", model.acoustic / "variances",
                               model.acoustic / "transition_matrices", model.acoustic / "feat.params",
                               model.languageModel, model.dictionary}) {
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0)
      missing += (missing.empty() ? "" : ", ") + fs::relative(file, dir, ec).string();
  }
  if (missing.empty()) return {};
  return "The built-in engine's model folder " + dir.string() + " lacks " + missing +
         " (Debian's package pocketsphinx-en-us provides them).";
}

}  // namespace orvane::backend
