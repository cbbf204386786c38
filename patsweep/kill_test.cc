// Signals the real patsweep at spread moments of a run over many modules. After any
// of them every module's name holds its original or its whole cleaned module. SIGKILL
// may leave a hidden temporary file and a backup link of the original behind; SIGINT,
// SIGTERM and SIGHUP let the replace in progress finish, so they leave nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "cleanup.h"
#include "driver.h"
#include "fake_file_systems.h"
#include "loader.h"
#include "mod_builder.h"
#include "run_program.h"
#include "writer.h"

namespace patsweep {
namespace {

namespace fs = std::filesystem;
using testing::ModBuilder;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

struct Module {
  Bytes original, cleaned;
};

// The cleaned module as patsweep writes it.
Bytes Cleaned(const Bytes& original) {
  auto mod = LoadModFromMemory(original, "m");
  if (!mod || CleanUpMod(*mod) == 0) return original;
  testing::MemoryFileSystem memory;
  const int fd = memory.Open("m", O_WRONLY | O_CREAT, 0644);
  EXPECT_TRUE(WriteMod(memory, fd, *mod));
  memory.Close(fd);
  return memory.Files().at("m");
}

// 120 modules of 8 KB to 300 KB, two out of three reducible.
std::map<std::string, Module> MakeModules() {
  std::mt19937 rng(7);
  std::map<std::string, Module> modules;
  for (int i = 0; i < 120; ++i) {
    ModBuilder b;
    const bool reducible = i % 3 != 2;
    if (reducible) b.Order(1, 1).Sample(1, 500);
    const unsigned words = 4000 + rng() % 60000;
    b.Sample(2, words).Sample(3, words / 2).Note(0, 0, 0, 2).Note(0, 1, 1, 3);
    char name[16];
    std::snprintf(name, sizeof name, "M%03d.MOD", i);
    Module& m = modules[name];
    m.original = b.Bytes();
    m.cleaned = Cleaned(m.original);
  }
  return modules;
}

void Fill(const TempDir& dir, const std::map<std::string, Module>& modules) {
  for (const auto& [name, m] : modules) testing::WriteFile(dir / name, m.original);
}

struct Check {
  int cleaned = 0, untouched = 0;
};

// Checks the folder after a run that `signal` ended; counts the modules' states.
Check CheckFolder(const TempDir& dir, const std::map<std::string, Module>& modules, int signal) {
  Check check;
  for (const auto& [name, m] : modules) {
    if (!fs::is_regular_file(dir / name)) {
      ADD_FAILURE() << name << " is gone";
      continue;
    }
    const Bytes now = testing::ReadFile(dir / name);
    if (now == m.cleaned) {
      ++check.cleaned;
    } else if (now == m.original) {
      ++check.untouched;
    } else {
      ADD_FAILURE() << name << " holds neither its original nor its cleaned module";
    }
  }
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename();
    if (modules.count(name) != 0) continue;
    if (signal != SIGKILL) {
      ADD_FAILURE() << "left behind: " << name;
    } else if (name.starts_with(".patsweep-") && name.ends_with(".tmp")) {
      // the hidden file of the replace in progress
    } else if (name.ends_with(".OLD") &&
               modules.count(name.substr(0, name.size() - 4) + ".MOD") != 0) {
      EXPECT_EQ(testing::ReadFile(e.path()),
                modules.at(name.substr(0, name.size() - 4) + ".MOD").original)
          << name;
    } else {
      ADD_FAILURE() << "left behind: " << name;
    }
  }
  return check;
}

TEST(PatsweepSignalled, EveryModuleStaysWhole) {
  const auto modules = MakeModules();
  // Whole runs set the time scale the signals are spread over; the quicker of two, as
  // a slow one on a busy machine would send most signals after the end.
  std::chrono::duration<double> whole(1e9);
  for (int round = 0; round < 2; ++round) {
    TempDir dir;
    Fill(dir, modules);
    const auto start = std::chrono::steady_clock::now();
    const int pid = testing::StartProgram({PATSWEEP_BIN, "*.MOD"}, dir.path());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    whole =
        std::min<std::chrono::duration<double>>(whole, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Check check = CheckFolder(dir, modules, 0);
    ASSERT_EQ(check.cleaned, 120);
  }
  const struct {
    int signal;
    int runs;
  } plans[] = {{SIGKILL, 16}, {SIGINT, 5}, {SIGTERM, 5}, {SIGHUP, 5}};
  int midway = 0;
  for (const auto& plan : plans) {
    for (int k = 0; k < plan.runs; ++k) {
      SCOPED_TRACE(::testing::Message() << strsignal(plan.signal) << " at " << k + 1 << "/"
                                        << plan.runs + 1 << " of " << whole.count() << " s");
      TempDir dir;
      Fill(dir, modules);
      const int pid = testing::StartProgram({PATSWEEP_BIN, "*.MOD"}, dir.path());
      std::this_thread::sleep_for(whole * (k + 1) / (plan.runs + 1));
      kill(pid, plan.signal);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // Killed by the signal, or done before it came.
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == plan.signal) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << status;
      const Check check = CheckFolder(dir, modules, plan.signal);
      if (check.cleaned > 0 && check.untouched > 40) ++midway;
    }
  }
  // The modules that cannot be reduced stay untouched: 40 of them.
  EXPECT_GE(midway, 2) << "too few signals came during the run";
}

// Runs patsweep in a child process that kills itself right before its `step`-th call
// on the file system; returns whether the run ended before reaching it.
bool RunKilledAt(const TempDir& dir, int step, const Batching& batching) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr) {
      _exit(2);
    }
    testing::FaultyFileSystem files;
    std::atomic<int> calls{0};
    files.before = [&](testing::Call, const std::string&, int) {
      if (++calls == step) kill(getpid(), SIGKILL);
    };
    const std::string pattern = dir / "*.MOD";
    char* argv[] = {const_cast<char*>("patsweep"), const_cast<char*>(pattern.c_str()), nullptr};
    _exit(PatsweepMain(2, argv, files, batching));
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return true;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  return false;
}

// A kill before every single call of a run over modules in batches of three, two of
// them on the disk at once: every module's name holds its original or its whole
// cleaned module.
TEST(PatsweepKilled, AtEveryStepOfABatchEveryModuleStaysWhole) {
  std::map<std::string, Module> modules;
  for (int i = 0; i < 8; ++i) {
    ModBuilder b;
    if (i != 5) b.Order(1, 1).Sample(1, 300);  // M5 cannot be reduced
    b.Sample(2, 200 + 50 * i).Sample(3, 100).Note(0, 0, 0, 2).Note(0, 1, 1, 3);
    Module& m = modules["M" + std::to_string(i) + ".MOD"];
    m.original = b.Bytes();
    m.cleaned = Cleaned(m.original);
  }
  Batching batching;
  batching.minModules = 3;
  batching.maxModules = 3;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << step);
    TempDir dir;
    Fill(dir, modules);
    const bool finished = RunKilledAt(dir, step, batching);
    const Check check = CheckFolder(dir, modules, finished ? 0 : SIGKILL);
    if (finished) {
      EXPECT_EQ(check.cleaned, 8);  // M5 is its own cleaned module
      break;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(step, 100) << "the run makes fewer calls than expected";
}

}  // namespace
}  // namespace patsweep
