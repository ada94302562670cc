#include "models/hub_api.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "models/repo_path.h"

namespace orvane::backend::models {
namespace {
using nlohmann::json;

bool isHex(const std::string& text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Path parts go into the address as they are, except what an address gives another meaning.
std::string escapedPath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Failure badListing(const std::string& repo, const std::string& why) {
  return {"The model hub's listing of " + repo + " " + why + "; nothing was downloaded."};
}

}  // namespace

std::string normalisedHubUrl(std::string_view hubUrl) {
  std::string url(hubUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const bool http = url.starts_with("http://") || url.starts_with("https://");
  const std::size_t hostAt = url.find("://") + 3;
  if (!http || url.size() <= hostAt) return {};
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '?' || c == '#'; }))
    return {};
  return url;
}

std::string revisionUrl(const std::string& hub, const std::string& repo, const std::string& revision) {
  return hub + "/api/models/" + repo + "/revision/" + revision;
}

std::string listingUrl(const std::string& hub, const std::string& repo, const std::string& commit) {
  return hub + "/api/models/" + repo + "/tree/" + commit + "?recursive=true";
}

std::string fileUrl(const std::string& hub, const std::string& repo, const std::string& commit, const std::string& path) {
  return hub + "/" + repo + "/resolve/" + commit + "/" + escapedPath(path);
}

Result<std::string> parseRevision(std::string_view body, const std::string& repo) {
  const json answer = json::parse(body, nullptr, false);
  if (answer.is_object()) {
    auto sha = answer.find("sha");
    if (sha != answer.end() && sha->is_string() && isCommitId(sha->get<std::string>())) return sha->get<std::string>();
  }
  return Failure{"The model hub's answer about " + repo + " names no commit; nothing was downloaded."};
}

Result<std::vector<RepoFile>> parseListing(std::string_view body, const std::string& repo) {
  const json listing = json::parse(body, nullptr, false);
  if (!listing.is_array()) return badListing(repo, "is not a JSON list");
  std::vector<RepoFile> files;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const json& entry : listing) {
    if (!entry.is_object()) return badListing(repo, "holds an entry that is not an object");
    const json type = entry.value("type", json());
    const json path = entry.value("path", json());
    if (!type.is_string() || !path.is_string()) return badListing(repo, "holds an entry without a type or a path");
    const std::string name = path.get<std::string>();
    if (const std::string why = unsafeRepoPathReason(name); !why.empty())
      return badListing(repo, "names a file outside the model folder (" + why + ")");
    if (type.get<std::string>() != "file") continue;
    if (!seen.insert(name).second) return badListing(repo, "names the file " + name + " twice");

    RepoFile file;
    file.path = name;
    const json size = entry.value("size", json());
    if (!size.is_number_unsigned() && !(size.is_number_integer() && size.get<long long>() >= 0))
      return badListing(repo, "gives no size for " + name);
    file.size = size.get<std::uint64_t>();
    if (const json lfs = entry.value("lfs", json()); lfs.is_object()) {
      const json oid = lfs.value("oid", json());
      const json lfsSize = lfs.value("size", json());
      if (!oid.is_string() || !isHex(oid.get<std::string>(), 64)) return badListing(repo, "gives no SHA-256 for " + name);
      if (lfsSize.is_number_unsigned() && lfsSize.get<std::uint64_t>() != file.size)
        return badListing(repo, "gives two sizes for " + name);
      file.sha256 = oid.get<std::string>();
    } else {
      const json oid = entry.value("oid", json());
      if (!oid.is_string() || !isHex(oid.get<std::string>(), 40)) return badListing(repo, "gives no checksum for " + name);
      file.gitSha1 = oid.get<std::string>();
    }
    if (file.size > kMaxFileBytes) return badListing(repo, "gives " + name + " a size beyond 16 GiB");
    total += file.size;
    if (total > kMaxModelBytes) return badListing(repo, "adds up to more than 64 GiB");
    files.push_back(std::move(file));
  }
  return files;
}

Result<std::vector<RepoFile>> selectFiles(const std::vector<RepoFile>& listing, const std::vector<std::string>& wanted,
                                          const std::string& repo) {
  if (wanted.empty()) return listing;
  std::vector<RepoFile> chosen;
  for (const std::string& path : wanted) {
    auto it = std::find_if(listing.begin(), listing.end(), [&](const RepoFile& f) { return f.path == path; });
    if (it == listing.end()) return Failure{"The model repository " + repo + " has no file " + path + "."};
    if (std::none_of(chosen.begin(), chosen.end(), [&](const RepoFile& f) { return f.path == path; })) chosen.push_back(*it);
  }
  return chosen;
}

std::string statusMessage(long status, const std::string& hub, const std::string& repo) {
  if (status == 404 || status == 401)
    return "The model repository " + repo + " does not exist at " + hub + ".";
  if (status == 403) return "The model hub at " + hub + " refused access to " + repo + " (HTTP 403).";
  if (status == 429) return "The model hub at " + hub + " is turning requests away for now (HTTP 429); try again later.";
  return "The model hub at " + hub + " answered HTTP " + std::to_string(status) + " for " + repo + ".";
}

}  // namespace orvane::backend::models
