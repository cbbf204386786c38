// The command line run as users run it: the real binary, in a temporary
// folder, with its output captured.
#include <archive.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "cli/cli_texts.h"
#include "cli/command_line.h"
#include "cli/naming.h"
#include "cli/progress.h"
#include "cli/testing/run_sonarex.h"
#include "formats/format_testing.h"
#include "formats/registry.h"
#include "modgen/amf.h"
#include "modgen/dbm.h"
#include "modgen/dsm.h"
#include "modgen/gdm.h"
#include "modgen/imf.h"
#include "modgen/it.h"
#include "modgen/j2b.h"
#include "modgen/mdl.h"
#include "modgen/med.h"
#include "modgen/modgen.h"
#include "modgen/mt2.h"
#include "modgen/okt.h"
#include "modgen/packed.h"
#include "modgen/psm.h"
#include "modgen/ptm.h"
#include "modgen/ult.h"
#include "modgen/xm.h"
#include "testing/temp_dir.h"

#ifdef SONAREX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.hpp>
#endif

namespace sonarex::cli {
namespace {

namespace fs = std::filesystem;
using sonarex::testing::ReadBytes;
using sonarex::testing::ReadText;
using sonarex::testing::TempDir;
using sonarex::testing::WriteBytes;
using Bytes = std::vector<uint8_t>;

struct RunResult {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

struct RunSetup {
  std::string cwd;
  long long file_size_limit = -1;
  bool stderr_on_pty = false;  // stderr is a terminal; its output lands in Run::err
  bool stdin_pipe = false;     // stdin is an empty pipe instead of /dev/null
  int kill_after_us = -1;      // sends `kill_signal` this long after the start
  int kill_signal = SIGTERM;
  std::string lc_all = "";  // LC_ALL, when not the test's own
};

RunResult RunSonarex(const std::vector<std::string>& args, const RunSetup& setup = {}) {
  TempDir io;
  const std::string out = io.File("out"), err = io.File("err");
  int master = -1, slave = -1;
  if (setup.stderr_on_pty && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  std::vector<std::string> argv = {SONAREX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int pipe_ends[2] = {-1, -1};
  if (setup.stdin_pipe && ::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) ::_exit(127);
    if (!setup.lc_all.empty()) ::setenv("LC_ALL", setup.lc_all.c_str(), 1);
    ::dup2(setup.stdin_pipe ? pipe_ends[0] : ::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (setup.stderr_on_pty) {
      ::dup2(slave, 2);
    } else {
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    }
    if (setup.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                         static_cast<rlim_t>(setup.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::alarm(60);  // a run that blocks ends instead of hanging the test
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  if (setup.kill_after_us >= 0) {
    ::usleep(static_cast<useconds_t>(setup.kill_after_us));
    ::kill(pid, setup.kill_signal);
  }
  if (setup.stdin_pipe) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
  }
  RunResult run;
  if (setup.stderr_on_pty) {
    ::close(slave);
    char buffer[4096];
    while (true) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has closed its side
      run.err.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.out = ReadText(out);
  if (!setup.stderr_on_pty) run.err = ReadText(err);
  return run;
}

Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

modgen::ModuleOptions Titled(const std::string& title, int patterns = 1, int samples = 2) {
  modgen::ModuleOptions o;
  o.title = title;
  o.patterns = patterns;
  o.samples = samples;
  return o;
}

// The files of a folder, by name.
std::map<std::string, Bytes> FilesIn(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = ReadBytes(e.path().string());
  }
  return files;
}

// The arguments read in-process: what each asks for, the first usage
// error's text, and an unknown option past a usage error.
TEST(ParseArguments, ValuesInEveryFormAndTheFirstErrorWins) {
  struct Case {
    std::vector<std::string> args;
    Parsed parsed;
    std::string error;
  };
  const Case cases[] = {
      {{"--extract", "-oout", "--", "-file"}, Parsed::kRun, ""},
      {{"--extract", "--output=out", "f"}, Parsed::kRun, ""},
      {{"--list", "--scan-options", "s3m,MOD4", "f"}, Parsed::kRun, ""},
      {{"--list", "--range", "1M:64K", "f"}, Parsed::kRun, ""},
      {{"--list", "--extract", "-o", "f"}, Parsed::kUsageError, std::string(texts::kTwoModes)},
      {{"--list", "--range", "1M:0", "f"}, Parsed::kUsageError,
       texts::Fill(texts::kBadRange, "1M:0")},
      {{"--list", "--json", "--bogus"}, Parsed::kUnknownOption, "unknown option '--bogus'"},
      {{"--list", "--extract", "--help"}, Parsed::kUsageError, std::string(texts::kTwoModes)},
      {{"--version", "--list"}, Parsed::kVersion, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"sonarex"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Settings s;
    std::string error;
    EXPECT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data(), &s, &error), c.parsed)
        << words[1];
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    if (c.parsed == Parsed::kRun && c.args[0] == "--extract") {
      EXPECT_EQ(s.output_dir, "out");
      EXPECT_EQ(s.files.back(), c.args.back());
    }
  }
}

TEST(CommandLine, OptionsHelpVersionAndUsageErrors) {
  TempDir dir;
  WriteBytes(dir.File("plain"), Bytes(100, 0));
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has;  // "": standard output stays empty
    std::string err_has;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: sonarex", ""},
      {{"-h"}, 0, "--extract", ""},
      {{"--version"}, 0, "sonarex 2.15\n", ""},
      {{"--bogus", "plain"}, 2, "", "sonarex: unknown option '--bogus'\nTry 'sonarex --help'"},
      {{"--list", "-x", "plain"}, 2, "", "unknown option '-x'"},
      {{"plain"}, 1, "", "sonarex: say --list, --extract or --merge\n"},
      {{"--list"}, 1, "", "no file to scan"},
      {{"--list", "--extract", "plain"}, 1, "", "cannot be combined"},
      {{"--depack", "--list", "plain"}, 1, "", "--depack extracts: it cannot be combined"},
      {{"--depack", "-o", "out", "plain"}, 0, "", "plain: 0 modules written"},
      {{"--list", "--scan-options", "mod4,wav", "plain"}, 1, "", "unknown scan option 'wav'"},
      {{"--list", "--scan-options"}, 1, "", "option '--scan-options' needs a value"},
      {{"--list", "-o", "out", "plain"}, 1, "", "-o is an option of --extract"},
      {{"--extract", "-o", "plain", "plain"}, 1, "", "sonarex: plain is not a folder\n"},
      {{"--extract", "--all", "plain"}, 1, "", "--all is an option of --list"},
      {{"--list", "missing"}, 1, "", "sonarex: missing: File not found\n"},
      {{"--list", "nodir/missing"}, 1, "", "sonarex: nodir/missing: Path not found\n"},
      {{"--list", "folder"}, 1, "", "sonarex: folder: Path/File access error\n"},
      {{"--list", "plain"}, 0, "plain: 0 finds: 0 modules, 0 rejected\n", ""},
      {{"--list", "--scan-options=MOD4,s3m", "--", "plain"}, 0, "0 finds", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const RunResult run = RunSonarex(c.args, {.cwd = dir.path().string()});
    EXPECT_EQ(run.status, c.status) << line << run.err;
    if (c.out_has.empty()) {
      EXPECT_EQ(run.out, "") << line;
    } else {
      EXPECT_NE(run.out.find(c.out_has), std::string::npos) << line << run.out;
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(run.err, "") << line;
    } else {
      EXPECT_NE(run.err.find(c.err_has), std::string::npos) << line << run.err;
    }
  }
}

TEST(CommandLine, APipeIsRefusedWithAClearMessage) {
  RunSetup setup;
  setup.stdin_pipe = true;
  const RunResult run = RunSonarex({"--list", "/dev/stdin"}, setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "sonarex: /dev/stdin: cannot be read at any position (a pipe?): give a file\n");
}

// Each with its own reason: FIFOs, devices, sockets and loops of links.
TEST(CommandLine, FifosDevicesSocketsAndLinkLoopsAreRefusedWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = dir.File("sock");
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("loop2", dir.path() / "loop1");
  fs::create_symlink("loop1", dir.path() / "loop2");
  WriteBytes(dir.File("plain"), modgen::BuildMod(Titled("Plain")));
  const RunResult run =
      RunSonarex({"--list", "fifo", "/dev/zero", "/dev/urandom", "sock", "loop1", "plain"},
                 {.cwd = dir.path().string()});
  ::close(sock);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "sonarex: fifo: cannot be read at any position (a pipe?): give a file\n"
            "sonarex: /dev/zero: a character device, which cannot be scanned: give a file or a "
            "disk\n"
            "sonarex: /dev/urandom: a character device, which cannot be scanned: give a file or "
            "a disk\n"
            "sonarex: sock: not a regular file\n"
            "sonarex: loop1: Too many levels of symbolic links\n"
            "sonarex: 1 file scanned: 1 module, 0 rejected; 5 failed\n");
  // The files after them are scanned as usual.
  EXPECT_NE(run.out.find("plain: 1 find: 1 module, 0 rejected\n"), std::string::npos) << run.out;
}

TEST(Naming, DisplayNamesShowControlCharactersAsQuestionMarks) {
  EXPECT_EQ(DisplayName("a\x1b[2J\r\n\x07\x7f\x9b\xc2\x9b.mod"), "a?[2J??????.mod");
  EXPECT_EQ(DisplayName("caf\xc3\xa9 tune.mod"), "caf\xc3\xa9 tune.mod");
}

TEST(Naming, DisplayTitlesShowControlBytesAsPictographs) {
  EXPECT_EQ(DisplayTitle(std::string("  Song\0\0", 8)), "Song");
  EXPECT_EQ(DisplayTitle("a\x01z"), "a\u263Az");
  EXPECT_EQ(DisplayTitle(std::string("a\0z", 3)), "a z");
}

TEST(Progress, TheBarStaysWithinItsCells) {
  EXPECT_EQ(ProgressBar::Text("f", 0, false),
            "f  .............................. "
            "  0%");
  EXPECT_EQ(ProgressBar::Text("f", 50, false),
            "f  ###############............... "
            " 50%");
  EXPECT_EQ(ProgressBar::Text("f", 250, false), ProgressBar::Text("f", 100, false));
  EXPECT_EQ(ProgressBar::Text("f", -5, false), ProgressBar::Text("f", 0, false));
  // A long name is cut before a whole character, never inside one.
  std::string name;
  for (int i = 0; i < 20; ++i) name += "\u2588";  // 3 bytes each
  EXPECT_EQ(ProgressBar::Text(name, 0, true).substr(0, 3 + 12 * 3), "..." + name.substr(0, 12 * 3));
}

// One module placed in the test file.
struct Placed {
  std::string name;  // the file --extract is to write
  size_t offset;
  Bytes bytes;
};

// Random bytes with modules of every format at known places: some with
// their ID across a multiple of 1 MiB, two with the same ID close together,
// one at the first byte and one ending at the last.
struct Embedded {
  Bytes file;
  std::vector<Placed> modules;
};

Embedded MakeEmbedded() {
  using modgen::Format;
  Embedded e;
  e.file = RandomBytes(6 << 20, 1234);
  auto place = [&](std::string name, size_t offset, Bytes bytes) {
    std::copy(bytes.begin(), bytes.end(), e.file.begin() + static_cast<ptrdiff_t>(offset));
    e.modules.push_back({std::move(name), offset, std::move(bytes)});
  };
  constexpr size_t kMiB = 1 << 20;
  place("First.669", 0, modgen::Build669(Titled("First")));
  // IDs across the block boundaries: MOD at 1080, S3M at 44, STM at 20.
  place("Across one.mod", kMiB - 1082, modgen::BuildMod(Titled("Across one", 2)));
  place("Across two.s3m", 2 * kMiB - 46, modgen::BuildS3m(Titled("Across two")));
  place("Across three.stm", 3 * kMiB - 23, modgen::BuildStm(Titled("Across three")));
  place("Eight.mod", 3 * kMiB + 100000, modgen::BuildMod(Titled("Eight"), "8CHN"));
  place("Halves.mod", 3 * kMiB + 300000, modgen::BuildMod(Titled("Halves", 3), "FLT8"));
  place("Six.mod", 3 * kMiB + 500000, modgen::BuildMod(Titled("Six"), "6CHN"));
  // Two "M.K." modules ten bytes apart.
  const Bytes twin1 = modgen::BuildMod(Titled("Twin one"));
  const size_t twin_at = 4 * kMiB;
  place("Twin one.mod", twin_at, twin1);
  place("Twin two.mod", twin_at + twin1.size() + 10, modgen::BuildMod(Titled("Twin two")));
  place("Tracks.mtm", 4 * kMiB + 300000, modgen::BuildMtm(Titled("Tracks", 2)));
  place("Far away.far", 5 * kMiB - 2, modgen::BuildFar(Titled("Far away")));
  const Bytes last = modgen::Build669(Titled("  Last"));  // begins "if  "
  place("Last.669", e.file.size() - last.size(), last);
  return e;
}

TEST(CommandLine, ExtractWritesExactlyTheEmbeddedModules) {
  TempDir dir;
  const Embedded e = MakeEmbedded();
  WriteBytes(dir.File("GAME.DAT"), e.file);
  const RunResult run =
      RunSonarex({"--extract", "GAME.DAT", "-o", "out"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, Bytes> expected;
  for (const auto& m : e.modules) expected[m.name] = m.bytes;
  const auto written = FilesIn(dir.path() / "out");
  std::set<std::string> names, expected_names;
  for (const auto& [name, bytes] : written) names.insert(name);
  for (const auto& [name, bytes] : expected) expected_names.insert(name);
  EXPECT_EQ(names, expected_names) << run.out;
  for (const auto& [name, bytes] : expected) {
    auto it = written.find(name);
    if (it != written.end()) {
      EXPECT_TRUE(it->second == bytes) << name;
    }
  }
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'),
            static_cast<ptrdiff_t>(e.modules.size()))
      << run.out;
  EXPECT_NE(run.out.find("wrote out/Twin two.mod (MOD #"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("GAME.DAT: 12 modules written"), std::string::npos) << run.err;

#ifdef SONAREX_HAVE_OPENMPT
  for (const auto& [name, bytes] : written) {
    std::ostringstream log;
    EXPECT_NO_THROW({ openmpt::module module(bytes, log); }) << name;
  }
#endif
}

// --depack writes a packed module as the MOD it encodes, a MOD as it is, and
// a packed module cut by the end of the file as it is, saying why.
TEST(CommandLine, DepackWritesPackedModulesAsTheirMods) {
  TempDir dir;
  const Bytes packed = modgen::BuildThePlayer({"", 2, 3, 500}, 61);
  const Bytes mod = modgen::BuildMod(Titled("Plain", 1, 2));
  Bytes file = RandomBytes(3000, 5);
  file.insert(file.end(), packed.begin(), packed.end());
  file.insert(file.end(), 2000, 0);
  file.insert(file.end(), mod.begin(), mod.end());
  file.insert(file.end(), packed.begin(), packed.end() - 100);
  WriteBytes(dir.File("GAME.DAT"), file);
  const RunResult run = RunSonarex({"--depack", "GAME.DAT", "-o", "out"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  Bytes depacked;
  std::string reason;
  ASSERT_TRUE(formats::P61a().depack(packed, &depacked, &reason)) << reason;
  EXPECT_EQ(run.out, "wrote out/GAME.DAT-1.mod (P61A #1 at 3000, " + std::to_string(packed.size()) +
                         " bytes, depacked to " + std::to_string(depacked.size()) + " bytes)\n"
                         "wrote out/Plain.mod (MOD #2 at " + std::to_string(5000 + packed.size()) +
                         ", " + std::to_string(mod.size()) + " bytes)\n"
                         "wrote out/GAME.DAT-3.p61 (P61A #3 at " +
                         std::to_string(5000 + packed.size() + mod.size()) + ", " +
                         std::to_string(packed.size() - 100) + " of " + std::to_string(packed.size()) +
                         " bytes, truncated, not depacked: it is cut)\n");
  EXPECT_TRUE(ReadBytes(dir.File("out/GAME.DAT-1.mod")) == depacked);
  EXPECT_TRUE(ReadBytes(dir.File("out/Plain.mod")) == mod);
  EXPECT_TRUE(ReadBytes(dir.File("out/GAME.DAT-3.p61")) ==
              Bytes(packed.begin(), packed.end() - 100));
}

// A packed module whose offsets put its sample data 20 MiB on (The Player
// 4's are 32 bits) is not read into memory whole to be depacked: it is
// copied as it is, saying why.
TEST(CommandLine, DepackCopiesAPackedModuleLargerThanAnyMod) {
  TempDir dir;
  Bytes module = modgen::BuildThePlayer4({"", 2, 3, 500}, "P40A");
  const formats::Check check =
      formats::testing::CheckWithPartMoved(formats::P40a(), module, 16, 20u << 20);
  ASSERT_TRUE(check.valid) << check.reason;
  module.resize(static_cast<size_t>(check.length));
  WriteBytes(dir.File("GAME.DAT"), module);
  const RunResult run = RunSonarex({"--depack", "GAME.DAT", "-o", "out"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "wrote out/GAME.DAT-1.p40 (P40A #1 at 0, " + std::to_string(module.size()) +
                         " bytes, not depacked: larger than 16 MiB)\n");
  EXPECT_TRUE(ReadBytes(dir.File("out/GAME.DAT-1.p40")) == module);
}

TEST(CommandLine, ListShowsEveryModuleWithItsExactLengthAndTitle) {
  TempDir dir;
  const Embedded e = MakeEmbedded();
  WriteBytes(dir.File("GAME.DAT"), e.file);
  const RunResult run = RunSonarex({"--list", "GAME.DAT"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& m : e.modules) {
    const std::string title = m.name.substr(0, m.name.rfind('.'));
    char line[200];
    std::snprintf(line, sizeof line, "  %14zu  %10zu  ok         \"%s\"\n", m.offset,
                  m.bytes.size(), title.c_str());
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
  EXPECT_NE(run.out.find("GAME.DAT: 12 finds: 12 modules, 0 rejected"), std::string::npos)
      << run.out;
}

// An ID may be a piece of another format's ID or fixed header ("OKTA" begins
// "OKTASONG", each DSIK form holds the other's "DSMF" at a fixed place):
// such a piece is no find, so every built module is one find and no more.
TEST(CommandLine, IdsInsideAnotherFormatsHeaderAreNoFinds) {
  TempDir dir;
  const modgen::ModuleOptions o = Titled("T");
  const std::vector<Bytes> modules = {
      modgen::BuildMod(o),       modgen::BuildStm(o),    modgen::BuildS3m(o),
      modgen::Build669(o),       modgen::BuildMtm(o),    modgen::BuildFar(o),
      modgen::BuildXm(o),        modgen::BuildIt(o),     modgen::BuildAmf(o),
      modgen::BuildAsylumAmf(o), modgen::BuildDbm(o),    modgen::BuildDsm(o),
      modgen::BuildDsm(o, true), modgen::BuildGdm(o),    modgen::BuildImf(o),
      modgen::BuildJ2b(o),       modgen::BuildMdl(o),    modgen::BuildMed(o),
      modgen::BuildMed(o, true), modgen::BuildMt2(o),    modgen::BuildOkt(o),
      modgen::BuildPsm(o),       modgen::BuildOldPsm(o), modgen::BuildPtm(o),
      modgen::BuildUlt(o),       modgen::BuildStk(o)};
  Bytes file(2000, 0);
  for (const Bytes& m : modules) {
    file.insert(file.end(), m.begin(), m.end());
    file.resize(file.size() + 2000);
  }
  WriteBytes(dir.File("f"), file);
  const RunResult run = RunSonarex({"--list", "--all", "f"}, {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string n = std::to_string(modules.size());
  EXPECT_NE(run.out.find("f: " + n + " finds: " + n + " modules, 0 rejected"), std::string::npos)
      << run.out;
}

// The 15-sample module has no ID: it is found by its fields under its own
// scan option, and extracted as a MOD.
TEST(CommandLine, AModuleWithoutAnIdIsFoundUnderItsOwnScanOption) {
  TempDir dir;
  const Bytes stk = modgen::BuildStk(Titled("Fifteen"));
  const Bytes mod = modgen::BuildMod(Titled("Thirty-one"));
  Bytes file = RandomBytes(3001, 5);
  const size_t stk_at = file.size();
  file.insert(file.end(), stk.begin(), stk.end());
  file.resize(file.size() + 777);
  file.insert(file.end(), mod.begin(), mod.end());
  WriteBytes(dir.File("f"), file);
  const auto list = [&](const std::string& options) {
    return RunSonarex({"--list", "--scan-options", options, "f"}, {.cwd = dir.path().string()}).out;
  };
  char line[120];
  std::snprintf(line, sizeof line, "    1  STK  %14zu  %10zu  ok         \"Fifteen\"", stk_at,
                stk.size());
  EXPECT_NE(list("stk").find(line), std::string::npos) << list("stk");
  EXPECT_NE(list("stk").find("f: 1 find: 1 module, 0 rejected\n"), std::string::npos);
  EXPECT_EQ(list("mod4").find("STK"), std::string::npos);
  EXPECT_NE(list("all").find("f: 2 finds: 2 modules, 0 rejected"), std::string::npos);
  const RunResult run = RunSonarex({"--extract", "f"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir.File("Fifteen.mod")), stk);
}

TEST(CommandLine, ChanceMatchesOfTheShortIdsAreCountedAndListedOnlyWithAll) {
  TempDir dir;
  WriteBytes(dir.File("noise"), RandomBytes(4 << 20, 99));  // about 128 "if" and "JN"
  const RunResult plain = RunSonarex({"--list", "noise"}, {.cwd = dir.path().string()});
  EXPECT_EQ(plain.status, 0);
  const size_t at = plain.out.find("noise: 0 finds: 0 modules, 0 rejected; ");
  ASSERT_NE(at, std::string::npos) << plain.out;
  const long chance = std::stol(plain.out.substr(plain.out.find("; ", at) + 2));
  EXPECT_GT(chance, 50);
  EXPECT_NE(
      plain.out.find(" chance matches of the 669, MTM and AMF IDs not listed (--all lists them)\n"),
      std::string::npos);
  EXPECT_EQ(plain.out.find("rejected  "), std::string::npos) << plain.out;

  const RunResult all = RunSonarex({"--list", "--all", "noise"}, {.cwd = dir.path().string()});
  EXPECT_EQ(all.status, 0);
  size_t lines = 0;
  for (size_t p = all.out.find("\n    -  "); p != std::string::npos;
       p = all.out.find("\n    -  ", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(chance)) << all.out;
  EXPECT_NE(all.out.find(std::to_string(chance) + " chance matches of the 669, MTM and AMF IDs\n"),
            std::string::npos);
}

#ifndef SONAREX_HAVE_OPENMPT
TEST(CommandLine, ExtractedModulesLoadInAModulePlayer) {
  GTEST_SKIP() << "libopenmpt is not installed (Debian package libopenmpt-dev)";
}
#endif

TEST(CommandLine, ExtractNeverReplacesAFileAndNamesUntitledModulesAfterTheScannedFile) {
  TempDir dir;
  const Bytes same1 = modgen::BuildMod(Titled("Same"));
  const Bytes same2 = modgen::BuildMod(Titled("Same", 2));
  const Bytes untitled = modgen::BuildS3m(Titled(""));
  Bytes file = RandomBytes(3000, 7);
  for (const Bytes* m : {&same1, &same2, &untitled}) {
    file.insert(file.end(), m->begin(), m->end());
    file.resize(file.size() + 500, 0x55);
  }
  WriteBytes(dir.File("data.bin"), file);
  WriteBytes(dir.File("Same.mod"), Bytes{'k', 'e', 'e', 'p'});
  const RunResult run = RunSonarex({"--extract", "data.bin"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadText(dir.File("Same.mod")), "keep");
  EXPECT_TRUE(ReadBytes(dir.File("Same-2.mod")) == same1);
  EXPECT_TRUE(ReadBytes(dir.File("Same-3.mod")) == same2);
  EXPECT_TRUE(ReadBytes(dir.File("data.bin-3.s3m")) == untitled) << run.out;
  EXPECT_EQ(FilesIn(dir.path()).size(), 5u);  // nothing else, no temporary file left

  // A second run adds new names again.
  ASSERT_EQ(RunSonarex({"--extract", "data.bin"}, {.cwd = dir.path().string()}).status, 0);
  EXPECT_TRUE(ReadBytes(dir.File("Same-4.mod")) == same1);
  EXPECT_TRUE(ReadBytes(dir.File("data.bin-3-2.s3m")) == untitled);
}

TEST(CommandLine, AModuleCutByTheEndOfTheFileIsMarkedTruncatedAndCopiedToTheEnd) {
  TempDir dir;
  const Bytes module = modgen::BuildMod(Titled("Cut", 2, 3));
  Bytes file = RandomBytes(5000, 3);
  const size_t keep = module.size() - 700;  // part of the last sample is missing
  file.insert(file.end(), module.begin(), module.begin() + static_cast<ptrdiff_t>(keep));
  WriteBytes(dir.File("dump"), file);
  const RunResult list = RunSonarex({"--list", "dump"}, {.cwd = dir.path().string()});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("  5000  " + std::string(10 - std::to_string(module.size()).size(), ' ') +
                          std::to_string(module.size()) + "  truncated  \"Cut\""),
            std::string::npos)
      << list.out;
  const RunResult run = RunSonarex({"--extract", "dump", "-o", "o"}, {.cwd = dir.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(std::to_string(keep) + " of " + std::to_string(module.size()) +
                         " bytes, truncated)"),
            std::string::npos)
      << run.out;
  const Bytes cut(module.begin(), module.begin() + static_cast<ptrdiff_t>(keep));
  EXPECT_TRUE(ReadBytes(dir.File("o/Cut.mod")) == cut);
}

TEST(CommandLine, AFullDiskLeavesNoPartialFileAndFails) {
  TempDir dir;
  const Bytes small = modgen::BuildMod(Titled("Small", 1, 1));
  const Bytes big = modgen::BuildMod(Titled("Big", 8, 8));
  Bytes file = small;
  file.insert(file.end(), big.begin(), big.end());
  WriteBytes(dir.File("in"), file);
  const RunResult run = RunSonarex(
      {"--extract", "in", "-o", "out"},
      {.cwd = dir.path().string(), .file_size_limit = static_cast<long long>(small.size() + 100)});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("sonarex: out/Big.mod: Disk full\n"), std::string::npos) << run.err;
  const auto written = FilesIn(dir.path() / "out");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written.begin()->second == small);
}

TEST(CommandLine, TheProgressBarIsDrawnOnlyOnATerminal) {
  TempDir dir;
  Bytes file(ProgressBar::kMinSize + 1000, 0);
  const Bytes module = modgen::BuildMod(Titled("Mid"));
  std::copy(module.begin(), module.end(), file.begin() + (1 << 20));
  WriteBytes(dir.File("big"), file);
  const RunResult tty =
      RunSonarex({"--list", "big"}, {.cwd = dir.path().string(), .stderr_on_pty = true});
  EXPECT_EQ(tty.status, 0);
  EXPECT_NE(tty.err.find("100%"), std::string::npos) << tty.err;
  EXPECT_NE(tty.err.find("\r\033[K"), std::string::npos);
  EXPECT_NE(tty.out.find("\"Mid\""), std::string::npos);
  const RunResult plain = RunSonarex({"--list", "big"}, {.cwd = dir.path().string()});
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, tty.out);
}

TEST(CommandLine, OneBarCoversARunOfManyFiles) {
  TempDir dir;
  fs::create_directory(dir.path() / "tree");
  // Too small for a bar of their own; together large enough for one.
  for (const char* name : {"tree/a", "tree/b"}) {
    WriteBytes(dir.File(name), Bytes(ProgressBar::kMinSize / 2 + 1000, 0));
  }
  const RunResult run =
      RunSonarex({"--list", "-r", "tree"}, {.cwd = dir.path().string(), .stderr_on_pty = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("\r2 files  "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\rtree/"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("sonarex: 2 files scanned: 0 modules, 0 rejected; 0 failed"),
            std::string::npos)
      << run.err;
}

TEST(CommandLine, SameTitledModulesTakeTheLowestFreeNumbers) {
  TempDir dir;
  Bytes file;
  std::vector<Bytes> modules;
  for (int i = 1; i <= 4; ++i) {
    modules.push_back(modgen::BuildMod(Titled("Same", i)));
    file.insert(file.end(), modules.back().begin(), modules.back().end());
  }
  WriteBytes(dir.File("in"), file);
  fs::create_directory(dir.path() / "o");
  for (const char* taken : {"Same.mod", "Same-3.mod", "Same-4.mod"}) {
    WriteBytes((dir.path() / "o" / taken).string(), Bytes{'k'});
  }
  const RunResult run = RunSonarex({"--extract", "in", "-o", "o"}, {.cwd = dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const char* names[] = {"Same-2.mod", "Same-5.mod", "Same-6.mod", "Same-7.mod"};
  for (size_t i = 0; i < modules.size(); ++i) {
    EXPECT_TRUE(ReadBytes((dir.path() / "o" / names[i]).string()) == modules[i]) << names[i];
  }
  EXPECT_EQ(ReadText((dir.path() / "o" / "Same-3.mod").string()), "k");
}

// A file that shrinks during a run: the module found after the shrink is
// copied as far as the file now goes and reported as cut, not padded. The
// file is cut while the scan crosses a long gap of zero bytes between the
// first module and the second, whose header stays in the file.
TEST(CommandLine, AFileThatShrinksDuringTheRunGivesATruncatedModule) {
  TempDir dir;
  const Bytes first = modgen::BuildMod(Titled("First"));
  const Bytes second = modgen::BuildMod(Titled("Second", 4, 8));
  const off_t gap = off_t{1} << 30;  // sparse: the scan takes a while, the disk nothing
  const off_t second_at = static_cast<off_t>(first.size()) + gap;
  const size_t keep = 1084 + 4 * 1024 + 1000;  // the header, the patterns, part of a sample
  {
    Bytes file = first;
    WriteBytes(dir.File("in"), file);
    const int fd = ::open(dir.File("in").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, second.data(), second.size(), second_at),
              static_cast<ssize_t>(second.size()));
    ::close(fd);
  }
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::alarm(60);
    ::execl(SONAREX_BIN, SONAREX_BIN, "--extract", "in", "-o", "o", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  bool cut = false;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (!cut && out.find("wrote o/First.mod") != std::string::npos) {
      ASSERT_EQ(::truncate(dir.File("in").c_str(), second_at + static_cast<off_t>(keep)), 0);
      cut = true;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(cut) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("wrote o/Second.mod (MOD #2 at " + std::to_string(second_at) + ", " +
                     std::to_string(keep) + " of " + std::to_string(second.size()) +
                     " bytes, truncated)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2 modules written (1 truncated)"), std::string::npos) << out;
  EXPECT_TRUE(ReadBytes(dir.File("o/Second.mod")) ==
              Bytes(second.begin(), second.begin() + static_cast<ptrdiff_t>(keep)));
}

// Signals at many moments of an extraction: every file left is a whole
// module under its own name, and no temporary file is left.
TEST(CommandLine, ASignalAtAnyMomentLeavesNoTemporaryFile) {
  TempDir dir;
  std::set<Bytes> modules;
  Bytes file;
  for (int i = 0; i < 150; ++i) {
    const Bytes m = modgen::BuildMod(Titled("Tune " + std::to_string(i % 7), 1 + i % 3, 1));
    modules.insert(m);
    file.insert(file.end(), m.begin(), m.end());
  }
  WriteBytes(dir.File("in"), file);
  // SIGKILL leaves nothing either where the file system makes unnamed files.
  const int unnamed = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (unnamed >= 0) ::close(unnamed);
  const std::vector<int> signals = unnamed >= 0 ? std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGKILL}
                                                : std::vector<int>{SIGINT, SIGTERM, SIGHUP};
  int ended_by_signal = 0;
  for (int round = 0; round < 60; ++round) {
    const fs::path out = dir.path() / ("o" + std::to_string(round));
    fs::create_directory(out);
    const RunResult run = RunSonarex(
        {"--extract", "../in", "-o", "."},
        {.cwd = out.string(),
         .kill_after_us = round * 250,
         .kill_signal = signals[static_cast<size_t>(round) % signals.size()]});
    if (run.status < 0) ++ended_by_signal;
    for (const auto& [name, bytes] : FilesIn(out)) {
      EXPECT_NE(name[0], '.') << "round " << round << " left " << name;
      EXPECT_TRUE(modules.count(bytes) == 1) << "round " << round << ": " << name;
    }
  }
  EXPECT_GT(ended_by_signal, 10);  // the signals did come during the runs
}

// Crafted texts with terminal controls in them (names of files and archive
// members, titles, a tracker's name as the module player reads it), printed
// on a terminal: no control character reaches it but the line ends (and
// the progress bar's own), C1 ones neither as raw bytes nor in UTF-8.
TEST(CommandLine, HostileTextsReachTheTerminalWithoutControlCharacters) {
  TempDir dir;
  const std::string evil = "un\ntitled\x1b]0;owned\x07\x1b[2J\r\t\x7f\xc2\x9b" "1m\x9b.bin";
  Bytes file = modgen::BuildS3m(Titled(""));
  const Bytes titled = modgen::BuildMod(Titled("Esc\x1b[2Jape"));
  file.insert(file.end(), titled.begin(), titled.end());
  WriteBytes(dir.File(evil), file);
  // The tracker's name of an XM: an OSC 52 (set the clipboard) and a clear.
  Bytes xm = modgen::BuildXm(Titled("Tracked"));
  const std::string tracker = "\x1b]52;c;aGk=\x07\x1b[2J";
  std::copy(tracker.begin(), tracker.end(), xm.begin() + 38);
  WriteBytes(dir.File("tracked.xm"), xm);
  WriteBytes(dir.File("a.tar"),
             testing::Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
                              {{"in\xc2\x85side\x1b[5m.mod", modgen::BuildMod(Titled(""))}}));
  const std::string out_dir = "out\x1b[31m";
  auto control_free = [](std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    for (const char* c1 : {"\xc2\x9b", "\xc2\x85", "\x9b"}) {
      if (text.find(c1) != std::string::npos) return false;
    }
    return std::none_of(text.begin(), text.end(), [](char c) {
      const auto b = static_cast<uint8_t>(c);
      return c != '\n' && (b < 0x20 || b == 0x7F);
    });
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"--list", "--all", evil, "missing\x1b[2J"}, {"un?titled?]0;owned??[2J????1m?.bin"}},
      {{"--extract", evil, "-o", out_dir}, {"un?titled?]0;owned??[2J????1m?.bin"}},
      {{"--extract", evil, "-o", evil}, {"un?titled?]0;owned??[2J????1m?.bin"}},  // not a folder
      {{"--list", "--info", "tracked.xm", "a.tar"},
       {"?]52;c;aGk=??[2J", "a.tar:in?side?[5m.mod ("}},
  };
  for (const Case& c : cases) {
    const RunResult run = RunSonarex(c.args, {.cwd = dir.path().string(), .stderr_on_pty = true});
    EXPECT_TRUE(control_free(run.out)) << run.out;
    EXPECT_TRUE(control_free(run.err)) << run.err;
    for (const std::string& shown : c.shown) {
      EXPECT_NE((run.out + run.err).find(shown), std::string::npos)
          << shown << "\n" << run.out << run.err;
    }
  }
  // A terminal of an 8-bit character set takes each byte from 0x80 to 0x9F
  // for a control, inside UTF-8 characters too (U+011B: 0xC4 0x9B, a CSI).
  const std::string eight_bit = "en_US.ISO-8859-1";
  if (locale_t l = ::newlocale(LC_CTYPE_MASK, eight_bit.c_str(), nullptr); l == nullptr) {
    std::printf("no %s locale here: the 8-bit terminal is not tried\n", eight_bit.c_str());
  } else {
    ::freelocale(l);
    const std::string utf8_csi = "\xc4\x9b[2J.bin";
    WriteBytes(dir.File(utf8_csi), modgen::BuildMod(Titled("")));
    const RunResult run = RunSonarex({"--list", "-v", utf8_csi, "missing\xc4\x9b"},
                                     {.cwd = dir.path().string(), .lc_all = eight_bit});
    for (const std::string& text : {run.out, run.err}) {
      EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<uint8_t>(c) >= 0x80 && static_cast<uint8_t>(c) <= 0x9F;
      })) << text;
    }
    EXPECT_NE(run.out.find("\xc4?[2J.bin ("), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("missing\xc4?: "), std::string::npos) << run.err;
  }
  // The untitled module's file is named without the control characters.
  const auto written = FilesIn(dir.path() / out_dir);
  std::set<std::string> names;
  for (const auto& [name, bytes] : written) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"untitled]0;owned[2J1m.bin-1.s3m", "Esc[2Jape.mod"}));
}

}  // namespace
}  // namespace sonarex::cli
