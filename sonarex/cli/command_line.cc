#include "cli/command_line.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/info.h"
#include "cli/json_report.h"
#include "cli/merge.h"
#include "cli/naming.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/run.h"
#include "cli/saved_output.h"
#include "cli/table_report.h"
#include "files/file_error.h"
#include "text/terminal_text.h"

namespace sonarex::cli {

namespace {

// A size in bytes, or with a K, M, G or T suffix (1024 and its powers).
bool ParseSize(std::string_view text, int64_t* size) {
  if (text.empty()) return false;
  int shift = 0;
  switch (text.back()) {
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    case 'T':
    case 't':
      shift = 40;
      break;
    default:
      break;
  }
  if (shift > 0) text.remove_suffix(1);
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > (uint64_t{1} << 62)) return false;
  }
  if (value > (uint64_t{1} << 62) >> shift) return false;
  *size = static_cast<int64_t>(value << shift);
  return true;
}

// "START:LENGTH", "START:" or "START".
bool ParseRange(std::string_view text, json::Range* range) {
  const size_t colon = text.find(':');
  int64_t start = 0, length = 0;
  if (!ParseSize(text.substr(0, colon), &start)) return false;
  range->start = start;
  range->end = -1;
  if (colon == std::string_view::npos || colon + 1 == text.size()) return true;
  // Both are at most 2^62: only their sum can pass INT64_MAX.
  if (!ParseSize(text.substr(colon + 1), &length) || length == 0 ||
      length > INT64_MAX - start) {
    return false;
  }
  range->end = start + length;
  return true;
}

// The names in the file `list` ("-": standard input), one a line or each
// ending in a NUL byte, appended to `files`; empty names are passed over.
// "" or why the list cannot be read: a failed read, or a line that holds a
// NUL byte (a list of -0's kind read without it would be one name, opened
// as its first).
std::string ReadFileList(const std::string& list, bool null_separated,
                         std::vector<std::string>* files) {
  std::FILE* f = list == "-" ? stdin : std::fopen(list.c_str(), "re");
  if (f == nullptr) return texts::FailureText(errno, list);
  const char end = null_separated ? '\0' : '\n';
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  std::string why;
  for (int64_t number = 1; why.empty() && (n = ::getdelim(&line, &capacity, end, f)) >= 0;
       ++number) {
    std::string name(line, static_cast<size_t>(n));
    if (!name.empty() && name.back() == end) name.pop_back();
    if (name.find('\0') != std::string::npos) {
      why = texts::Fill(texts::kNulInList, std::to_string(number));
    } else if (!name.empty()) {
      files->push_back(std::move(name));
    }
  }
  if (why.empty() && std::ferror(f) != 0) why = texts::FailureText(errno != 0 ? errno : EIO, list);
  std::free(line);
  if (f != stdin) std::fclose(f);
  return why;
}

