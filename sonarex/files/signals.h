#pragma once

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace sonarex {

// Blocks the signals that end the program (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE) on the calling thread while it lives. Threads started meanwhile
// keep the mask, so that only the main thread takes these signals and its
// handlers never race with a step the main thread guards.
class ProgramSignalsBlocked {
 public:
  ProgramSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~ProgramSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  ProgramSignalsBlocked(const ProgramSignalsBlocked&) = delete;
  ProgramSignalsBlocked& operator=(const ProgramSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace sonarex
