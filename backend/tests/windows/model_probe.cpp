// Fetches a model the way the backend does, for the Windows tests under Wine (WinHTTP and CNG):
//   model_probe <hub url> <repo> <model folder> <file>...
// Prints one JSON line: the model's folder or the error, and the last progress reported.
#include <nlohmann/json.hpp>
#include <string>

#include "models/model_fetch.h"
#include "platform/environment.h"
#include "platform/standard_streams.h"
#include "platform/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  using namespace orvane::backend;
  prepareStandardStreams();
  if (argc < 4) {
    writeStandard(StandardStream::Error, "usage: model_probe <hub url> <repo> <model folder> <file>...\n");
    return 2;
  }
  models::ModelRequest request;
  request.hubUrl = narrow(argv[1]);
  request.repo = narrow(argv[2]);
  request.root = pathFromUtf8(narrow(argv[3]));
  for (int i = 4; i < argc; ++i) request.files.push_back(narrow(argv[i]));
  std::uint64_t done = 0, total = 0;
  auto got = models::fetchModel(request, [&](std::uint64_t d, std::uint64_t t) {
    done = d;
    total = t;
  });
  nlohmann::json result = {{"done", done}, {"total", total}};
  if (got) result["folder"] = utf8Of(got.value());
  else result["error"] = got.error();
  writeStandard(StandardStream::Output, result.dump() + "\n");
  return 0;
}
