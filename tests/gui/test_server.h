// A loopback HTTP server on an ephemeral port: it serves fixed pages and records every request
// target, so a test sees from outside what the page did.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gui_test {

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  // Serves `body` for `path` (the target without its query).
  void serve(const std::string& path, std::string body, std::string content_type = "text/html");

  // Serves `body` for `path` as an attachment: a download, whose name the response gives in its
  // Content-Disposition (`disposition`, the header's value).
  void serve_attachment(const std::string& path, std::string body, std::string disposition);

  // Sends `header` ("Name: value") with the page of `path` too.
  void add_header(const std::string& path, std::string header);

  // Answers `path` with a redirect to `location`.
  void redirect(const std::string& path, std::string location);

  std::vector<std::string> requests() const;
  // The first recorded target that starts with `prefix`.
  std::optional<std::string> find(const std::string& prefix) const;

 private:
  void accept_loop();
  void answer(int client);

  int listener_ = -1;
  std::array<int, 2> wake_ = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::vector<std::string>> headers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace gui_test
