// A fixed set of threads that wait for the disk on the replace queue's behalf: made
// once, on first use, and kept for the run, so that a batch costs no thread starts.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace patsweep {

class Workers {
 public:
  // Up to `threads` threads, made by the first Post; a run that cannot make them runs
  // each task on the thread that posts it.
  explicit Workers(std::size_t threads) : wanted_(threads) {}
  // Runs every task posted, then ends the threads.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `task` on a worker; false when there is none, and nothing ran. A task that
  // throws ends the program, as an exception leaving a thread does.
  bool Post(std::function<void()> task);

  // Runs `work` on each of `items`, on up to `width` threads at once (this one
  // included), and returns once every item is done. Items no worker has taken yet are
  // done by this thread: a full set of workers never holds it up.
  template <typename T, typename Work>
  void ForEach(std::vector<T>& items, std::size_t width, const Work& work);

 private:
  void Start();
  void Run();

  std::size_t wanted_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <typename T, typename Work>
void Workers::ForEach(std::vector<T>& items, std::size_t width, const Work& work) {
  // Shared with the helpers posted: one that starts after every item is taken finds
  // nothing left and touches nothing else.
  struct Share {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::vector<T>* items = nullptr;
    const Work* work = nullptr;
  };
  auto share = std::make_shared<Share>();
  share->count = items.size();
  share->items = &items;
  share->work = &work;
  const auto run = [share]() noexcept {
    std::size_t finished = 0;
    for (std::size_t i; (i = share->next.fetch_add(1)) < share->count; ++finished) {
      (*share->work)((*share->items)[i]);
    }
    if (finished == 0) return;
    std::lock_guard lock(share->mutex);
    share->done += finished;
    if (share->done == share->count) share->finished.notify_all();
  };
  for (std::size_t t = 1; t < std::min(width, items.size()); ++t) {
    if (!Post(run)) break;
  }
  run();
  std::unique_lock lock(share->mutex);
  share->finished.wait(lock, [&] { return share->done == share->count; });
}

}  // namespace patsweep
