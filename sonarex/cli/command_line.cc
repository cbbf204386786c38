#include "cli/command_line.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archives/archive_reader.h"
#include "cli/cli_texts.h"
#include "cli/duplicates.h"
#include "cli/info.h"
#include "cli/merge.h"
#include "cli/naming.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/report_json.h"
#include "cli/run_summary.h"
#include "cli/saved_output.h"
#include "cli/walk.h"
#include "extract/naming.h"
#include "extract/new_file.h"
#include "files/cores.h"
#include "files/file_error.h"
#include "files/page_buffer.h"
#include "find/module_ids.h"
#include "formats/format.h"
#include "formats/registry.h"

namespace sonarex::cli {

namespace {

enum class Mode { kNone, kList, kExtract, kMerge };

struct Settings {
  Mode mode = Mode::kNone;
  bool all = false;
  bool json = false;
  bool keep_duplicates = false;
  bool depack = false;  // --extract writes packed modules as the MODs they encode
  bool info = false;
  unsigned options = kAllOptions;
  std::string output_dir;
  bool output_given = false;
  bool recursive = false;
  bool archives = true;
  bool verbose = false;
  std::vector<std::string> files;
  std::string files_from;  // --files-from; "-": standard input
  bool null_separated = false;
  std::optional<json::Range> range;  // --range, end -1: to the end
  std::string save;                  // --save
  bool skip_done = false;
  std::string plan;  // --plan
};

// What the arguments ask for.
enum class Parsed { kRun, kHelp, kVersion, kUsageError, kUnknownOption };

std::string Fill(std::string_view pattern, const std::string& value) {
  std::string out(pattern);
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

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
  if (!ParseSize(text.substr(colon + 1), &length) || length == 0) return false;
  range->end = start + length;
  return true;
}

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
      usage_error(Fill(texts::kMissingValue, name));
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
          usage_error(Fill(texts::kBadRange, value));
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
        usage_error(Fill(texts::UnknownScanOption(), bad));
      }
    } else {
      *error = Fill(texts::kUnknownOption, arg);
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
                             s->options != kAllOptions || s->range || !s->plan.empty();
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
  } else if (s->null_separated && s->files_from.empty()) {
    usage_error(std::string(texts::kNullWithoutList));
  }
  return result;
}

std::string FailureText(int err, const std::string& name) {
  return std::string(FileErrorText(FileErrorFromErrno(err, name)));
}

// Reads `out.size()` bytes at `offset`, zero bytes past the end of the file.
int ReadFully(int fd, int64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  std::memset(out.data() + done, 0, out.size() - done);
  return 0;
}

// The same from the bytes of `memory` when `fd` is -1.
int ReadFully(int fd, std::span<const uint8_t> memory, int64_t offset, std::span<uint8_t> out) {
  if (fd >= 0) return ReadFully(fd, offset, out);
  const auto size = std::ssize(memory);
  const size_t n =
      offset < size ? static_cast<size_t>(std::min<int64_t>(std::ssize(out), size - offset)) : 0;
  if (n > 0) std::memcpy(out.data(), memory.data() + offset, n);
  std::memset(out.data() + n, 0, out.size() - n);
  return 0;
}

// The names in the file `list` ("-": standard input), one a line or each
// ending in a NUL byte, appended to `files`; empty names are passed over.
// 0 or the errno of a failed read.
int ReadFileList(const std::string& list, bool null_separated, std::vector<std::string>* files) {
  std::FILE* f = list == "-" ? stdin : std::fopen(list.c_str(), "re");
  if (f == nullptr) return errno;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = ::getdelim(&line, &capacity, null_separated ? '\0' : '\n', f)) >= 0) {
    std::string name(line, static_cast<size_t>(n));
    if (!name.empty() && name.back() == (null_separated ? '\0' : '\n')) name.pop_back();
    if (!name.empty()) files->push_back(std::move(name));
  }
  const int err = std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
  std::free(line);
  if (f != stdin) std::fclose(f);
  return err;
}

