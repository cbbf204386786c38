#include "driver.h"

#include <signal.h>

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cleanup.h"
#include "deep_clean.h"
#include "files.h"
#include "loader.h"
#include "messages.h"
#include "replace.h"
#include "writer.h"

namespace patsweep {

namespace {

struct Options {
  bool keepBackup = false;  // -B
  bool info = false;        // -I
  bool dryRun = false;      // -N
  bool deep = false;        // -O
};

void ReadOption(const std::string& arg, Options& options) {
  if (arg.size() != 2) {
    std::printf(msg::kWrongOptionLength, msg::Printable(arg).c_str());
    return;
  }
  switch (arg[1]) {
    case 'B':
    case 'b':
      options.keepBackup = true;
      break;
    case 'I':
    case 'i':
      options.info = true;
      break;
    case 'N':
    case 'n':
      options.dryRun = true;
      break;
    case 'O':
    case 'o':
      options.deep = true;
      break;
    default:
      std::printf(msg::kUnsupportedOption, msg::Printable(arg).c_str());
  }
}

void AddMatches(const std::string& filespec, std::vector<std::string>& files) {
  std::string prefix, name;
  MakePrefix(filespec, prefix, name);
  AddExtension(name, ".MOD", false);
  for (const std::string& found : FindFiles(prefix, name)) files.push_back(prefix + found);
}

// Holds back the signals that end the program (SIGINT, SIGTERM, SIGHUP, and SIGPIPE
// from a closed output) while modules are handled, so that none stops a replace half
// way; the run checks Pending() between modules and ends there. Destroying it restores
// the mask, which delivers a held signal.
class SignalHold {
 public:
  SignalHold() {
    sigemptyset(&held_);
    for (int sig : kSignals) sigaddset(&held_, sig);
    pthread_sigmask(SIG_BLOCK, &held_, &before_);
  }
  ~SignalHold() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  bool Pending() const {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int sig : kSignals) {
      if (sigismember(&pending, sig) == 1 && sigismember(&before_, sig) != 1) return true;
    }
    return false;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  sigset_t held_;
  sigset_t before_;
};

// Handles one module; false when the run must end.
bool ProcessModule(const std::string& path, const Options& options, FileSystem& fs,
                   ReplaceQueue& queue) {
  std::string report = msg::Format(msg::kAnalyzing, msg::Printable(path).c_str());
  // The sample data stays in the file: a module that cannot be reduced needs none of
  // it, and a cleaned one has it copied from there by the kernel. -O compares it.
  const SampleData data = options.deep ? SampleData::kRead : SampleData::kLeftInFile;
  std::unique_ptr<ModRecord> mod = LoadMod(path, fs, data);
  // A file a pending replace may still change is loaded again once that is done.
  if (queue.Settle(path, mod ? &mod->source : nullptr)) mod = LoadMod(path, fs, data);
  if (!mod) {
    queue.Report(report + msg::kCouldNotLoad);
    return true;
  }
  const std::int32_t plain = CleanUpMod(*mod);
  DeepCleanResult deep;
  if (options.deep) deep = DeepCleanMod(*mod);
  const std::int32_t saved = plain + deep.Bytes();
  const char* verb = options.dryRun ? msg::kSavingsCould : msg::kSavingsWill;
  if (saved == 0) {
    report += msg::kNotReducible;
  } else if (options.deep) {
    report += msg::Format(msg::kSavingsDeep, static_cast<long>(saved), verb,
                          DeepSavings(plain, deep).c_str());
  } else {
    report += msg::Format(msg::kSavings, static_cast<long>(saved), verb);
  }
  if (options.info) {
    std::string info = ModInfo(*mod);
    // The counts go before the empty line that ends the information.
    if (options.deep && deep.applied) info.insert(info.size() - 1, DeepInfo(deep));
    report += info;
  }
  if (saved == 0 || options.dryRun) {
    queue.Report(std::move(report));
  } else if (!queue.Replace(*mod, path, std::move(report))) {
    std::printf(msg::kBackupFatal, options.keepBackup ? msg::kBackupKept : msg::kBackupTemporary);
    std::fflush(stdout);
    std::fputs(queue.FatalReason().c_str(), stderr);
    return false;
  }
  FreeMod(std::move(mod));
  return true;
}

}  // namespace

void Usage() { std::printf("%s", msg::kUsage); }

void MakePrefix(const std::string& filespec, std::string& prefix, std::string& name) {
  const std::size_t slash = filespec.rfind('/');
  const std::size_t split = slash == std::string::npos ? 0 : slash + 1;
  prefix = filespec.substr(0, split);
  name = filespec.substr(split);
}

std::string ModInfo(const ModRecord& mod) {
  int samples = 0;
  for (int s = 1; s <= kStoredSamples; ++s) {
    if (mod.samples[s].header.LengthWords() != 0) ++samples;
  }
  return msg::Format(msg::kModuleInfo, msg::Printable(mod.title).c_str(),
                     msg::Printable(mod.id).c_str(), mod.channels) +
         msg::Format(msg::kSongInfo, mod.songLength, mod.PatternCount(), samples);
}

void PrintModInfo(const ModRecord& mod) { std::fputs(ModInfo(mod).c_str(), stdout); }

int PatsweepMain(int argc, char** argv, FileSystem& fs, const Batching& batching) {
  // --help and --version answer alone, wherever they stand; the first one counts.
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--help" || arg == "-h" || arg == "-H") {
      std::printf("%s%s%s", msg::kBanner, msg::kUsage, msg::kHelpMore);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("%s", msg::kVersion);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  std::printf("%s", msg::kBanner);
  if (argc < 2) {
    Usage();
    return 1;
  }

  Options options;
  std::vector<std::string> files;
  try {
    for (int a = 1; a < argc; ++a) {
      const std::string arg = argv[a];
      // Only '-' starts an option: '/' starts an absolute path here.
      if (!arg.empty() && arg[0] == '-') {
        ReadOption(arg, options);
      } else {
        AddMatches(arg, files);
      }
    }
  } catch (const std::bad_alloc&) {
    std::printf("%s", msg::kListMemoryFatal);
    return 1;
  }

  if (files.empty()) {
    std::printf("%s", msg::kNoFiles);
    return 0;
  }
  // Held before the queue starts its threads, which inherit the mask.
  SignalHold hold;
  ReplaceQueue queue(fs, options.keepBackup, batching);
  for (const std::string& path : files) {
    if (!ProcessModule(path, options, fs, queue)) return 1;
    if (hold.Pending()) {
      queue.Finish();
      std::fflush(stdout);
      return 1;  // the held signal ends the program as `hold` goes
    }
  }
  queue.Finish();
  return 0;
}

}  // namespace patsweep
