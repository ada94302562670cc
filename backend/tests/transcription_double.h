#pragma once
// Test support: a local double of an OpenAI-compatible transcription endpoint on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::backend::testing {

// Speaks POST /v1/audio/transcriptions; answers with whatever the test set.
class TranscriptionDouble {
 public:
  TranscriptionDouble() {
    server_.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(lock_);
      seen_ = req;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TranscriptionDouble() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    body_ = std::move(body);
  }
  httplib::Request seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  httplib::Request seen_;
  int status_ = 200;
  std::string body_ = R"({"text":"hello"})";
};

// The request carried the recording as "file" and the fields such a service reads, with the key.
inline void expectTranscriptionRequest(const httplib::Request& req, const std::string& key, const std::string& wavBytes,
                                       const std::string& model, const std::string& language) {
  EXPECT_EQ(req.get_header_value("Authorization"), "Bearer " + key);
  ASSERT_TRUE(req.has_file("file"));
  auto file = req.get_file_value("file");
  EXPECT_EQ(file.content, wavBytes);
  EXPECT_EQ(file.filename, "mixed.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  EXPECT_EQ(req.get_file_value("model").content, model);
  EXPECT_EQ(req.get_file_value("language").content, language);
  EXPECT_EQ(req.get_file_value("response_format").content, "json");
}

}  // namespace orvane::backend::testing