std::string BaseName(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Counts of one scanned file.
struct Counts {
  int64_t numbered = 0;    // finds that get a hit number
  int64_t modules = 0;     // valid ones
  int64_t truncated = 0;   // valid ones cut by the end of the file
  int64_t rejected = 0;    // numbered finds whose header fails
  int64_t duplicates = 0;  // valid ones whose bytes were found before in the run
  int64_t not_loaded = 0;  // valid ones the module player cannot load (--info)
  int64_t chance = 0;      // failing finds of short IDs, listed only with --all
  int64_t written = 0;
};

// What Examine takes of a valid find's bytes: their digest, when they are
// hashed, and with --info the module player's facts.
struct Examined {
  bool hashed = false;
  util::Sha256::Digest digest{};
  ModuleInfo info;
};

// A find of a member that the look ahead checked and examined.
struct SettledFind {
  formats::Check check;
  Examined examined;
};
struct SettledFinds final : archives::MemberNotes {
  std::vector<std::optional<SettledFind>> finds;  // by hit: those OnHit checks
  int64_t Footprint() const override {
    int64_t bytes = std::ssize(finds) * int64_t{sizeof(std::optional<SettledFind>)};
    for (const auto& f : finds) {
      if (f.has_value()) {
        bytes += static_cast<int64_t>(f->check.reason.capacity() + f->check.title.capacity() +
                                      f->examined.info.tracker.capacity());
      }
    }
    return bytes;
  }
};

class Runner {
 public:
  explicit Runner(const Settings& s, const Plan* plan = nullptr)
      : s_(s),
        out_dir_(s.output_dir.empty() ? "." : s.output_dir),
        bar_enabled_(::isatty(STDERR_FILENO) == 1),
        bar_(stderr, bar_enabled_, LocaleIsUtf8()),
        compiled_(ModuleIdFinder().Compile(IdsForOptions(s.options))) {
    plan_ = plan;
  }

  // Scans every file; the exit status.
  int Run() {
    if (s_.mode == Mode::kExtract && !PrepareOutputDir()) return 1;
    if (s_.mode == Mode::kExtract) NewFile::RemoveOnSignals();
    // Folders are walked as they are scanned; only for a bar on a terminal
    // are they walked once before, to add up the sizes.
    auto each_entry = [&](const std::function<void(const WalkEntry&)>& visit, bool open_files) {
      for (const auto& file : s_.files) {
        std::error_code ec;
        if (s_.recursive && std::filesystem::is_directory(file, ec)) {
          WalkFolder(file, visit, {.open_files = open_files, .after_look = {}});
        } else {
          struct stat st {};
          const bool regular = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
          visit({.path = file, .size = regular ? static_cast<int64_t>(st.st_size) : 0});
        }
      }
    };
    if (bar_enabled_ && (s_.files.size() > 1 || s_.recursive)) {
      int64_t count = 0, total = 0;
      each_entry(
          [&](const WalkEntry& e) {
            ++count;
            total += e.size;
          },
          false);
      // Many files share one bar over the whole run.
      if (count > 1) {
        run_bar_ = true;
        bar_.Start(std::to_string(count) + " files", total);
      }
    }
    int status = 0;
    each_entry(
        [&](const WalkEntry& e) {
          if (stop_) return;
          if (e.error != 0) {
            entry_ = e.path;
            Error(e.path, FailureText(e.error, e.path));
            ++run_.failed;
            status = 1;
          } else if (e.skipped) {
            entry_ = e.path;
            if (s_.verbose)
              Error(e.path, std::string("skipped: ") + e.why, json::MessageKind::kNote);
          } else if (entry_ = e.path; !ScanOne(e.path, e.fd)) {
            status = 1;
          }
          run_done_ += e.size;
          bar_.Update(run_done_);
        },
        true);
    bar_.Finish();
    RunSummary();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      Error("standard output", FailureText(errno != 0 ? errno : EIO, ""), json::MessageKind::kNote,
            /*record=*/false);
      status = 1;
    }
    return status;
  }

 private:
  static constexpr size_t kCopyBlock = 1 << 20;

  void Out(const std::string& text) {
    bar_.Clear();
    std::fputs(text.c_str(), stdout);
  }

  // A message on standard error; --json records it among the lines too, so
  // that a merge of runs can write it again and count it.
  void Error(const std::string& what, const std::string& text,
             json::MessageKind kind = json::MessageKind::kFailed, bool record = true) {
    FlushPending();  // the lines of earlier finds come first
    const std::string line = DisplayName(what) + ": " + text;
    if (record && s_.json) Out(json::MessageLine(line, kind, entry_, RangeOrNull()));
    bar_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "sonarex: %s\n", line.c_str());
  }

  const json::Range* RangeOrNull() const { return s_.range ? &*s_.range : nullptr; }

  bool PrepareOutputDir() {
    const std::string& dir = out_dir_;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      if (std::filesystem::exists(dir, ec)) {
        bar_.Clear();
        std::fprintf(stderr, "sonarex: %s%s\n", DisplayName(dir).c_str(),
                     texts::kNotAFolder.data());
        return false;
      }
      std::filesystem::create_directories(dir, ec);
      if (ec || !std::filesystem::is_directory(dir, ec)) {
        const int err = ec ? ec.value() : ENOTDIR;
        Error(dir, FailureText(err == ENOENT ? ENOTDIR : err, dir));
        return false;
      }
    }
    return true;
  }

  // Opens a file to scan and gets its size; -1 after reporting why it cannot
  // be scanned. The open never blocks (a FIFO without a writer would), and
  // only what can be read at any position and ends is taken on: a regular
  // file or a disk, not a pipe, socket, terminal or endless character device.
  // `given`: the file opened already (by the walk), or -1.
  int OpenScanned(const std::string& name, int given, int64_t* size) {
    const int fd =
        given >= 0 ? given : ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      // A socket cannot be opened at all.
      struct stat st {};
      if (err == ENXIO && ::stat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        Error(name, std::string(FileErrorText(FileError::kNotRegularFile)));
      } else {
        Error(name, FailureText(err, name));
      }
      return -1;
    }
    struct stat st {};
    std::string refusal;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      refusal = FailureText(S_ISDIR(st.st_mode) ? EISDIR : errno, name);
    } else if (S_ISSOCK(st.st_mode)) {
      refusal = FileErrorText(FileError::kNotRegularFile);
    } else if (S_ISFIFO(st.st_mode)) {
      refusal = texts::kNotSeekable;
    } else if (S_ISCHR(st.st_mode)) {
      refusal = texts::kCharacterDevice;
    }
    off_t end = -1;
    if (refusal.empty()) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      end = ::lseek(fd, 0, SEEK_END);
      // Modules are copied from anywhere in the file.
      if (end < 0) refusal = texts::kNotSeekable;
    }
    if (!refusal.empty()) {
      Error(name, refusal);
      if (fd != given) ::close(fd);
      return -1;
    }
    *size = static_cast<int64_t>(end);
    return fd;
  }

  // Scans the file `name`, and its members when it is an archive.
  // `given`: the file opened already (by the walk; it stays open), or -1.
  bool ScanOne(const std::string& name, int given) {
    int64_t size = 0;
    const int fd = OpenScanned(name, given, &size);
    if (fd < 0) {
      ++run_.failed;
      return false;
    }
    top_name_ = name;
    const bool ok = ScanThing(name, BaseName(name), fd, {}, size, 0);
    if (fd != given) ::close(fd);
    return ok;
  }

  // Scans the open file `fd` (or, when it is -1, the bytes `memory`) named
  // `name` (`ARCHIVE:MEMBER` inside an archive, `base` the name its untitled
  // modules are named after), then its members when it is an archive;
  // whether all of it was read.
  // A member comes with the `hits` the unpacking found in it, and without
  // its bytes when they were `dropped` as not needed.
  bool ScanThing(const std::string& name, const std::string& base, int fd,
                 std::span<const uint8_t> memory, int64_t size, int depth,
                 const std::vector<find::IdHit>* hits = nullptr, bool dropped = false,
                 const archives::MemberNotes* notes = nullptr) {
    fd_ = fd;
    memory_ = memory;
    name_ = name;
    base_ = base;
    size_ = size;
    counts_ = {};
    failed_ = false;
    have_last_ = false;
    hashed_truncated_ = false;
    member_ =
        depth == 0 ? std::nullopt : std::optional<std::string>(name.substr(top_name_.size() + 1));
    if (s_.mode == Mode::kList && !s_.json) {
      if (run_.scanned > 0) Out("\n");
      Out(DisplayName(name) + " (" + std::to_string(size_) + " bytes)\n");
      Out(std::string(texts::kListHeader));
    }
    // --range: the finds of a file that start in the range, and its
    // members only in the range that holds its last byte.
    own_from_ = INT64_MIN;
    own_to_ = INT64_MAX;
    bool members = true;
    if (depth == 0 && s_.range) {
      const json::Range& r = *s_.range;
      if (r.start > 0) own_from_ = r.start;
      if (r.end >= 0 && r.end < size) own_to_ = r.end;
      const int64_t last = std::max<int64_t>(size - 1, 0);
      members = r.start <= last && (r.end < 0 || r.end > last);
    }
    // An archive's members are unpacked while its own bytes are scanned.
    std::unique_ptr<archives::ArchiveReader> archive;
    if (s_.archives && depth < kMaxArchiveDepth && !dropped && members) {
      // A lone compressed file's member is named after the file's own name
      // (`base`), not after the archive it lies in.
      archive = fd >= 0 ? std::make_unique<archives::ArchiveReader>(
                              fd, size, base, archives::ArchiveLimits{}, LookAtMembers(depth))
                        : std::make_unique<archives::ArchiveReader>(
                              memory, base, archives::ArchiveLimits{}, LookAtMembers(depth));
    }
    // Without libarchive, archives are scanned as the plain files they are
    // too; one warning says so.
    if (archive != nullptr && !archive->unavailable().empty() && !warned_no_archives_) {
      warned_no_archives_ = true;
      Error(name, Fill(texts::kNoArchiveLibrary, archive->unavailable()),
            json::MessageKind::kWarning);
    }
    // A file's bar covers the part of it searched (--range).
    const int64_t bar_from = std::max<int64_t>(own_from_, 0);
    const int64_t bar_size = std::min(own_to_, size_) - bar_from;
    if (!run_bar_) bar_.Start(DisplayName(name), std::max<int64_t>(bar_size, 0));
    const int64_t done = run_done_;
    const bool top = depth == 0;
    const auto progress = [this, done, top, bar_from, bar_size](int64_t searched) {
      const int64_t part = std::clamp<int64_t>(searched - bar_from, 0, std::max<int64_t>(bar_size, 0));
      if (!run_bar_ || top) bar_.Update(run_bar_ ? done + part : part);
      Passed(searched);
    };
    int err = 0;
    if (fd >= 0) {
      find::ScanSettings settings;
      // The IDs of the modules that start in the range lie up to the largest
      // ID offset past its end.
      if (own_from_ > 0) settings.from = own_from_;
      if (own_to_ < INT64_MAX) settings.to = own_to_ + MaxIdOffset();
      settings.screen = [fd, size = size_](const find::IdHit& hit, std::span<const uint8_t> here) {
        return Screen(fd, {}, size, hit, here);
      };
      if (archive != nullptr && archive->is_archive()) {
        // The members are unpacked meanwhile, on a core of their own: one
        // reader fewer than ScanFile would take.
        static const int cores = UsableCores();
        settings.threads = static_cast<int>(std::min<int64_t>(
            std::clamp(cores - 1, 1, 7) - 1, size_ / static_cast<int64_t>(settings.block_size)));
      }
      if (archive != nullptr && archive->is_archive()) {
        // Without an unpacking thread, the members ahead are unpacked first
        // and the archive's own bytes searched as libarchive reads them: the
        // file is read once. The archive's own finds are still reported first.
        RawFeed feed(*this, fd, size_);
        const archives::ArchiveReader::SeenBytes seen = [&](int64_t at,
                                                            std::span<const uint8_t> bytes) {
          feed.Seen(at, bytes);
          if (!run_bar_ || top) bar_.Update(run_bar_ ? done + at : at);
        };
        if (archive->UnpackAhead(seen, LookAtMembers(depth, /*settle=*/true)) > 0) {
          for (const find::IdHit& hit : feed.hits()) OnHit(hit);
          settings.from = std::max(settings.from, feed.searched_to());
        }
      }
      err = find::ScanFile(
          fd, ModuleIdFinder(), IdsForOptions(s_.options), settings,
          [this](const find::IdHit& hit) { OnHit(hit); }, progress);
    } else {
      std::vector<find::IdHit> found;
      if (hits == nullptr) {
        SearchMemory(memory_, &found);
        hits = &found;
      }
      // The finds the look ahead settled (it dropped the bytes then).
      const auto* settled = static_cast<const SettledFinds*>(notes);
      for (size_t i = 0; i < hits->size(); ++i) {
        const SettledFind* find = nullptr;
        if (settled != nullptr && settled->finds[i].has_value()) find = &*settled->finds[i];
        OnHit((*hits)[i], find);
      }
      progress(size_);
    }
    if (!run_bar_) bar_.Finish();
    fd_ = -1;
    memory_ = {};
    if (err != 0 && !failed_) {
      Error(name, FailureText(err, name));
      failed_ = true;
    }
    FlushPending();
    Summary();
    ++run_.scanned;
    if (depth > 0) ++run_.members;
    run_.modules += counts_.modules;
    run_.truncated += counts_.truncated;
    run_.rejected += counts_.rejected;
    run_.written += counts_.written;
    run_.duplicates += counts_.duplicates;
    run_.not_loaded += counts_.not_loaded;
    if (failed_) ++run_.failed;
    bool ok = !failed_;
    if (archive != nullptr && archive->is_archive() && !stop_ && err == 0) {
      ok = ScanMembers(name, *archive, depth) && ok;
    }
    return ok;
  }

  // The members of an archive; whether all could be read.
  bool ScanMembers(const std::string& name, archives::ArchiveReader& archive, int depth) {
    bool ok = true;
    archives::ArchiveEvents events;
    events.in_memory = true;
    events.member = [&](const archives::ArchiveMember& m) {
      if (stop_) return;
      if (!ScanThing(name + ":" + m.name, BaseName(m.name), m.fd, m.memory, m.size, depth + 1,
                     m.hits, m.dropped, m.notes)) {
        ok = false;
      }
      if (!m.damage.empty()) {
        Error(name + ":" + m.name, m.damage);
        ++run_.failed;
        ok = false;
      }
    };
    events.skipped = [&](const std::string& member, const std::string& why, bool failed) {
      Error(name + ":" + member, failed ? why : "skipped: " + why,
            failed ? json::MessageKind::kFailed : json::MessageKind::kSkipped);
      if (failed) {
        ++run_.failed;
        ok = false;
      } else {
        ++run_.skipped;
      }
    };
    const std::string error = archive.Deliver(events);
    if (!error.empty()) {
      Error(name, error);
      ++run_.failed;
      ok = false;
    }
    return ok;
  }

  // The line for the whole run on standard error; a run of one file keeps
  // the line of that file.
  void RunSummary() {
    if (!HasRunSummary(run_)) {
      if (!file_line_.empty()) {
        bar_.Clear();
        std::fflush(stdout);
        std::fprintf(stderr, "sonarex: %s\n", file_line_.c_str());
      }
      return;
    }
    const std::string text = RunSummaryText(run_, s_.mode == Mode::kExtract, s_.keep_duplicates);
    bar_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "sonarex: %s\n", text.c_str());
  }

  // The screen of a hit of the file `fd` (or the bytes `memory` when it is
  // -1) of `size` bytes: MayBeModule. Finds it passes, and those whose read
  // fails, are checked again in OnHit.
  static bool Screen(int fd, std::span<const uint8_t> memory, int64_t size, const find::IdHit& hit,
                     std::span<const uint8_t> here) {
    return MayBeModule(hit, here, size, [&](int64_t offset, std::span<uint8_t> out) {
      return ReadFully(fd, memory, offset, out) == 0;
    });
  }

  // The hits of the bytes of a member in memory: the same as ScanFile's,
  // screened as it screens them, without a reader's set-up. Thread-safe.
  // For bytes of the file `fd` of `size` bytes from `base` on, the hits at
  // the first `places` places, screened with the file's bytes.
  void SearchMemory(std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits,
                    size_t places = SIZE_MAX, int fd = -1, int64_t size = -1,
                    int64_t base = 0) const {
    const find::Finder& finder = ModuleIdFinder();
    static const find::FinderKind kind = find::ActiveFinderKind();
    // As much of what follows a hit as ScanFile shows its screen.
    static const size_t here = std::max(finder.longest(), find::kScreenBytes);
    struct Context {
      std::span<const uint8_t> bytes;
      std::vector<find::IdHit>* hits;
      int fd;
      int64_t size;
      int64_t base;
    } context{bytes, hits, fd, fd >= 0 ? size : std::ssize(bytes), base};
    finder.Search(
        kind, *compiled_, bytes, std::min(places, bytes.size()),
        [](void* c, size_t place, int id) {
          const auto& [bytes, hits, fd, size, base] = *static_cast<Context*>(c);
          find::IdHit hit{base + static_cast<int64_t>(place), id};
          hit.screened = !Screen(fd, fd >= 0 ? std::span<const uint8_t>() : bytes, size, hit,
                                 bytes.subspan(place, std::min(here, bytes.size() - place)));
          hits->push_back(hit);
        },
        &context);
  }

  // The search of a file's bytes shown in order, a read at a time, with the
  // hits screened as ScanFile screens them: every place up to searched_to(),
  // the place from which ScanFile goes on. Each read is searched where it
  // lies but for the last bytes, which wait with the next read's first ones
  // for the IDs across the two.
  class RawFeed {
   public:
    RawFeed(const Runner& runner, int fd, int64_t size)
        : runner_(runner), fd_(fd), size_(size), keep_(ModuleIdFinder().longest() - 1) {}

    void Seen(int64_t at, std::span<const uint8_t> bytes) {
      // Shown without gaps; a gap stops the search, and so do as many
      // chance finds as would take a few MiB (of text in a huge tar).
      if (at != next_ || hits_.size() >= kMaxHits) return;
      next_ += std::ssize(bytes);
      if (bytes.size() < 2 * keep_ + 4096) {
        tail_.insert(tail_.end(), bytes.begin(), bytes.end());
        if (tail_.size() >= 64 * keep_ + 8192) SearchTail();
        return;
      }
      // The held bytes with enough of the new ones for any ID that starts in
      // them, then the new ones in place.
      tail_.insert(tail_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep_));
      SearchTail();
      Search(bytes, at, bytes.size() - keep_);
      tail_.assign(bytes.end() - static_cast<std::ptrdiff_t>(keep_), bytes.end());
      tail_from_ = next_ - static_cast<int64_t>(keep_);
    }

    const std::vector<find::IdHit>& hits() const { return hits_; }
    int64_t searched_to() const { return tail_from_; }

   private:
    // The places of the held bytes that have the bytes of any ID after them.
    void SearchTail() {
      if (tail_.size() <= keep_) return;
      const size_t places = tail_.size() - keep_;
      Search(tail_, tail_from_, places);
      tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(places));
      tail_from_ += static_cast<int64_t>(places);
    }

    void Search(std::span<const uint8_t> bytes, int64_t base, size_t places) {
      runner_.SearchMemory(bytes.first(std::min(bytes.size(), places + keep_)), &hits_, places, fd_,
                           size_, base);
    }

    static constexpr size_t kMaxHits = size_t{1} << 18;
    const Runner& runner_;
    const int fd_;
    const int64_t size_;
    const size_t keep_;
    int64_t next_ = 0;           // the offset the next bytes shown start at
    std::vector<uint8_t> tail_;  // bytes from tail_from_ whose places wait
    int64_t tail_from_ = 0;
    std::vector<find::IdHit> hits_;
  };

  // The look at each member of an archive at `depth` as it is unpacked: its
  // hits, and whether its bytes are needed for more than them (a valid find
  // to check, hash or copy, the finds --all lists, an archive inside). With
  // `settle` (for UnpackAhead, on this thread), a list that needs them only
  // for its valid finds settles those at once (see SettleFinds) and drops
  // the bytes, so that the members held ahead take little memory and are
  // seen while in the cache.
  archives::MemberLook LookAtMembers(int depth, bool settle = false) const {
    const bool nested = s_.archives && depth + 1 < kMaxArchiveDepth;
    settle = settle && s_.mode == Mode::kList;  // --extract copies the finds from the bytes
    return [this, nested, settle](std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits,
                                  std::unique_ptr<archives::MemberNotes>* notes) {
      SearchMemory(bytes, hits);
      if (s_.all || (nested && archives::MayHoldArchive(bytes))) return true;
      const bool finds =
          std::any_of(hits->begin(), hits->end(), [](const find::IdHit& h) { return !h.screened; });
      if (!finds || !settle) return finds;
      *notes = SettleFinds(bytes, *hits);
      return false;
    };
  }

  // What OnHit and Examine find of the hits of a member's `bytes`, in the
  // same steps: the same finds at one place are one, screened hits are only
  // counted, and of the truncated finds only the first is hashed.
  std::unique_ptr<SettledFinds> SettleFinds(std::span<const uint8_t> bytes,
                                            const std::vector<find::IdHit>& hits) const {
    auto settled = std::make_unique<SettledFinds>();
    settled->finds.resize(hits.size());
    const int64_t size = std::ssize(bytes);
    const formats::Format* last_format = nullptr;
    int64_t last_start = 0;
    bool hashed_truncated = false;
    for (size_t i = 0; i < hits.size(); ++i) {
      const ModuleId& id = ModuleIds()[static_cast<size_t>(hits[i].id)];
      const int64_t start = hits[i].position - id.offset;
      if (last_format == id.format && last_start == start) continue;
      last_format = id.format;
      last_start = start;
      if (hits[i].screened) continue;
      SettledFind& find = settled->finds[i].emplace();
      find.check =
          id.format->check(*id.id, start, size, [bytes](int64_t offset, std::span<uint8_t> out) {
            return ReadFully(-1, bytes, offset, out) == 0;
          });
      const formats::Check& check = find.check;
      if (check.not_a_find || !check.valid) continue;
      const bool hash = !check.truncated || !hashed_truncated;
      if (check.truncated) hashed_truncated = true;
      ExamineBytes(
          start, check, size, hash,
          [bytes](int64_t at, int64_t length, util::Sha256& sha, std::vector<uint8_t>* keep) {
            return ReadRange(bytes, at, length, sha, keep);
          },
          &find.examined);
    }
    return settled;
  }

  int64_t CurrentSize() const {
    if (fd_ < 0) return std::ssize(memory_);
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<int64_t>(end);
  }

  // `settled`: the look ahead checked this find already.
  void OnHit(const find::IdHit& hit, const SettledFind* settled = nullptr) {
    if (failed_ || stop_) return;
    Passed(hit.position);
    const ModuleId& id = ModuleIds()[static_cast<size_t>(hit.id)];
    const int64_t start = hit.position - id.offset;
    // IDs of one format at one place (the short one and the longer one that
    // begins with it) are one find.
    if (have_last_ && last_format_ == id.format && last_start_ == start) return;
    have_last_ = true;
    last_format_ = id.format;
    last_start_ = start;
    if (start < own_from_ || start >= own_to_) return;  // another range's
    // A format found without an ID has finds only where its check passes.
    if (hit.screened && id.bytes.empty()) return;
    if (hit.screened && !s_.all) {
      ++counts_.chance;
      return;
    }
    const auto id_end = hit.position + static_cast<int64_t>(id.bytes.size());
    if (id_end > size_) size_ = std::max(CurrentSize(), id_end);  // the file grew

    formats::Check own;
    if (settled == nullptr) {
      int read_error = 0;
      own = id.format->check(*id.id, start, size_, [&](int64_t offset, std::span<uint8_t> out) {
        read_error = ReadFully(fd_, memory_, offset, out);
        return read_error == 0;
      });
      if (read_error != 0) {
        Error(name_, FailureText(read_error, name_));
        failed_ = true;
        return;
      }
    }
    const formats::Check& check = settled != nullptr ? settled->check : own;
    if (check.not_a_find) return;
    const bool numbered = check.valid || !HasShortId(id);
    int64_t number = 0;
    if (numbered) {
      number = ++counts_.numbered;
      if (check.valid) {
        ++counts_.modules;
        if (check.truncated) ++counts_.truncated;
      } else {
        ++counts_.rejected;
      }
    } else {
      ++counts_.chance;
    }
    // Rejected finds are counted; --all lists them.
    if (!check.valid && (s_.mode != Mode::kList || !s_.all)) return;
    Facts facts;
    if (check.valid && s_.mode == Mode::kList && !Examine(start, check, number, &facts, settled)) {
      return;
    }
    if (s_.mode == Mode::kList) {
      if (s_.json) {
        JsonLine(id, start, number, check, facts);
      } else {
        ListLine(id, start, number, check, facts);
      }
    } else {
      Extract(id, start, number, check);
    }
  }

  // What is known of a valid find's bytes.
  struct Facts {
    std::string sha256;
    const FindPlace* first = nullptr;  // the same bytes found before in the run
    ModuleInfo info;
  };

  // The digest of a valid find's bytes, and the place they were found
  // before in the run.
  void NoteDigest(const util::Sha256::Digest& digest, int64_t start, int64_t number, Facts* facts) {
    facts->sha256 = util::Sha256::Hex(digest);
    facts->first = duplicates_.FirstOf(digest, FindPlace{top_name_, member_, start, number});
    if (facts->first != nullptr) ++counts_.duplicates;
  }

  // --list: reads a valid find's bytes (up to the end of the file) for its
  // digest and, with --info, loads them in the module player; false after
  // reporting a failed read. A truncated find reaches the end of the file,
  // so the later truncated finds of a file lie inside the first one's
  // bytes: only the first is hashed, the others get no digest (and no
  // duplicate mark), which keeps the bytes hashed to about the file's size
  // plus the whole modules' own bytes.
  // `settled`: the look ahead did all this, and what it found is taken.
  bool Examine(int64_t start, const formats::Check& check, int64_t number, Facts* facts,
               const SettledFind* settled) {
    const bool hash = !check.truncated || !hashed_truncated_;
    if (check.truncated) hashed_truncated_ = true;
    Examined own;
    if (settled == nullptr) {
      const int err = ExamineBytes(
          start, check, size_, hash,
          [this](int64_t at, int64_t length, util::Sha256& sha, std::vector<uint8_t>* keep) {
            return Read(at, length, sha, keep);
          },
          &own);
      if (err != 0) {
        Error(name_, FailureText(err, name_));
        failed_ = true;
        return false;
      }
    }
    const Examined& examined = settled != nullptr ? settled->examined : own;
    if (examined.hashed) NoteDigest(examined.digest, start, number, facts);
    if (s_.info) {
      facts->info = examined.info;
      if (!facts->info.loaded) ++counts_.not_loaded;
    }
    return true;
  }

  // Reads the bytes of a valid find at `start` in a file of `size` bytes (up
  // to its end) through `read`, a ReadRange: hashed when `hash`, and with
  // --info loaded in the module player. 0 or the errno of a failed read.
  template <typename ReadRangeOf>
  int ExamineBytes(int64_t start, const formats::Check& check, int64_t size, bool hash,
                   const ReadRangeOf& read, Examined* out) const {
    const int64_t length = std::min(check.length, std::max<int64_t>(0, size - start));
    const bool load = s_.info && length <= kMaxInfoBytes;
    if (!hash && !load) return 0;
    std::vector<uint8_t> bytes;
    if (load) bytes.reserve(static_cast<size_t>(length));
    util::Sha256 sha;
    const RangeRead got = read(start, length, sha, load ? &bytes : nullptr);
    if (got.error != 0) return got.error;
    out->hashed = hash;
    if (hash) out->digest = sha.Finish();
    if (load) out->info = LoadInfo(bytes);
    return 0;
  }

  // `length` bytes at `start` of the file or the bytes in memory.
  RangeRead Read(int64_t start, int64_t length, util::Sha256& sha, std::vector<uint8_t>* keep) {
    return fd_ >= 0 ? ReadRange(fd_, start, length, CopyBuffer(), sha, keep)
                    : ReadRange(memory_, start, length, sha, keep);
  }

  std::string SameAs(const Facts& facts) const {
    return DisplayName(Duplicates::Name(*facts.first, top_name_, member_));
  }

  void JsonLine(const ModuleId& id, int64_t start, int64_t number, const formats::Check& check,
                const Facts& facts) {
    json::Find f;
    f.file = top_name_;
    f.member = &member_;
    f.offset = start;
    f.length = check.length;
    f.type = id.format->type;
    f.status = !check.valid ? texts::kRejected : check.truncated ? texts::kTruncated : texts::kOk;
    const std::string title = DisplayTitle(check.title);
    f.title = title;
    f.reason = check.reason;
    if (check.valid && !facts.sha256.empty()) f.sha256 = facts.sha256;
    f.duplicate_of = facts.first;
    f.with_info = s_.info;
    if (check.valid) f.info = &facts.info;
    f.hit = number;
    Out(json::FindLine(f));
  }

  void ListLine(const ModuleId& id, int64_t start, int64_t number, const formats::Check& check,
                const Facts& facts) {
    const std::string hit = number > 0 ? std::to_string(number) : "-";
    const std::string length = check.length >= 0 ? std::to_string(check.length) : "-";
    std::string_view status = texts::kRejected;
    if (check.valid) status = check.truncated ? texts::kTruncated : texts::kOk;
    char line[160];
    std::snprintf(line, sizeof line, "%5s  %-3s  %14lld  %10s  %-9s  ", hit.c_str(),
                  std::string(id.format->type).c_str(), static_cast<long long>(start),
                  length.c_str(), std::string(status).c_str());
    std::string text = line;
    text += "\"" + DisplayTitle(check.title) + "\"";
    if (!check.valid) text += "  " + check.reason;
    if (facts.first != nullptr) text += "  same as " + SameAs(facts);
    const size_t mark_at = text.size();  // an overlap is marked before the player's figures
    if (check.valid && s_.info) {
      const ModuleInfo& info = facts.info;
      text += info.loaded ? "  " + DurationText(info.duration_seconds) + ", " +
                                std::to_string(info.channels) + " channels" +
                                (info.tracker.empty() ? "" : ", " + info.tracker)
                          : std::string(texts::kNotLoaded);
    }
    Report(std::move(text), mark_at, start, number, check);
  }

  // Every ID before `position` has been reported: a find to come starts at
  // or after position - the largest ID offset, and once that is past the
  // open find's end, nothing can overlap it any more.
  void Passed(int64_t position) {
    if (open_ && position - MaxIdOffset() >= open_end_) FlushPending();
  }

  static int64_t MaxIdOffset() {
    static const int64_t offset = [] {
      int64_t most = 0;
      for (const ModuleId& id : ModuleIds()) most = std::max<int64_t>(most, id.offset);
      return most;
    }();
    return offset;
  }

  // Prints the line of a find. A valid find's line waits for the next valid
  // find, which it overlaps when its exact length reaches past that one's
  // start; the lines of the finds between them wait with it.
  void Report(std::string line, size_t mark_at, int64_t start, int64_t number,
              const formats::Check& check) {
    if (open_ && check.valid) {
      if (start < open_end_) {
        pending_.front().insert(open_mark_at_, "  overlaps #" + std::to_string(number));
      }
      FlushPending();
    }
    if (check.valid && check.length > 0) {
      open_ = true;
      open_end_ = start + check.length;
      open_mark_at_ = mark_at;
    }
    pending_.push_back(std::move(line));
    if (!open_) FlushPending();
  }

  // --extract notes an overlap on a line of its own when the next module is
  // found: the earlier module's line is out already, so that every line
  // comes as soon as its file is written.
  void NoteOverlap(const std::string& find, int64_t start, int64_t number,
                   const formats::Check& check) {
    if (open_ && start < open_end_) {
      Out(open_find_ + " overlaps #" + std::to_string(number) + "\n");
    }
    open_ = check.length > 0;
    open_end_ = start + check.length;
    open_find_ = find;
  }

  void FlushPending() {
    for (const std::string& line : pending_) Out(line + "\n");
    pending_.clear();
    open_ = false;
  }

  // Copies a valid find into a new file, hashing the bytes as they are
  // copied: the digest and the file come from one read. A duplicate (and,
  // with --info, a module the player cannot load) is then dropped again.
  void Extract(const ModuleId& id, int64_t start, int64_t number, const formats::Check& check) {
    // --plan: the plan's hit numbers, and only its first copies are written.
    const Plan::Entry* planned = nullptr;
    if (plan_ != nullptr) {
      planned = plan_->Find(top_name_, member_, start, id.format->type);
      if (planned != nullptr && planned->hit > 0) number = planned->hit;
    }
    const std::string find = std::string(id.format->type) + " #" + std::to_string(number) + " at " +
                             std::to_string(start);
    NoteOverlap(find, start, number, check);
    if (plan_ != nullptr && (planned == nullptr || planned->first)) {
      // The summary counts the truncated modules among those written.
      if (check.truncated) --counts_.truncated;
      std::string why(texts::kNotInPlan);
      if (planned != nullptr) {
        ++counts_.duplicates;
        why = "same as " + DisplayName(Duplicates::Name(*planned->first, top_name_, member_));
      }
      Out("skipped " + find + " (" + why + ")\n");
      return;
    }
    const std::string& dir = out_dir_;
    const std::string stem = ModuleStem(*id.format, check.title, base_, number);
    std::string ext(id.format->extension);
    // A truncated module is copied up to the end of the file.
    const int64_t length = std::min(check.length, std::max<int64_t>(0, size_ - start));
    const bool load = s_.info && length <= kMaxInfoBytes;
    // --depack: a packed module is read whole, then written as its MOD.
    const bool depack = s_.depack && id.format->depack != nullptr;
    std::vector<uint8_t> bytes;
    if (load) bytes.reserve(static_cast<size_t>(length));
    util::Sha256 sha;
    NewFile out;
    int err = out.Begin(dir);
    CopyResult copy;
    std::string depacked;  // what the "wrote" line says of it
    if (err == 0 && !depack) {
      const auto seen = [&](std::span<const uint8_t> got) {
        sha.Update(got);
        if (load) bytes.insert(bytes.end(), got.begin(), got.end());
      };
      copy = fd_ >= 0 ? CopyInto(out, fd_, start, length, CopyBuffer(), seen)
                      : CopyInto(out, memory_, start, length, kCopyBlock, seen);
      err = copy.write_error;
    } else {
      // Nothing can be written, but a duplicate is still skipped rather
      // than failed.
      const RangeRead read = Read(start, length, sha, load || depack ? &bytes : nullptr);
      copy.copied = read.read;
      copy.read_error = read.error;
      if (err == 0 && depack && copy.read_error == 0) {
        std::vector<uint8_t> mod;
        std::string why(texts::kCutNotDepacked);
        if (copy.copied == check.length && id.format->depack(bytes, &mod, &why)) {
          depacked = Fill(texts::kDepacked, std::to_string(mod.size()));
          ext = formats::Mod().extension;
          bytes.swap(mod);
        } else {
          depacked = Fill(texts::kNotDepacked, why);
        }
        err = copy.write_error = out.Write(bytes);
      }
    }
    if (copy.read_error != 0) {
      out.Abandon();
      Error(name_, FailureText(copy.read_error, name_));
      failed_ = true;
      return;
    }
    Facts facts;
    if (copy.write_error == 0 && planned != nullptr) {
      const std::string digest = util::Sha256::Hex(sha.Finish());
      if (!planned->sha256.empty() && digest != planned->sha256) {
        out.Abandon();
        Error(name_, Fill(texts::kNotAsPlanned, std::to_string(start)));
        failed_ = true;
        return;
      }
      if (s_.info) {
        if (load) facts.info = LoadInfo(bytes);
        if (!facts.info.loaded) {
          ++counts_.not_loaded;
          out.Abandon();
          if (check.truncated) --counts_.truncated;
          Out("skipped " + find + " (" + std::string(texts::kNotLoadedReason) + ")\n");
          return;
        }
      }
    } else if (copy.write_error == 0) {
      NoteDigest(sha.Finish(), start, number, &facts);
      const bool duplicate = facts.first != nullptr && !s_.keep_duplicates;
      if (s_.info && !duplicate) {
        if (load) facts.info = LoadInfo(bytes);
        if (!facts.info.loaded) ++counts_.not_loaded;
      }
      std::string skipped;
      if (duplicate) {
        skipped = "same as " + SameAs(facts);
      } else if (s_.info && !facts.info.loaded) {
        skipped = texts::kNotLoadedReason;
      }
      if (!skipped.empty()) {
        out.Abandon();
        // The summary counts the truncated modules among those written.
        if (check.truncated) --counts_.truncated;
        Out("skipped " + find + " (" + skipped + ")\n");
        return;
      }
    }
    if (err == 0 && copy.copied == 0 && length > 0) {
      // The file shrank to before the module: there is nothing to write.
      out.Abandon();
      Error(name_, Fill(texts::kModuleGone, std::to_string(start)));
      failed_ = true;
      return;
    }
    std::string path;
    if (err == 0) err = out.Commit(stem, ext, &path, &numbers_);
    if (err != 0) {
      out.Abandon();
      Error(dir + "/" + stem + ext, FailureText(err, dir + "/"));
      failed_ = true;
      // Output the disk cannot take stops the run: later modules would fail as well.
      stop_ = true;
      return;
    }
    ++counts_.written;
    // The file may have shrunk since it was checked: what was copied is what
    // is reported.
    const bool truncated = copy.copied < check.length;
    if (truncated && !check.truncated) ++counts_.truncated;
    std::string line = "wrote " + DisplayName(path) + " (" + std::string(id.format->type) + " #" +
                       std::to_string(number) + " at " + std::to_string(start) + ", ";
    if (truncated) {
      line += std::to_string(copy.copied) + " of " + std::to_string(check.length) +
              " bytes, truncated)";
    } else {
      line += std::to_string(copy.copied) + " bytes)";
    }
    line.insert(line.size() - 1, depacked);
    if (facts.first != nullptr) line.insert(line.size() - 1, ", same as " + SameAs(facts));
    Out(line + "\n");
  }

  void Summary() {
    const Counts& c = counts_;
    if (s_.json) {
      json::Summary j;
      j.file = top_name_;
      j.member = &member_;
      j.size = size_;
      j.finds = c.numbered;
      j.modules = c.modules;
      j.truncated = c.truncated;
      j.rejected = c.rejected;
      j.chance = c.chance;
      j.duplicates = c.duplicates;
      j.with_info = s_.info;
      j.not_loaded = c.not_loaded;
      if (!member_) j.range = RangeOrNull();
      Out(json::SummaryLine(j));
      return;
    }
    std::string text = DisplayName(BaseName(top_name_) + name_.substr(top_name_.size())) + ": ";
    if (s_.mode == Mode::kList) {
      text += std::to_string(c.numbered) + (c.numbered == 1 ? " find: " : " finds: ") +
              std::to_string(c.modules) + (c.modules == 1 ? " module" : " modules");
      if (c.truncated > 0) text += " (" + std::to_string(c.truncated) + " truncated)";
      if (c.duplicates > 0) text += ", " + Plural(c.duplicates, "duplicate");
      if (c.not_loaded > 0) text += ", " + std::to_string(c.not_loaded) + " not loaded";
      text += ", " + std::to_string(c.rejected) + " rejected";
      if (c.rejected > 0 && !s_.all) text += " not listed (--all lists them)";
      if (c.chance > 0) {
        text += "; " + std::to_string(c.chance) +
                (c.chance == 1 ? " chance match" : " chance matches") + " of the " +
                ShortIdFormats() + " IDs" + (s_.all ? "" : " not listed (--all lists them)");
      }
      Out(text + "\n");
    } else {
      text += std::to_string(c.written) + (c.written == 1 ? " module written" : " modules written");
      if (c.truncated > 0) text += " (" + std::to_string(c.truncated) + " truncated)";
      if (c.duplicates > 0) {
        text += ", " + Plural(c.duplicates, "duplicate") +
                (s_.keep_duplicates ? " kept" : " not written");
      }
      if (c.not_loaded > 0)
        text += ", " + std::to_string(c.not_loaded) + " not loaded, not written";
      text += ", " + std::to_string(c.rejected) + " rejected";
      // One file's line: every file's with -v, else only when the run has one.
      if (s_.verbose) {
        bar_.Clear();
        std::fflush(stdout);
        std::fprintf(stderr, "sonarex: %s\n", text.c_str());
      } else {
        file_line_ = text;
      }
    }
  }

  static std::string Plural(int64_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  }

  static constexpr int kMaxArchiveDepth = 3;

  const Settings& s_;
  const std::string out_dir_;
  const bool bar_enabled_;
  ProgressBar bar_;
  // Made on first use (a run that finds nothing needs none), page-aligned
  // as the kernel copies into such a buffer fastest; not zeroed.
  std::span<uint8_t> CopyBuffer() {
    if (copy_buffer_.size() == 0) copy_buffer_.Resize(kCopyBlock);
    return {copy_buffer_.data(), copy_buffer_.size()};
  }
  PageBuffer copy_buffer_;
  NameNumbers numbers_;
  int fd_ = -1;                               // the file scanned, or -1:
  std::span<const uint8_t> memory_;           // the archive member in memory scanned
  const find::Finder::CompiledPtr compiled_;  // the IDs searched, for members in memory
  std::string name_;
  std::optional<std::string> member_;  // none outside archives
  Duplicates duplicates_;
  const Plan* plan_ = nullptr;        // --plan
  std::vector<std::string> pending_;  // list lines held back by an open find
  bool open_ = false;                 // pending_ begins with a valid find's line
  int64_t open_end_ = 0;              // where that find ends
  size_t open_mark_at_ = 0;           // where its line takes the overlap mark
  std::string open_find_;             // --extract: that find ("MOD #1 at 0")
  std::string base_;
  std::string top_name_;  // the file on the command line or in a folder
  int64_t size_ = 0;
  RunCounts run_;
  std::string file_line_;
  bool run_bar_ = false;
  int64_t run_done_ = 0;
  Counts counts_;
  bool failed_ = false;
  bool stop_ = false;
  bool warned_no_archives_ = false;
  bool have_last_ = false;
  bool hashed_truncated_ = false;  // a truncated find of the file was hashed
  const formats::Format* last_format_ = nullptr;
  int64_t last_start_ = 0;
  // The finds reported start in [own_from_, own_to_) (--range).
  int64_t own_from_ = INT64_MIN;
  int64_t own_to_ = INT64_MAX;
  std::string entry_;  // the file on the command line or in a folder scanned now
};

}  // namespace

