// Running out of memory anywhere in a run: an allocation failure injected at
// one allocation after another, on whatever thread makes it. Each time the
// file at hand fails with its reason, no exception leaves the run, the run
// goes on with the next file, and no file is left half written.
#include <archive.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "cli/run.h"
#include "cli/table_report.h"
#include "cli/testing/captured_output.h"
#include "modgen/modgen.h"
#include "testing/temp_dir.h"

namespace {

// While armed, the allocation numbered `fail_at` (counted from the arming,
// over every thread) throws std::bad_alloc; the others succeed.
std::atomic<bool> g_armed{false};
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_fail_at{-1};

void* Allocate(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed) &&
      g_count.fetch_add(1, std::memory_order_relaxed) == g_fail_at.load(std::memory_order_relaxed)) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The program's own mappings (the page-aligned read buffers, the mapped
// files), which do not come from the heap: while armed, the one numbered
// `g_map_fail_at` and every one after it fail, as they do once the address
// space is used up.
std::atomic<bool> g_map_armed{false};
std::atomic<int64_t> g_map_count{0};
std::atomic<int64_t> g_map_fail_at{-1};

}  // namespace

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  const int64_t fail_at = g_map_fail_at.load(std::memory_order_relaxed);
  if (g_map_armed.load(std::memory_order_relaxed) &&
      g_map_count.fetch_add(1, std::memory_order_relaxed) >= fail_at && fail_at >= 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(::syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The standard library's temporary buffers take the nothrow forms: they must
// come from the same heap as the deletes above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace sonarex::cli {
namespace {

namespace fs = std::filesystem;
using sonarex::testing::CapturedOutput;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using Bytes = std::vector<uint8_t>;

Bytes Mod(const std::string& title, int patterns = 1) {
  modgen::ModuleOptions o;
  o.title = title;
  o.patterns = patterns;
  return modgen::BuildMod(o);
}

struct Outcome {
  int status = -1;
  std::string out, err;
  int64_t allocations = 0;
};

// The run of `s` with the allocation `fail_at` failing (-1: none), or with
// the mappings from `fail_at` on when `mappings`.
Outcome RunFailing(const Settings& s, int64_t fail_at, bool mappings = false) {
  CapturedOutput c;
  TableReport reporter(c.output(), s);
  Run run(s, c.output(), reporter);
  Outcome o;
  std::atomic<bool>& armed = mappings ? g_map_armed : g_armed;
  std::atomic<int64_t>& count = mappings ? g_map_count : g_count;
  count = 0;
  (mappings ? g_map_fail_at : g_fail_at) = fail_at;
  armed = true;
  try {
    o.status = run.Scan();
  } catch (...) {
    armed = false;
    ADD_FAILURE() << "an exception left the run at allocation " << fail_at;
  }
  armed = false;
  o.allocations = count;
  o.out = c.out();
  o.err = c.err();
  return o;
}

TEST(OutOfMemory, EveryAllocationCanFailAndTheRunGoesOn) {
  TempDir dir;
  Bytes plain(5000, 0x55);
  const Bytes first = Mod("First", 2);
  plain.insert(plain.end(), first.begin(), first.end());
  // Random bytes past a MiB: read ahead on threads of their own where
  // there are cores for them.
  std::mt19937 rng(3);
  Bytes noise(3 << 19);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  plain.insert(plain.end(), noise.begin(), noise.end());
  // A tar.gz (large enough to be unpacked on a thread) with a module and a
  // zip inside, the zip with a module.
  const Bytes zip = testing::Written(testing::kZip, {{"inner.mod", Mod("Inner")}});
  noise.resize(300000);
  WriteBytes(dir.File("b.tar.gz"),
             testing::Written(testing::kTarGz, {{"song.mod", Mod("Packed")},
                                                {"noise.bin", noise},
                                                {"in.zip", zip}}));
  WriteBytes(dir.File("a.bin"), plain);
  WriteBytes(dir.File("last.mod"), Mod("Last"));
  for (const Mode mode : {Mode::kList, Mode::kExtract}) {
    SCOPED_TRACE(mode == Mode::kList ? "list" : "extract");
    Settings s;
    s.mode = mode;
    s.files = {dir.File("a.bin"), dir.File("b.tar.gz"), dir.File("last.mod")};
    s.output_dir = dir.File("out");
    const Outcome whole = RunFailing(s, -1);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string last =
        mode == Mode::kList ? "last.mod: 1 find: 1 module" : "wrote " + dir.File("out/Last");
    ASSERT_NE(whole.out.find(last), std::string::npos) << whole.out;
    // Every allocation of a few hundred, and then enough of the others.
    int failures = 0;
    const int64_t step = std::max<int64_t>(1, whole.allocations / 300);
    for (int64_t at = 0; at < whole.allocations; at += at < 400 ? 1 : step) {
      fs::remove_all(dir.File("out"));
      const Outcome o = RunFailing(s, at);
      if (o.status != 0) {
        ++failures;
        EXPECT_EQ(o.status, 1) << at;
        EXPECT_NE(o.err.find(": not enough memory\n"), std::string::npos) << at << "\n" << o.err;
      }
      // The run got to its last file, unless the one failure hit that, or
      // the run's own set-up (the output folder), before any file: then it
      // ends there, cleanly.
      const bool set_up = o.out.empty() && o.err == "sonarex: not enough memory\n";
      if (!set_up && o.err.find("last.mod: not enough memory") == std::string::npos) {
        EXPECT_NE(o.out.find(last), std::string::npos) << at << "\n" << o.out << o.err;
      }
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir.File("out"), ec)) {
        EXPECT_NE(e.path().filename().string()[0], '.') << at << ": " << e.path();
      }
    }
    EXPECT_GT(failures, 50);  // the failures did come in the scan's parts
  }
}

// The read buffers are mapped, not allocated: one that cannot be mapped (on
// the caller's thread or a reading thread) fails its file, which aborted
// the run from a reading thread.
TEST(OutOfMemory, EveryReadBufferCanFailAndTheRunGoesOn) {
  TempDir dir;
  std::mt19937 rng(5);
  Bytes noise(3 << 20);  // read ahead on threads of their own where there are cores
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  WriteBytes(dir.File("a.bin"), noise);
  WriteBytes(dir.File("last.mod"), Mod("Last"));
  Settings s;
  s.mode = Mode::kList;
  s.files = {dir.File("a.bin"), dir.File("last.mod")};
  const Outcome whole = RunFailing(s, -1, /*mappings=*/true);
  ASSERT_EQ(whole.status, 0) << whole.err;
  int failures = 0;
  for (int64_t at = 0; at < whole.allocations; ++at) {
    const Outcome o = RunFailing(s, at, /*mappings=*/true);
    if (o.status == 0) continue;
    ++failures;
    EXPECT_EQ(o.status, 1) << at;
    EXPECT_NE(o.err.find(": not enough memory\n"), std::string::npos) << at << "\n" << o.err;
    if (o.err.find("last.mod: not enough memory") == std::string::npos) {
      EXPECT_NE(o.out.find("last.mod: 1 find: 1 module"), std::string::npos) << at << "\n" << o.out;
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace sonarex::cli
