/*
 * Starts a thread under the guard to see that it inherits the blocked signals, then checks that
 * the caller has them unblocked again.
 */
#include "files/signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace sonarex {
namespace {

bool Blocked(int sig) {
  sigset_t now;
  // With a null new set the call only reads the mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

TEST(ProgramSignalsBlocked, ThreadsStartedMeanwhileLeaveTheSignalsToTheCaller) {
  ASSERT_FALSE(Blocked(SIGINT));
  bool all_blocked = false;
  {
    const ProgramSignalsBlocked blocked;
    std::thread([&] {
      all_blocked = Blocked(SIGINT) && Blocked(SIGTERM) && Blocked(SIGHUP) && Blocked(SIGPIPE);
    }).join();
  }
  EXPECT_TRUE(all_blocked);
  EXPECT_FALSE(Blocked(SIGINT) || Blocked(SIGTERM) || Blocked(SIGHUP) || Blocked(SIGPIPE));
}

}  // namespace
}  // namespace sonarex
