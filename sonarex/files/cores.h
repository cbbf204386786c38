#pragma once

#include <optional>
#include <string_view>

namespace sonarex {

// The number of cores this process may run on at once: the CPUs of its
// affinity mask, fewer when a cgroup CPU quota (v2 cpu.max, v1
// cpu.cfs_quota_us / cpu.cfs_period_us) allows less time than that; at
// least 1. Read afresh on each call, for the calling thread.
int UsableCores();

// CPUs of the machine that no task is running on just now (from the
// kernel's count of running tasks, the caller included); 0 when unknown.
int IdleCpus();

// Whole cores a quota of `quota` microseconds per `period` gives: rounded
// down, at least 1; nothing for no limit (a negative quota) or nonsense.
std::optional<int> CoresOfQuota(long long quota, long long period);

// The same from the text of a cgroup v2 cpu.max file ("max 100000",
// "150000 100000").
std::optional<int> CoresOfCpuMax(std::string_view text);

}  // namespace sonarex
