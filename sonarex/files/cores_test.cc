#include "files/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace sonarex {
namespace {

TEST(CoresTest, QuotasInWholeCores) {
  struct Case {
    std::string_view cpu_max;
    std::optional<int> cores;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2},     {"150000 100000", 1},
      {"50000 100000\n", 1},          {"1600000 100000\n", 16},   {"", std::nullopt},
      {"junk 100000", std::nullopt},  {"100000 0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CoresOfCpuMax(c.cpu_max), c.cores) << c.cpu_max;
  EXPECT_EQ(CoresOfQuota(-1, 100000), std::nullopt);  // v1: no limit
  EXPECT_EQ(CoresOfQuota(300000, 100000), 3);
}

TEST(CoresTest, FollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const int allowed = CPU_COUNT(&all);
  EXPECT_GE(UsableCores(), 1);
  EXPECT_LE(UsableCores(), allowed);
  // The count is the calling thread's: one allowed CPU gives one core.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCores(), 1);
  }).join();
}

}  // namespace
}  // namespace sonarex
