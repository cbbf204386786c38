#include "workers.h"

#include <system_error>

namespace patsweep {

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Workers::Start() {
  started_ = true;
  for (std::size_t t = 0; t < wanted_; ++t) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: fewer do it
    }
  }
}

bool Workers::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) Start();
    if (threads_.empty()) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void Workers::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace patsweep
