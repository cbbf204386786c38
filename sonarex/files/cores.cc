#include "files/cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sonarex {

namespace {

int AffinityCores() {
  // Masks for machines of up to 4096 CPUs; a larger machine gets a failure
  // here and counts as what the standard library reports.
  cpu_set_t* set = CPU_ALLOC(4096);
  if (set == nullptr) return 1;
  const size_t size = CPU_ALLOC_SIZE(4096);
  int count = 0;
  if (::sched_getaffinity(0, size, set) == 0) count = CPU_COUNT_S(size, set);
  CPU_FREE(set);
  if (count <= 0) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  return count;
}

std::optional<std::string> ReadSmallFile(const std::string& name) {
  std::ifstream in(name);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<long long> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The cgroup paths of this process: for v2 the "0::" line, for v1 the line
// whose controllers include "cpu".
struct CgroupPaths {
  std::optional<std::string> v2;
  std::optional<std::string> v1_cpu;
};

CgroupPaths OwnCgroups() {
  CgroupPaths paths;
  const auto text = ReadSmallFile("/proc/self/cgroup");
  if (!text) return paths;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      paths.v2 = path;
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "cpu") paths.v1_cpu = path;
    }
  }
  return paths;
}

// The folder of `path` and each folder above it up to the root; a quota
// anywhere on the way limits the process.
std::vector<std::string> SelfAndParents(std::string path) {
  std::vector<std::string> out;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    out.push_back(path);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path.empty()) break;
    path.resize(slash);
  }
  return out;
}

std::optional<int> QuotaCores() {
  std::optional<int> cores;
  const auto keep = [&](std::optional<int> c) {
    if (c) cores = cores ? std::min(*cores, *c) : *c;
  };
  const CgroupPaths paths = OwnCgroups();
  if (paths.v2) {
    for (const std::string& dir : SelfAndParents(*paths.v2)) {
      if (const auto text = ReadSmallFile("/sys/fs/cgroup" + dir + "/cpu.max")) {
        keep(CoresOfCpuMax(*text));
      }
    }
  }
  if (paths.v1_cpu) {
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      for (const std::string& dir : SelfAndParents(*paths.v1_cpu)) {
        const auto quota = ReadSmallFile(mount + dir + "/cpu.cfs_quota_us");
        const auto period = ReadSmallFile(mount + dir + "/cpu.cfs_period_us");
        if (!quota || !period) continue;
        const auto q = ParseNumber(*quota);
        const auto p = ParseNumber(*period);
        if (q && p) keep(CoresOfQuota(*q, *p));
      }
    }
  }
  return cores;
}

}  // namespace

std::optional<int> CoresOfQuota(long long quota, long long period) {
  if (quota < 0 || period <= 0) return std::nullopt;
  return static_cast<int>(std::max<long long>(1, quota / period));
}

std::optional<int> CoresOfCpuMax(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view quota = text.substr(0, blank);
  if (quota == "max") return std::nullopt;
  const auto q = ParseNumber(quota);
  const auto p = ParseNumber(text.substr(blank + 1));
  if (!q || !p) return std::nullopt;
  return CoresOfQuota(*q, *p);
}

int IdleCpus() {
  const auto text = ReadSmallFile("/proc/stat");
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (!text || online <= 0) return 0;
  const auto at = text->find("\nprocs_running ");
  if (at == std::string::npos) return 0;
  const std::string_view rest = std::string_view(*text).substr(at + 15);
  const auto running = ParseNumber(rest.substr(0, rest.find('\n')));
  if (!running) return 0;
  return static_cast<int>(std::max<long long>(0, online - *running));
}

int UsableCores() {
  int cores = AffinityCores();
  if (const auto quota = QuotaCores()) cores = std::min(cores, *quota);
  return std::max(cores, 1);
}

}  // namespace sonarex