int RunCommandLine(int argc, char** argv) {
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
      std::fprintf(stderr, "sonarex: %s\n%s", error.c_str(), texts::kTryHelp.data());
      return 1;
    case Parsed::kUnknownOption:
      std::fprintf(stderr, "sonarex: %s\n%s", error.c_str(), texts::kTryHelp.data());
      return 2;
    case Parsed::kRun:
      break;
  }
  if (std::string why; settings.info && !InfoAvailable(&why)) {
    std::fprintf(stderr, "sonarex: %s\n", Fill(texts::kNoInfoLibrary, why).c_str());
    return 1;
  }
  if (!settings.files_from.empty()) {
    if (const int err = ReadFileList(settings.files_from, settings.null_separated, &settings.files);
        err != 0) {
      std::fprintf(stderr, "sonarex: %s: %s\n", DisplayName(settings.files_from).c_str(),
                   FailureText(err, settings.files_from).c_str());
      return 1;
    }
  }
  Plan plan;
  if (!settings.plan.empty()) {
    if (std::string why; !plan.Load(settings.plan, &why)) {
      std::fprintf(stderr, "sonarex: %s: %s\n", DisplayName(settings.plan).c_str(), why.c_str());
      return 1;
    }
  }
  SavedOutput saved;
  if (!settings.save.empty()) {
    if (settings.skip_done && ::access(settings.save.c_str(), F_OK) == 0) {
      if (settings.verbose) {
        std::fprintf(stderr, "sonarex: %s\n",
                     Fill(texts::kDoneAlready, DisplayName(settings.save)).c_str());
      }
      return 0;
    }
    if (const int err = saved.Begin(settings.save); err != 0) {
      std::fprintf(stderr, "sonarex: %s: %s\n", DisplayName(settings.save).c_str(),
                   FailureText(err, settings.save).c_str());
      return 1;
    }
  }
  int status = settings.mode == Mode::kMerge
                   ? MergeShardFiles(settings.files)
                   : Runner(settings, settings.plan.empty() ? nullptr : &plan).Run();
  if (!settings.save.empty()) {
    if (const int err = saved.Commit(); err != 0) {
      std::fprintf(stderr, "sonarex: %s: %s\n", DisplayName(settings.save).c_str(),
                   FailureText(err, settings.save).c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace sonarex::cli
