#include "core/async_runtime.h"

#include <pthread.h>

#include <boost/asio/post.hpp>

#include "core/app_core.h"

namespace platform {

AsyncRuntime::AsyncRuntime(unsigned workers) : guard_(boost::asio::make_work_guard(io_)) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "async_worker");
      io_.run();
    });
  }
}

AsyncRuntime::~AsyncRuntime() {
  guard_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    // A task may drop the last handle of the application from a worker; that worker cannot join
    // itself.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void AsyncRuntime::spawn(std::function<void()> task) {
  boost::asio::post(io_, std::move(task));
}

AsyncRuntime& async_runtime(const ApplicationHandle& app) {
  return *app.core()->runtime;
}

}  // namespace platform
