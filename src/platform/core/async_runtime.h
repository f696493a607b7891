// The shared asynchronous runtime: an Asio I/O context served by worker threads named
// "async_worker". Services that do socket work (the single-instance listener) run on it.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app.h"

namespace platform {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers);
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  ~AsyncRuntime() { stop(); }

  boost::asio::io_context& io_context() { return *io_; }
  // Queues `task` for a worker; false (and `task` dropped) once the runtime has stopped.
  bool spawn(std::function<void()> task);
  // Stops taking work and joins the workers; work still queued is destroyed without running, with
  // whatever it holds. Safe from any thread, a worker included, and more than once.
  void stop();

 private:
  using TaskId = std::uint64_t;
  void run_task(TaskId id);

  // Shared with the workers, so a worker that stops the runtime from inside a task still has its
  // context while it leaves `run`.
  std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
  // The tasks not yet started. The I/O context would keep a queued task (and the application
  // handle it captured) until the context itself goes, and the context belongs to the
  // application: a task left queued at stop would keep the application alive for ever.
  std::map<TaskId, std::function<void()>> queued_;
  TaskId next_task_ = 0;
};

// The runtime of a running application.
AsyncRuntime& async_runtime(const ApplicationHandle& app);

}  // namespace platform
