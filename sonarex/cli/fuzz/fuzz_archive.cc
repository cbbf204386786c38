// Feeds mutated small archives, as a file on the command line, through the
// command line's whole archive path: the marker tests, the compression
// layers, libarchive's readers, the members unpacked (into memory and into
// temporary files, ahead on a thread of their own or not), nested archives,
// the bomb and temporary-file limits (scaled down, so that a run stays
// short), the damage accounts, and the finds of every member judged and
// reported. A run must end with its exit status (0, or 1 for damage), never
// crash, and leave no temporary file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archives/limits.h"
#include "cli/json_report.h"
#include "cli/output.h"
#include "cli/run.h"
#include "cli/settings.h"
#include "cli/table_report.h"

namespace {

// The machine failed the harness (a full disk, no file descriptors): says so
// before the abort, so that the log tells it from a fault of the program.
[[noreturn]] void Fail(const char* what, int err) {
  std::fprintf(stderr, "fuzz_archive: %s: %s (the machine, not the input)\n", what,
               std::strerror(err));
  std::abort();
}

// A folder of its own for the input file, made once and removed at the end.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/fuzz_archive-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a temporary folder", errno);
    return pattern;
  }();
  static const bool removed_at_exit = std::atexit([] {
    ::unlink((Folder() + "/in.tar.gz").c_str());
    ::rmdir(Folder().c_str());
  }) == 0;
  (void)removed_at_exit;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sonarex::cli;
  const std::string path = Folder() + "/in.tar.gz";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot make the input file", errno);
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, data + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write the input file", n < 0 ? errno : ENOSPC);
    at += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) Fail("cannot write the input file", errno);
  // The first byte picks the report and whether members are unpacked on a
  // thread; the archive is all of it.
  const uint8_t pick = size > 0 ? data[0] : 0;
  Settings s;
  s.mode = Mode::kList;
  s.all = (pick & 1) != 0;
  s.json = (pick & 2) != 0;
  s.files = {path};
  static std::FILE* const null = std::fopen("/dev/null", "we");
  if (null == nullptr) Fail("cannot open /dev/null", errno);
  Output out(null, null, /*bar=*/false, /*utf8=*/true);
  TableReport table(out, s);
  JsonReport json(out, s);
  Run run(s, out, s.json ? static_cast<Reporter&>(json) : table);
  sonarex::archives::ArchiveLimits limits;
  limits.memory = 64 << 10;  // larger members go to temporary files
  limits.ahead = 256 << 10;
  limits.ahead_without_thread = 256 << 10;
  limits.ahead_on_disk = 1 << 20;
  limits.thread_from = (pick & 4) != 0 ? 0 : INT64_MAX;
  limits.max_member = 8 << 20;
  limits.bomb_floor = 1 << 20;
  limits.bomb_stop = 32 << 20;
  limits.max_temp_held = 16 << 20;
  limits.max_temp_written = 64 << 20;
  run.SetArchiveLimits(limits);
  const int status = run.Scan();
  if (status != 0 && status != 1) {
    std::fprintf(stderr, "fuzz_archive: exit status %d\n", status);
    std::abort();
  }
  return 0;
}
