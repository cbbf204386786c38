#include "bench/bench_cores.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace sonarex::bench {

namespace {

constexpr const char* kOnce = "SONAREX_BENCH_ONCE";

// Runs argv under the first `cores` CPUs of `allowed`, echoing its output;
// returns its exit status and keeps the lines worth a summary.
int RunUnder(char** argv, const cpu_set_t& allowed, int cores, std::vector<std::string>* keep) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < cores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &set);
      ++n;
    }
  }
  int out[2];
  if (::pipe(out) != 0) return 1;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::sched_setaffinity(0, sizeof set, &set);
    ::setenv(kOnce, "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* in = ::fdopen(out[0], "r");
  const std::string tag = "[" + std::to_string(cores) + (cores == 1 ? " core] " : " cores] ");
  char line[4096];
  while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
    std::string text(line);
    std::printf("%s%s", tag.c_str(), text.c_str());
    std::fflush(stdout);
    if (text.find("ratio") != std::string::npos || text.find("RSS") != std::string::npos ||
        text.find("speed") != std::string::npos || text.find("MiB file") != std::string::npos) {
      keep->push_back(tag + text);
    }
  }
  if (in != nullptr) std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int RunAtCoreCounts(char** argv, const std::function<int()>& body) {
  if (std::getenv(kOnce) != nullptr) return body();
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return body();
  const int all = CPU_COUNT(&allowed);
  std::vector<int> counts = {1};
  if (all >= 2) counts.push_back(2);
  if (all > 2) counts.push_back(all);
  std::vector<std::string> summary;
  int status = 0;
  for (int cores : counts) {
    const int s = RunUnder(argv, allowed, cores, &summary);
    if (s != 0) status = s;
  }
  std::printf("\nsummary at 1, 2 and %d cores:\n", all);
  for (const std::string& line : summary) std::printf("  %s", line.c_str());
  return status;
}

}  // namespace sonarex::bench
