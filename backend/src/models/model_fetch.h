#pragma once
// Fetching a model repository from a Hugging Face-style hub into the model folder, checked file by
// file, so that a model once complete is used from disk without the network.
//
// Layout under `root`: <repo>/<commit>/<path> for the files, <repo>/<commit>.complete listing the
// checked files of that commit, <repo>/refs/<revision> naming the commit a revision was last
// found at. A file arrives as <path>.part, is resumed from there after a cut connection or a
// cancel, and is renamed only once its size and digest (the listing's LFS SHA-256, else its git
// blob SHA-1) are right; a file that fails the check is removed.
//
// Every failure comes back as one sentence for the user; nothing is thrown for a network, hub or
// disk problem. Typical use, with the shell's progress bars on standard error:
//
//   models::ModelRequest request;
//   request.hubUrl = settings.whisper.hubUrl;
//   request.repo = "onnx-community/whisper-base";
//   request.files = {"config.json", "onnx/encoder_model.onnx", ...};
//   request.root = models::modelRoot().value();
//   models::DownloadProgressText bars("Downloading whisper-base");
//   auto folder = models::fetchModel(request, [&](std::uint64_t done, std::uint64_t total) {
//     if (auto line = bars.line(done, total)) log(*line);
//   }, &cancelFlag);
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "result/result.h"

namespace orvane::backend::models {

struct ModelRequest {
  std::string hubUrl = kDefaultHubUrl;  // the `whisper.hub_url` setting
  std::string repo;                     // "owner/name", e.g. "onnx-community/whisper-base"
  std::string revision = "main";        // a branch, a tag or a commit id
  std::vector<std::string> files;       // repository paths wanted; empty: every file
  std::filesystem::path root;           // the model folder, usually modelRoot()
  // Ask the hub whether the revision moved even when a complete copy is on disk (that copy is
  // still used when the hub cannot be reached). Off: a complete copy is used without the network.
  bool refresh = false;
};

// Bytes of the wanted files on disk so far, of all of them; called often, from the fetching thread.
using FetchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The folder holding the wanted files (<root>/<repo>/<commit>), complete and checked. `cancel`,
// when given and set, ends the download soon after ("The model download was cancelled."); what
// arrived is kept for the next call to resume.
Result<std::filesystem::path> fetchModel(const ModelRequest& request, const FetchProgress& progress = {},
                                         const std::atomic<bool>* cancel = nullptr);

// The folder of a complete, checked copy already on disk, without the network; none when there is
// no such copy.
std::optional<std::filesystem::path> modelOnDisk(const ModelRequest& request);

// <app data>/models.
Result<std::filesystem::path> modelRoot();

}  // namespace orvane::backend::models
