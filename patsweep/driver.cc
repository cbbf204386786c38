#include "driver.h"

#include <cstdio>
#include <new>
#include <vector>

#include "cleanup.h"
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
};

void ReadOption(const std::string& arg, Options& options) {
  if (arg.size() != 2) {
    std::printf(msg::kWrongOptionLength, arg.c_str());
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
    default:
      std::printf(msg::kUnsupportedOption, arg.c_str());
  }
}

void AddMatches(const std::string& filespec, std::vector<std::string>& files) {
  std::string prefix, name;
  MakePrefix(filespec, prefix, name);
  AddExtension(name, ".MOD", false);
  for (const std::string& found : FindFiles(prefix, name)) files.push_back(prefix + found);
}

// Handles one module; false when the run must end.
bool ProcessModule(const std::string& path, const Options& options, ReplaceQueue& queue) {
  std::string report = msg::Format(msg::kAnalyzing, path.c_str());
  std::unique_ptr<ModRecord> mod = LoadMod(path);
  if (!mod) {
    queue.Report(report + msg::kCouldNotLoad);
    return true;
  }
  const std::int32_t saved = CleanUpMod(*mod);
  if (saved != 0) {
    report += msg::Format(msg::kSavings, static_cast<long>(saved),
                          options.dryRun ? msg::kSavingsCould : msg::kSavingsWill);
  } else {
    report += msg::kNotReducible;
  }
  if (options.info) report += ModInfo(*mod);
  if (saved == 0 || options.dryRun) {
    queue.Report(std::move(report));
  } else if (!queue.Replace(*mod, path, std::move(report))) {
    std::printf(msg::kBackupFatal, options.keepBackup ? msg::kBackupKept : msg::kBackupTemporary);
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
  return msg::Format(msg::kModuleInfo, mod.title, mod.id, mod.channels) +
         msg::Format(msg::kSongInfo, mod.songLength, mod.PatternCount(), samples);
}

void PrintModInfo(const ModRecord& mod) { std::fputs(ModInfo(mod).c_str(), stdout); }

int PatsweepMain(int argc, char** argv) {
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
  ReplaceQueue queue(options.keepBackup);
  for (const std::string& path : files) {
    if (!ProcessModule(path, options, queue)) return 1;
  }
  queue.Finish();
  return 0;
}

}  // namespace patsweep
