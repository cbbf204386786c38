#pragma once

#include <functional>

namespace sonarex::bench {

// Runs a benchmark at 1 core, 2 cores and every core this process may use,
// in one go: the program re-runs itself under each affinity mask, its
// output is shown line by line under the core count, and a summary of
// every line that gives a ratio or a peak RSS follows at the end. In such a
// re-run (or with SONAREX_BENCH_ONCE set) `body` runs instead, on the cores
// it was given. Returns the exit status for main.
int RunAtCoreCounts(char** argv, const std::function<int()>& body);

}  // namespace sonarex::bench
