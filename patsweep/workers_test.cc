#include "workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>

namespace patsweep {
namespace {

TEST(Workers, ForEachDoesEveryItemOnceAlsoWithEveryWorkerBusy) {
  Workers workers(2);
  std::vector<int> items(500);
  std::iota(items.begin(), items.end(), 0);
  std::vector<std::atomic<int>> seen(items.size());
  workers.ForEach(items, 8, [&](int i) { ++seen[i]; });
  for (const auto& count : seen) ASSERT_EQ(count, 1);

  // Both workers held: the caller does every item itself instead of waiting for them.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int t = 0; t < 2; ++t) ASSERT_TRUE(workers.Post([released] { released.wait(); }));
  int sum = 0;
  workers.ForEach(items, 8, [&](int i) { sum += i; });
  EXPECT_EQ(sum, 499 * 500 / 2);
  release.set_value();
}

}  // namespace
}  // namespace patsweep
