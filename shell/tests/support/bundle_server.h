/*
 * Answers GET requests from a table of handlers keyed by path, running in a background thread from
 * construction to destruction. The methods that set up a response each store one handler through
 * route(), and this can be done while the server is running. Every request goes through answer(),
 * which counts it, notes its user agent and runs the handler for its path, or replies 404. Held
 * downloads wait on a shared flag that release() sets, and the destructor sets it too so that they
 * can finish.
 */
#pragma once
// A bundle download server on 127.0.0.1 (random port) for the installer's tests and benchmark:
// real HTTP from cpp-httplib, with the ways of answering a download that matter to the installer.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class BundleServer {
 public:
  // The port is bound before the thread starts, so port_ is fixed before anyone can ask for it.
  // The constructor returns only when the server is running, so a test can send a request at once.
  BundleServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Downloads still being held are let go first. One whose client stays connected would otherwise
  // keep its handler looping and the join waiting.
  ~BundleServer() {
    release();
    server_.stop();
    thread_.join();
  }
  // The handlers and the thread hold a pointer to this object, so it must not be copied.
  BundleServer(const BundleServer&) = delete;
  BundleServer& operator=(const BundleServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  // The body with its Content-Length.
  void serve(const std::string& path, std::string body) {
    route(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/zip");
    });
  }

  // The body in chunked transfer encoding, so its length is not known in advance.
  void serveChunked(const std::string& path, std::string body, std::size_t chunkSize = 4096) {
    // The provider is called after the handler has returned, and each request gets its own. Shared
    // ownership keeps the body alive for all of them without copying it.
    auto data = std::make_shared<std::string>(std::move(body));
    route(path, [data, chunkSize](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [data, chunkSize](std::size_t offset, httplib::DataSink& sink) {
        // The offset is the number of bytes already sent. A body of 10000 bytes in chunks of 4096
        // goes out as 4096, 4096 and 1808, and the call at offset 10000 ends the response.
        if (offset >= data->size()) {
          sink.done();
          return true;
        }
        return sink.write(data->data() + offset, std::min(chunkSize, data->size() - offset));
      });
    });
  }

  // A file on disk with its Content-Length, streamed (for bundles too big to hold).
  void serveFile(const std::string& path, const std::filesystem::path& file) {
    // The size is read once, here, so the file must already exist and keep its length for as long
    // as it is served.
    const std::size_t size = std::filesystem::file_size(file);
    route(path, [file, size](const httplib::Request&, httplib::Response& res) {
      // Each request opens the file for itself, so downloads running at the same time do not move
      // each other's read position.
      auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
      res.set_content_provider(size, "application/zip",
                               [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // At most 64 KiB are read per call. The server calls again with a
                                 // higher offset until the announced size has been sent.
                                 std::vector<char> buffer(std::min<std::size_t>(length, 1 << 16));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 return sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                               });
    });
  }

  // Announces the whole body's length, sends `sent` bytes, then closes the connection.
  void serveCut(const std::string& path, std::string body, std::size_t sent) {
    auto data = std::make_shared<std::string>(std::move(body));
    route(path, [data, sent](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(data->size(), "application/zip",
                               [data, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Returning false makes the server drop the connection. With a
                                 // body of 100 bytes and `sent` at 40, the first call writes 40
                                 // and the second, at offset 40, ends it 60 bytes short of the
                                 // announced length.
                                 if (offset >= sent) return false;
                                 return sink.write(data->data() + offset, std::min(length, sent - offset));
                               });
    });
  }

  // Announces the whole body's length, sends `sent` bytes, then holds the rest back until
  // release() (or the client goes away).
  void serveHeld(const std::string& path, std::string body, std::size_t sent) {
    auto data = std::make_shared<std::string>(std::move(body));
    route(path, [this, data, sent](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(data->size(), "application/zip",
                               [this, data, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 while (offset >= sent && !released_) {
                                   // Notices a client that has gone away, so the handler does not
                                   // wait for a release that may never come.
                                   if (!sink.is_writable()) return false;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                                 // Past `sent`, the loop above ends only once released_ is set,
                                 // and it is never cleared, so `end` cannot fall below the offset.
                                 // With 100 bytes and `sent` at 40, 40 go out first and the other
                                 // 60 after the release.
                                 const std::size_t end = released_ ? data->size() : sent;
                                 return sink.write(data->data() + offset, std::min(length, end - offset));
                               });
    });
  }
  // Applies to every held path at once and cannot be undone: a held download requested later is
  // sent without a pause.
  void release() { released_ = true; }

  void status(const std::string& path, int code, std::string body = "") {
    route(path, [code, body](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      if (!body.empty()) res.set_content(body, "text/html");
    });
  }

  void redirect(const std::string& path, const std::string& target, int code = 302) {
    route(path, [target, code](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, code); });
  }

  // Counts every GET received, including those answered with 404. A redirect that is followed back
  // to this server counts as two.
  int requests() const { return requests_; }
  std::vector<std::string> userAgents() const {
    std::lock_guard<std::mutex> guard(lock_);
    return userAgents_;
  }

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Setting a path again replaces its handler. A request already being answered keeps the copy it
  // took.
  void route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    routes_[path] = std::move(handler);
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    // The handler is copied under the lock and run after it is released. A held download would
    // otherwise block every other request and any call to route().
    Handler handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      userAgents_.push_back(req.get_header_value("User-Agent"));
      auto it = routes_.find(req.path);
      if (it != routes_.end()) handler = it->second;
    }
    if (handler) handler(req, res);
    else res.status = 404;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards routes_ and userAgents_, which server threads and the test both use. The two atomics
  // below are read and written without it.
  mutable std::mutex lock_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> userAgents_;
  std::atomic<int> requests_{0};
  std::atomic<bool> released_{false};
};

}  // namespace orvane::testing
