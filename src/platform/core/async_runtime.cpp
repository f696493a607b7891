#include "core/async_runtime.h"

#include <pthread.h>

#include <boost/asio/post.hpp>

#include "core/app_core.h"

namespace platform {

AsyncRuntime::AsyncRuntime(unsigned workers) : guard_(boost::asio::make_work_guard(*io_)) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([io = io_] {
      pthread_setname_np(pthread_self(), "async_worker");
      io->run();
    });
  }
}

bool AsyncRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  const TaskId id = next_task_++;
  queued_.emplace(id, std::move(task));
  // Only the workers run the context, and stop joins them (or, from inside a task, lets the
  // last one leave right after it) before the runtime goes, so `this` outlives every run here.
  boost::asio::post(*io_, [this, id] { run_task(id); });
  return true;
}

void AsyncRuntime::run_task(TaskId id) {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    auto found = queued_.find(id);
    if (found == queued_.end()) return;  // dropped by stop
    task = std::move(found->second);
    queued_.erase(found);
  }
  task();
}

void AsyncRuntime::stop() {
  std::vector<std::thread> workers;
  std::map<TaskId, std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_->stop();
    workers.swap(workers_);
    // Destroyed outside the lock and after the joins: what a task holds may take its time going.
    dropped.swap(queued_);
  }
  for (auto& worker : workers) {
    // A task may stop the runtime (by dropping the last handle of the application); its worker
    // cannot join itself and leaves on its own.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

AsyncRuntime& async_runtime(const ApplicationHandle& app) {
  return *core_of(app).runtime;
}

}  // namespace platform
