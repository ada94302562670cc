#pragma once
// Test support: a local double of a Hugging Face-style model hub on loopback, speaking the API a
// hub client uses: revision, recursive tree listing, and resolve with Range.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace orvane::backend::testing {

inline std::string hexDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < n; ++i) {
    text += hex[out[i] >> 4];
    text += hex[out[i] & 15];
  }
  return text;
}

class HubDouble {
 public:
  struct File {
    std::string content;
    bool lfs = false;             // listed with lfs.oid (SHA-256), else with the git blob SHA-1
    std::string served;           // when set, served instead of the content (a damaged copy)
  };

  HubDouble(std::string repo, std::string commit) : repo_(std::move(repo)), commit_(std::move(commit)) {
    server_.Get(R"(/api/models/(.+)/revision/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock_);
      ++apiRequests_;
      if (req.matches[1] != repo_) return notFound(res);
      res.set_content(nlohmann::json{{"id", repo_}, {"sha", commit_}}.dump(), "application/json");
    });
    server_.Get(R"(/api/models/(.+)/tree/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock_);
      ++apiRequests_;
      if (req.matches[1] != repo_ || req.matches[2] != commit_ || req.get_param_value("recursive") != "true")
        return notFound(res);
      res.set_content(listing_.empty() ? listingOf() : listing_, "application/json");
    });
    server_.Get(R"(/(.+)/resolve/([0-9a-f]{40})/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = files_.find(req.matches[3]);
      if (req.matches[1] != repo_ || req.matches[2] != commit_ || it == files_.end()) return notFound(res);
      ranges_.push_back(req.get_header_value("Range"));
      auto body = std::make_shared<std::string>(it->second.served.empty() ? it->second.content : it->second.served);
      const bool cut = cuts_[req.matches[3]] > 0;
      if (cut) --cuts_[req.matches[3]];
      res.set_content_provider(body->size(), "application/octet-stream",
                               [this, body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // A cut connection: half of what was asked, then the end.
                                 const size_t n = cut ? length / 2 : length;
                                 // Counted before it is sent, so the count is right once the client has it.
                                 bytesServed_ += n;
                                 sink.write(body->data() + offset, n);
                                 return !cut;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~HubDouble() { stop(); }

  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void put(const std::string& path, File file) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[path] = std::move(file);
  }
  void moveTo(std::string commit) {
    std::lock_guard<std::mutex> guard(lock_);
    commit_ = std::move(commit);
  }
  // Replaces the listing the hub gives.
  void list(nlohmann::json listing) {
    std::lock_guard<std::mutex> guard(lock_);
    listing_ = listing.dump();
  }
  // The next answers for a file end halfway.
  void cutNext(const std::string& path, int answers) {
    std::lock_guard<std::mutex> guard(lock_);
    cuts_[path] = answers;
  }

  int apiRequests() {
    std::lock_guard<std::mutex> guard(lock_);
    return apiRequests_;
  }
  std::vector<std::string> ranges() {
    std::lock_guard<std::mutex> guard(lock_);
    return ranges_;
  }
  std::size_t bytesServed() const { return bytesServed_; }

  // The listing entry a hub gives for a file.
  static nlohmann::json entryOf(const std::string& path, const File& file) {
    nlohmann::json entry = {{"type", "file"}, {"path", path}, {"size", file.content.size()}};
    const std::string blob = "blob " + std::to_string(file.content.size()) + std::string(1, '\0') + file.content;
    entry["oid"] = hexDigest(EVP_sha1(), blob);
    if (file.lfs)
      entry["lfs"] = {{"oid", hexDigest(EVP_sha256(), file.content)}, {"size", file.content.size()}, {"pointerSize", 134}};
    return entry;
  }

 private:
  static void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":"Repository not found"})", "application/json");
  }
  std::string listingOf() const {
    nlohmann::json listing = nlohmann::json::array();
    std::map<std::string, bool> folders;
    for (const auto& [path, file] : files_) {
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        folders[path.substr(0, slash)] = true;
      listing.push_back(entryOf(path, file));
    }
    for (const auto& [folder, _] : folders)
      listing.push_back({{"type", "directory"}, {"path", folder}, {"size", 0}, {"oid", std::string(40, '0')}});
    return listing.dump();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::string repo_;
  std::string commit_;
  std::map<std::string, File> files_;
  std::string listing_;
  std::map<std::string, int> cuts_;
  int apiRequests_ = 0;
  std::vector<std::string> ranges_;
  std::atomic<std::size_t> bytesServed_{0};
};

}  // namespace orvane::backend::testing
