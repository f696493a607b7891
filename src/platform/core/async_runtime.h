// The shared asynchronous runtime: an Asio I/O context served by worker threads named
// "async_worker". Services that do socket work (the single-instance listener) run on it.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <thread>
#include <vector>

#include "platform/app.h"

namespace platform {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers);
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Stops taking work and joins the workers; work still queued is dropped.
  ~AsyncRuntime();

  boost::asio::io_context& io_context() { return io_; }
  void spawn(std::function<void()> task);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

// The runtime of a running application.
AsyncRuntime& async_runtime(const ApplicationHandle& app);

}  // namespace platform