// A --list or --extract run on the program's standard output and error.
int Scan(const Settings& settings, const Plan* plan) {
  Output out = Output::Standard();
  std::unique_ptr<Reporter> reporter;
  if (settings.json) {
    reporter = std::make_unique<JsonReport>(out, settings);
  } else {
    reporter = std::make_unique<TableReport>(out, settings);
  }
  return Run(settings, out, *reporter, plan).Scan();
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Settings* s, std::string* error) {
  bool only_files = false;
  Parsed result = Parsed::kRun;
  auto usage_error = [&](std::string text) {
    if (result == Parsed::kRun) {
      result = Parsed::kUsageError;
      *error = std::move(text);
    }
  };
  auto set_mode = [&](Mode mode) {
    if (s->mode != Mode::kNone && s->mode != mode) usage_error(std::string(texts::kTwoModes));
    s->mode = mode;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      s->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        has_value = true;
      }
    } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
      name = "-o";
      value = arg.substr(2);
      has_value = true;
    }
    auto take_value = [&]() {
      if (has_value) return true;
      if (i + 1 < argc) {
        value = argv[++i];
        return true;
      }
      usage_error(texts::Fill(texts::kMissingValue, name));
      return false;
    };
    if (name == "-h" || name == "--help") {
      if (result == Parsed::kRun) return Parsed::kHelp;
    } else if (name == "--version") {
      if (result == Parsed::kRun) return Parsed::kVersion;
    } else if (name == "--list") {
      set_mode(Mode::kList);
    } else if (name == "--extract") {
      set_mode(Mode::kExtract);
    } else if (name == "--depack") {
      s->depack = true;
    } else if (name == "--merge") {
      set_mode(Mode::kMerge);
    } else if (name == "--files-from") {
      if (take_value()) s->files_from = value;
    } else if (name == "-0" || name == "--null") {
      s->null_separated = true;
    } else if (name == "--range") {
      if (take_value()) {
        json::Range range;
        if (ParseRange(value, &range)) {
          s->range = range;
        } else {
          usage_error(texts::Fill(texts::kBadRange, value));
        }
      }
    } else if (name == "--save") {
      if (take_value()) s->save = value;
    } else if (name == "--skip-done") {
      s->skip_done = true;
    } else if (name == "--plan") {
      if (take_value()) s->plan = value;
    } else if (name == "--all") {
      s->all = true;
    } else if (name == "--json") {
      s->json = true;
    } else if (name == "--keep-duplicates") {
      s->keep_duplicates = true;
    } else if (name == "--info") {
      s->info = true;
    } else if (name == "-r" || name == "--recursive") {
      s->recursive = true;
    } else if (name == "--no-archives") {
      s->archives = false;
    } else if (name == "-v" || name == "--verbose") {
      s->verbose = true;
    } else if (name == "-o" || name == "--output") {
      if (take_value()) {
        s->output_dir = value;
        s->output_given = true;
      }
    } else if (name == "--scan-options") {
      std::string bad;
      if (take_value() && !ParseOptions(value, &s->options, &bad)) {
        usage_error(texts::Fill(texts::UnknownScanOption(), bad));
      }
    } else {
      *error = texts::Fill(texts::kUnknownOption, arg);
      return Parsed::kUnknownOption;
    }
  }
  if (result != Parsed::kRun) return result;
  // --depack is --extract's, and extracts without it.
  if (s->depack && s->mode == Mode::kNone) s->mode = Mode::kExtract;
  if (s->depack && s->mode != Mode::kExtract) {
    usage_error(std::string(texts::kDepackNotExtract));
    return result;
  }
  const bool merge_options = s->output_given || s->all || s->json || s->keep_duplicates ||
                             s->info || s->recursive || !s->archives || s->verbose ||
                             s->options != DefaultOptions() || s->range || !s->plan.empty();
  if (s->mode == Mode::kNone) {
    usage_error(std::string(texts::kNoMode));
  } else if (s->mode == Mode::kMerge && merge_options) {
    usage_error(std::string(texts::kMergeAlone));
  } else if (s->files.empty() && s->files_from.empty()) {
    usage_error(std::string(texts::kNoFiles));
  } else if (s->output_given && s->mode != Mode::kExtract) {
    usage_error(std::string(texts::kOutputWithoutExtract));
  } else if (s->all && s->mode != Mode::kList) {
    usage_error(std::string(texts::kAllWithoutList));
  } else if (s->json && s->mode != Mode::kList) {
    usage_error(std::string(texts::kJsonWithoutList));
  } else if (s->keep_duplicates && s->mode != Mode::kExtract) {
    usage_error(std::string(texts::kKeepWithoutExtract));
  } else if (s->options == 0) {
    usage_error(std::string(texts::kNoOptions));
  } else if (!s->save.empty() && s->mode == Mode::kExtract) {
    usage_error(std::string(texts::kSaveWithExtract));
  } else if (s->skip_done && s->save.empty()) {
    usage_error(std::string(texts::kSkipDoneWithoutSave));
  } else if (!s->plan.empty() && s->mode != Mode::kExtract) {
    usage_error(std::string(texts::kPlanWithoutExtract));
  } else if (!s->plan.empty() && s->keep_duplicates) {
    usage_error(std::string(texts::kPlanAndKeep));
  } else if (s->plan == "-" && s->files_from == "-") {
    // The list would take all of it, and the plan be empty.
    usage_error(std::string(texts::kStandardInputTwice));
  } else if (s->null_separated && s->files_from.empty()) {
    usage_error(std::string(texts::kNullWithoutList));
  }
  return result;
}

