#include "models/model_fetch.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "models/content_digest.h"
#include "models/fetch_seams.h"
#include "models/http_get.h"
#include "models/hub_api.h"
#include "models/model_store.h"
#include "models/repo_path.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace orvane::backend::models {
namespace {
namespace fs = std::filesystem;

// A cut connection is resumed at once this often, as long as each try brings bytes.
constexpr int kResumes = 4;
constexpr std::size_t kReadPiece = 1u << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

std::uint64_t sizeOr0(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The commit of the revision last found whose wanted files are all on disk and checked.
std::optional<std::string> completeCommit(const ModelStore& store, const ModelRequest& request) {
  const auto known = store.commitOf(request.revision);
  if (known && store.complete(*known, request.files)) return known;
  return std::nullopt;
}

class Fetch {
 public:
  Fetch(const ModelRequest& request, std::string hub, const FetchProgress& progress, const std::atomic<bool>* cancel,
        const FetchSeams& seams)
      : request_(request), hub_(std::move(hub)), progress_(progress), cancel_(cancel), seams_(seams),
        store_(request.root, request.repo) {}

  Result<fs::path> run() {
    const auto known = completeCommit(store_, request_);
    const bool haveCopy = known.has_value();
    if (haveCopy && !request_.refresh) return store_.snapshot(*known);

    auto commit = askCommit();
    if (!commit) {
      // Whatever kept the hub from naming a newer commit, the copy on disk is still the model.
      if (haveCopy && !cancelled(cancel_)) return store_.snapshot(*known);
      return commit.failure();
    }
    commit_ = commit.value();
    if (!store_.complete(commit_, request_.files)) {
      // One process downloads a repository at a time; another waits, then finds it complete.
      auto lock = lockRepository();
      if (!lock) return lock.failure();
      if (!store_.complete(commit_, request_.files)) {
        if (auto fetched = fetchCommit(); !fetched) return fetched.failure();
      }
    }
    if (auto remembered = store_.remember(request_.revision, commit_); !remembered) return remembered.failure();
    return store_.snapshot(commit_);
  }

 private:
  Result<std::string> askCommit() {
    HttpGet ask;
    ask.url = revisionUrl(hub_, request_.repo, request_.revision);
    ask.cancel = cancel_;
    const HttpGetReply answer = httpGet(ask);
    if (answer.stopped) return cancelledFailure();
    if (answer.status == 0)
      return Failure{"The model hub at " + hub_ + " cannot be reached (" + answer.failure + "), and no complete copy of " +
                     request_.repo + " is on this computer."};
    if (answer.status != 200) return Failure{statusMessage(answer.status, hub_, request_.repo)};
    return parseRevision(answer.body, request_.repo);
  }

  Result<std::unique_ptr<FileLock>> lockRepository() {
    const fs::path path = store_.lockFile();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    for (;;) {
      auto lock = std::make_unique<FileLock>(path);
      if (lock->locked()) return lock;
      if (cancelled(cancel_)) return cancelledFailure();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Failure cancelledFailure() const { return {"The model download was cancelled."}; }

  Result<void> fetchCommit() {
    HttpGet ask;
    ask.url = listingUrl(hub_, request_.repo, commit_);
    ask.maxBody = kMaxListingBytes;
    ask.cancel = cancel_;
    const HttpGetReply answer = httpGet(ask);
    if (answer.stopped) return cancelledFailure();
    if (answer.status == 0 || !answer.failure.empty())
      return Failure{"The model hub at " + hub_ + " did not give the list of files of " + request_.repo + " (" +
                     (answer.failure.empty() ? "no answer" : answer.failure) + ")."};
    if (answer.status != 200) return Failure{statusMessage(answer.status, hub_, request_.repo)};
    auto listing = parseListing(answer.body, request_.repo);
    if (!listing) return listing.failure();
    auto wanted = selectFiles(listing.value(), request_.files, request_.repo);
    if (!wanted) return wanted.failure();

    const fs::path folder = store_.snapshot(commit_);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Failure{"The model folder " + utf8Of(folder) + " cannot be made (" + ec.message() + ")."};
    std::uint64_t missing = 0;
    for (const RepoFile& file : wanted.value()) {
      total_ += file.size;
      const fs::path target = below(folder, file.path);
      const std::uint64_t have =
          fs::exists(target, ec) && sizeOr0(target) == file.size ? file.size : std::min(sizeOr0(partOf(target)), file.size);
      done_ += have;
      missing += file.size - have;
    }
    const std::uint64_t free = seams_.freeBytes ? seams_.freeBytes(folder) : fs::space(folder, ec).available;
    if (!ec && missing > free)
      return Failure{"There is not enough free space for the model " + request_.repo + ": it needs " + megabytes(missing) +
                     " more, and the disk holding " + utf8Of(request_.root) + " has " + megabytes(free) + " free."};
    report();

    for (const RepoFile& file : wanted.value()) {
      const fs::path target = below(folder, file.path);
      // A file is only renamed into place once checked.
      if (fs::exists(target, ec) && sizeOr0(target) == file.size) continue;
      if (auto got = fetchFile(file, target); !got) return got;
    }
    return store_.markComplete(commit_, wanted.value(), request_.files.empty());
  }

  static fs::path partOf(const fs::path& target) {
    fs::path part = target;
    part += ".part";
    return part;
  }

  void report() {
    if (progress_) progress_(done_, total_);
  }

  Result<void> fetchFile(const RepoFile& file, const fs::path& target) {
    const fs::path part = partOf(target);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Failure{"The model folder " + utf8Of(target.parent_path()) + " cannot be made (" + ec.message() + ")."};
    for (int attempt = 0;; ++attempt) {
      const std::uint64_t before = std::min(sizeOr0(part), file.size);
      auto step = fetchPiece(file, part);
      if (!step) return step.failure();
      if (step.value()) break;  // all there
      const std::uint64_t after = sizeOr0(part);
      if (attempt >= kResumes || after <= before)
        return Failure{"The connection to the model hub was cut while " + file.path + " of " + request_.repo +
                       " was downloading; what arrived is kept, and the next try goes on from there."};
    }
    const std::uint64_t have = sizeOr0(part);
    if (have != file.size || !digestMatches(file, part)) {
      fs::remove(part, ec);
      return Failure{"The file " + file.path + " of the model " + request_.repo +
                     " arrived damaged (its size or checksum differs from the hub's listing); it was removed."};
    }
    replaceFile(part, target, ec);
    if (ec) return Failure{"The model file " + utf8Of(target) + " cannot be put in place (" + ec.message() + ")."};
    return {};
  }

  bool digestMatches(const RepoFile& file, const fs::path& part) {
    ContentDigest digest(file);
    File in(openFile(part, "rb"));
    if (!in) return false;
    std::string buffer(kReadPiece, '\0');
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;) digest.update(buffer.data(), n);
    return !std::ferror(in.get()) && digest.matches();
  }

  // One request for the rest of a file: true when the part file now holds as many bytes as the
  // listing says, false when the connection was cut before.
  Result<bool> fetchPiece(const RepoFile& file, const fs::path& part) {
    std::error_code ec;
    std::uint64_t have = sizeOr0(part);
    if (have > file.size) {
      fs::remove(part, ec);
      have = 0;
    }
    if (file.size == 0) {
      // An empty file has no body to ask for.
      File empty(openFile(seams_.partFile ? seams_.partFile(part) : part, "wb"));
      if (!empty) return Failure{"The model file " + utf8Of(part) + " could not be written."};
      return true;
    }
    if (have == file.size) return true;
    const fs::path writtenTo = seams_.partFile ? seams_.partFile(part) : part;
    File out;
    int writeError = 0;
    bool tooLong = false;
    std::uint64_t at = have;

    HttpGet get;
    get.url = fileUrl(hub_, request_.repo, commit_, file.path);
    get.from = have;
    get.cancel = cancel_;
    get.begin = [&](long status, const std::string& contentRange) {
      if (status < 200 || status >= 300) return true;  // told below
      // A server ignoring the Range sends the whole file again.
      const bool resumed = status == 206 && contentRange.starts_with("bytes " + std::to_string(have) + "-");
      if (!resumed) at = 0;
      out.reset(openFile(writtenTo, resumed ? "ab" : "wb"));
      if (!out) writeError = errno ? errno : EIO;
      if (!resumed) done_ -= std::min(done_, have);
      return out != nullptr;
    };
    get.sink = [&](const char* data, std::size_t size) {
      if (cancelled(cancel_)) return false;
      if (at + size > file.size) {
        tooLong = true;
        return false;
      }
      if (std::fwrite(data, 1, size, out.get()) != size) {
        writeError = errno ? errno : EIO;
        return false;
      }
      at += size;
      done_ += size;
      report();
      return true;
    };
    errno = 0;
    const HttpGetReply reply = httpGet(get);
    if (out && std::fclose(out.release()) != 0 && !writeError) writeError = errno ? errno : EIO;

    if (writeError) {
      // A part on a full disk is removed: it frees the space, and the copies already complete stay.
      fs::remove(part, ec);
      if (writeError == ENOSPC)
        return Failure{"The disk is full: the model " + request_.repo + " could not be saved in " +
                       utf8Of(request_.root) + " (" + file.path + "); the part written was removed."};
      return Failure{"The model file " + utf8Of(part) + " could not be written (" +
                     std::generic_category().message(writeError) + ")."};
    }
    if (tooLong) {
      fs::remove(part, ec);
      return Failure{"The file " + file.path + " of the model " + request_.repo +
                     " arrived damaged (longer than the hub's listing says); it was removed."};
    }
    if (cancelled(cancel_)) return cancelledFailure();
    if (reply.status == 416) {
      // The part holds more than the hub has: start again.
      fs::remove(part, ec);
      return false;
    }
    if (reply.status == 0 && sizeOr0(part) == have)
      return Failure{"The model hub at " + hub_ + " cannot be reached (" + reply.failure + ")."};
    if (reply.status != 0 && (reply.status < 200 || reply.status >= 300))
      return Failure{statusMessage(reply.status, hub_, request_.repo)};
    return sizeOr0(part) == file.size;
  }

  const ModelRequest& request_;
  const std::string hub_;
  const FetchProgress& progress_;
  const std::atomic<bool>* cancel_;
  const FetchSeams& seams_;
  ModelStore store_;
  std::string commit_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

Result<fs::path> fetchModelWith(const ModelRequest& request, const FetchProgress& progress,
                                const std::atomic<bool>* cancel, const FetchSeams& seams) {
  const std::string hub = normalisedHubUrl(request.hubUrl);
  if (hub.empty()) return Failure{"The model hub address \"" + request.hubUrl + "\" is not an http or https address."};
  if (!isRepoId(request.repo)) return Failure{"\"" + request.repo + "\" is not a model repository name."};
  if (!isRevision(request.revision)) return Failure{"\"" + request.revision + "\" is not a revision of a model repository."};
  for (const std::string& path : request.files) {
    if (const std::string why = unsafeRepoPathReason(path); !why.empty())
      return Failure{"The model file \"" + path + "\" cannot be fetched: it is " + why + "."};
  }
  if (request.root.empty()) return Failure{"No model folder is given."};
  return Fetch(request, hub, progress, cancel, seams).run();
}

Result<fs::path> fetchModel(const ModelRequest& request, const FetchProgress& progress, const std::atomic<bool>* cancel) {
  return fetchModelWith(request, progress, cancel, FetchSeams{});
}

std::optional<fs::path> modelOnDisk(const ModelRequest& request) {
  if (request.root.empty() || !isRepoId(request.repo) || !isRevision(request.revision)) return std::nullopt;
  const ModelStore store(request.root, request.repo);
  if (auto commit = completeCommit(store, request)) return store.snapshot(*commit);
  return std::nullopt;
}

Result<fs::path> modelRoot() {
  auto data = platform::appDataDir();
  if (!data) return data.failure();
  return data.value() / "models";
}

}  // namespace orvane::backend::models
