/*
 * Serves fixed pages over HTTP on a loopback port chosen by the kernel, recording each request
 * target. The constructor binds, learns the port and starts one thread that accepts and answers
 * clients one at a time; the test thread registers pages, headers and redirects and reads the
 * recorded targets, all under one mutex. A byte written to a pipe wakes the thread's poll so the
 * destructor can stop and join it.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace gui_test {

TestServer::TestServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  // Any failure in socket, bind, listen or pipe creation throws; listener_ is checked first so
  // bind never gets a negative descriptor.
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || pipe2(wake_.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("test server cannot listen");
  }
  // Port 0 let the kernel pick a free port; getsockname reads back the one it chose.
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts last, once the listener, pipe and port are all set, since accept_loop reads
  // them.
  thread_ = std::thread([this] { accept_loop(); });
}

// Writing to the pipe makes the thread's poll return and accept_loop exit; joining before closing
// keeps the thread from polling closed descriptors.
TestServer::~TestServer() {
  char stop = 'x';
  (void)!write(wake_[1], &stop, 1);
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

// A later call for the same path replaces the earlier page.
void TestServer::serve(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  pages_[path] = {std::move(content_type), std::move(body)};
}

void TestServer::serve_attachment(const std::string& path, std::string body,
                                  std::string disposition) {
  // The content type is always application/pdf here; the name comes only from the
  // Content-Disposition header.
  serve(path, std::move(body), "application/pdf");
  add_header(path, "Content-Disposition: " + std::move(disposition));
}

void TestServer::add_header(const std::string& path, std::string header) {
  std::lock_guard lock(mutex_);
  // Headers accumulate: each call adds one more line to the path's page.
  headers_[path].push_back(std::move(header));
}

void TestServer::redirect(const std::string& path, std::string location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = std::move(location);
}

std::vector<std::string> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<std::string> TestServer::find(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  for (const std::string& target : requests_) {
    // rfind at position 0 matches only at the start, so this is a prefix test returning the
    // earliest recorded target.
    if (target.rfind(prefix, 0) == 0) return target;
  }
  return std::nullopt;
}

void TestServer::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> fds = {{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
    // A failed poll, such as one cut short by a signal, is retried.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    // The wake pipe is checked first so a stop wins over a waiting client.
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) answer(client);
    }
  }
}

void TestServer::answer(int client) {
  std::string request;
  std::array<char, 4096> buffer{};
  // Bounded: a request head is small; a client that stalls is dropped after a second.
  pollfd fd{client, POLLIN, 0};
  // Reads until the blank line ending the head, end of input, or a second with no data; any body
  // is ignored.
  while (request.find("\r\n\r\n") == std::string::npos && poll(&fd, 1, 1000) > 0) {
    const ssize_t got = read(client, buffer.data(), buffer.size());
    if (got <= 0) break;
    request.append(buffer.data(), static_cast<size_t>(got));
  }
  // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1" and the path "/a"; a request without two
  // spaces is answered 404 and not recorded.
  const size_t first_space = request.find(' ');
  const size_t second_space = request.find(' ', first_space + 1);
  std::string status = "404 Not Found";
  std::string type = "text/plain";
  std::string body = "not found";
  std::string extra_headers;
  if (first_space != std::string::npos && second_space != std::string::npos) {
    const std::string target = request.substr(first_space + 1, second_space - first_space - 1);
    const std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    // A served page wins over a redirect registered for the same path.
    if (auto page = pages_.find(path); page != pages_.end()) {
      status = "200 OK";
      type = page->second.first;
      body = page->second.second;
      if (auto extra = headers_.find(path); extra != headers_.end()) {
        for (const std::string& header : extra->second) extra_headers += "\r\n" + header;
      }
    } else if (auto redirect = redirects_.find(path); redirect != redirects_.end()) {
      status = "302 Found";
      body.clear();
      extra_headers = "\r\nLocation: " + redirect->second;
    }
  }
  const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                               "\r\nContent-Length: " + std::to_string(body.size()) +
                               extra_headers +
                               "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store"
                               "\r\nConnection: close\r\n\r\n" +
                               body;
  size_t sent = 0;
  while (sent < response.size()) {
    const ssize_t wrote = write(client, response.data() + sent, response.size() - sent);
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
  // The client is closed before waking the main loop, so a test woken here sees a finished
  // response.
  close(client);
  // The test waits in the main loop; tell it something arrived.
  g_main_context_wakeup(nullptr);
}

}  // namespace gui_test