namespace {

// "sonarex: " + `line` on standard error, filtered as every message is.
void Say(const std::string& line) {
  static const bool eight_bit = LocaleIsEightBit();
  std::fprintf(stderr, "sonarex: %s\n", text::TerminalText(line, eight_bit).c_str());
}

int RunCommand(int argc, char** argv) {
  // A file size limit makes a write fail ("Disk full") instead of ending the program.
  ::signal(SIGXFSZ, SIG_IGN);
  // Every file and archive member costs libarchive a few large allocations;
  // kept on the heap, they are reused instead of mapped, faulted in and
  // returned to the system once per file.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // libarchive turns the time of every zip and lha member into local time,
  // and without TZ the C library reads the zone file again at every turn;
  // named, the same zone is read once.
  ::setenv("TZ", ":/etc/localtime", 0);
  Settings settings;
  std::string error;
  switch (ParseArguments(argc, argv, &settings, &error)) {
    case Parsed::kHelp:
      std::fputs(texts::Help().c_str(), stdout);
      return 0;
    case Parsed::kVersion:
      std::fputs(texts::kVersion.data(), stdout);
      return 0;
    case Parsed::kUsageError:
      Say(error);
      std::fputs(texts::kTryHelp.data(), stderr);
      return 1;
    case Parsed::kUnknownOption:
      Say(error);
      std::fputs(texts::kTryHelp.data(), stderr);
      return 2;
    case Parsed::kRun:
      break;
  }
  if (std::string why; settings.info && !InfoAvailable(&why)) {
    Say(texts::Fill(texts::kNoInfoLibrary, why));
    return 1;
  }
  if (!settings.files_from.empty()) {
    if (const std::string why =
            ReadFileList(settings.files_from, settings.null_separated, &settings.files);
        !why.empty()) {
      Say(DisplayName(settings.files_from) + ": " + why);
      return 1;
    }
  }
  Plan plan;
  if (!settings.plan.empty()) {
    if (std::string why; !plan.Load(settings.plan, &why)) {
      Say(DisplayName(settings.plan) + ": " + why);
      return 1;
    }
  }
  SavedOutput saved;
  if (!settings.save.empty()) {
    if (settings.skip_done && ::access(settings.save.c_str(), F_OK) == 0) {
      if (settings.verbose) {
        Say(texts::Fill(texts::kDoneAlready, DisplayName(settings.save)));
      }
      return 0;
    }
    if (const int err = saved.Begin(settings.save); err != 0) {
      Say(DisplayName(settings.save) + ": " + texts::FailureText(err, settings.save));
      return 1;
    }
  }
  int status = settings.mode == Mode::kMerge
                   ? MergeShardFiles(settings.files)
                   : Scan(settings, settings.plan.empty() ? nullptr : &plan);
  if (!settings.save.empty()) {
    if (const int err = saved.Commit(); err != 0) {
      Say(DisplayName(settings.save) + ": " + texts::FailureText(err, settings.save));
      status = 1;
    }
  }
  return status;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Each file is a failure of its own when memory runs out while it is
  // scanned (see Run); what is left is the run's: no exception leaves.
  try {
    try {
      return RunCommand(argc, argv);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // A broken contract ends the run with its text, filtered as every
      // message is (a library's text may quote the bytes it was given).
      Say(e.what());
    }
  } catch (const std::bad_alloc&) {
    // What takes no memory.
    std::fputs("sonarex: ", stderr);
    std::fwrite(texts::kNoMemory.data(), 1, texts::kNoMemory.size(), stderr);
    std::fputc('\n', stderr);
  }
  return 1;
}

}  // namespace sonarex::cli
