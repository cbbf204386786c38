#include "interactive_scan/scan_pass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "find/finder.h"
#include "interactive_scan/signatures.h"

namespace sonarex {

namespace {

constexpr char kFullCell = '\xDB';
constexpr char kLightCell = '\xB0';
constexpr int kBarCells = 31;

std::string CountText(int64_t count) {
  return FormatNumber(count) + std::string(messages::kCountSuffix);
}

std::string StoppedText(int64_t offset, int64_t finds) {
  std::string text = std::string(messages::kStoppedAt) + FormatNumber(offset) + ":";
  if (finds < 1) return text + std::string(messages::kStoppedNone);
  return text + FormatNumber(finds) + std::string(messages::kStoppedFound);
}

// The whole percent the progress bar shows.
int ProgressPercent(int64_t remaining, int64_t length) {
  double percent = 100.0 - (static_cast<double>(remaining) / static_cast<double>(length)) * 100.0;
  // Only a file that changed its size during the scan leaves this range (or
  // gives no number at all, when it shrank to nothing).
  if (!(percent >= 0.0)) percent = 0.0;
  if (percent > 100.0) percent = 100.0;
  return static_cast<int32_t>(std::nearbyint(percent));  // halves to even
}

std::string ProgressTextOf(int percent) {
  const int full = percent / 3;
  std::string text(static_cast<size_t>(full), kFullCell);
  if (full < kBarCells) text.append(static_cast<size_t>(kBarCells - full), kLightCell);
  text += FormatNumber(static_cast<int16_t>(percent));
  text += '%';
  return text;
}

// One scan of the open scanned file: the hits of the IDs, each judged as the
// command line's list judges it and in its order, and the progress bar and the
// status line kept up to date.
class Scan {
 public:
  Scan(ScanContext& ctx, const std::string& name, int64_t size)
      : ctx_(ctx),
        fs_(ctx.files().fs()),
        fd_(ctx.files().Descriptor(kScannedFile)),
        name_(name),
        size_(size),
        length_(size) {}

  // Searches the file for the IDs in `mask`; false when the user stopped it
  // (Esc) or gave up a failed read (Ignore), at stopped_at().
  bool Run(IdMask mask) {
    ShowProgress(0);
    // Esc typed before the first block stops the scan there, too.
    if (ctx_.user().StopRequested()) return false;
    const bool whole = SearchAll(mask);
    // The finds of the hits held, as far as the search went.
    order_.ReleaseAll([this](const find::IdHit& hit) { Judge(hit); });
    return whole;
  }
  int64_t stopped_at() const { return stopped_at_; }

 private:
  bool SearchAll(IdMask mask) {
    for (int64_t from = 0;;) {
      const auto [error, searched] = Search(mask, from);
      stopped_at_ = searched;
      if (error == 0) return true;
      if (error == ECANCELED) return false;
      // The search goes on from where the failed read was; a hit it gives
      // again is left out.
      if (ctx_.ErrorBox(FileErrorFromErrno(error, name_), name_) != kButtonRetry) return false;
      from = std::max(from, searched);
    }
  }

  struct Searched {
    int error;         // 0, an errno, or ECANCELED when stopped
    int64_t searched;  // the offset up to which every hit was reported
  };

  // ScanFile, with the chance finds of the short IDs turned down on the
  // reading threads; files in memory are searched a block at a time here.
  Searched Search(IdMask mask, int64_t from) {
    int64_t searched = from;
    const auto keep_going = [&](int64_t to) {
      searched = to;
      order_.Release(to, [this](const find::IdHit& hit) { Judge(hit); });
      ShowProgress(to);
      return !ctx_.user().StopRequested();
    };
    if (!fs_.RealDescriptors()) return SearchInMemory(mask, from, keep_going);
    // On one core the file is searched in place (a fifth of the scan's
    // time on 1 GiB of real data went to copying it).
    find::ScanSettings settings = find::SettingsForCores();
    settings.from = from;
    settings.keep_going = keep_going;
    settings.screen = [this](const find::IdHit& hit, std::span<const uint8_t> here) {
      return MayBeModule(hit, here, size_, [this](int64_t offset, std::span<uint8_t> out) {
        return fs_.ReadFully(fd_, offset, out) == 0;
      });
    };
    const int error = find::ScanFile(fd_, ModuleIdFinder(), mask, settings,
                                     [this](const find::IdHit& hit) { OnHit(hit); });
    return {error, searched};
  }

  template <typename KeepGoing>
  Searched SearchInMemory(IdMask mask, int64_t from, const KeepGoing& keep_going) {
    constexpr size_t kBlock = size_t{1} << 20;
    const find::Finder& finder = ModuleIdFinder();
    const auto ids = finder.Compile(mask);
    const size_t keep = finder.longest() - 1;
    std::vector<uint8_t> block(kBlock + keep);
    std::vector<find::IdHit> hits;
    for (int64_t at = from; at < size_;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(std::ssize(block), size_ - at));
      const int error = fs_.ReadFully(fd_, at, std::span(block).first(n));
      if (error != 0) return {error, at};
      hits.clear();
      finder.Find(find::ActiveFinderKind(), *ids, std::span(block).first(n), at, hits);
      const int64_t end = at + static_cast<int64_t>(std::min(n, kBlock));
      for (const find::IdHit& hit : hits) {
        if (hit.position < end) OnHit(hit);
      }
      at = end;
      if (!keep_going(at)) return {ECANCELED, at};
    }
    return {0, size_};
  }

  // A hit in file order: judged in the order of finds, by their modules'
  // starts (FindOrder), as the list gives them.
  void OnHit(const find::IdHit& hit) {
    // A search that goes on after a failed read gives the hits it had given
    // before the failure again.
    if (reported_ && (hit.position < last_.position ||
                      (hit.position == last_.position && hit.id <= last_.id))) {
      return;
    }
    reported_ = true;
    last_ = hit;
    order_.Add(hit, [this](const find::IdHit& h) { Judge(h); });
  }

  void Judge(const find::IdHit& hit) {
    const ModuleId& id = ModuleIds()[static_cast<size_t>(hit.id)];
    const int64_t start = hit.position - id.offset;
    // IDs of one format at one place (the short one and the longer one that
    // begins with it) are one find.
    if (!places_.First(id, start)) return;
    if (hit.screened) return;  // a chance match
    const int64_t id_end = hit.position + static_cast<int64_t>(id.bytes.size());
    if (id_end > size_) {  // the file grew
      const off_t end = fs_.End(fd_);
      size_ = std::max<int64_t>(end < 0 ? 0 : end, id_end);
    }

    formats::Check check;
    for (;;) {
      int error = 0;
      check = id.format->check(*id.id, start, size_, [&](int64_t offset, std::span<uint8_t> out) {
        error = fs_.ReadFully(fd_, offset, out);
        return error == 0;
      });
      if (error == 0) break;
      if (ctx_.ErrorBox(FileErrorFromErrno(error, name_), name_) != kButtonRetry) return;
    }
    if (check.not_a_find) return;
    // Hit numbers as the list gives them: the modules and the failing finds
    // of the longer IDs, which are no chance matches.
    if (!check.valid && HasShortId(id)) return;
    ++numbered_;
    if (!check.valid) return;
    const int64_t in_file = std::clamp<int64_t>(size_ - start, 0, check.length);
    ctx_.finds().push_back({&id, start, numbered_, check.length, in_file, std::move(check.title)});
    ctx_.SetStatus(FoundText(id) + FormatNumber(start + id.offset - 1));
    shown_count_ = -1;
  }

  // The bar and the count, with `searched` bytes of the file searched.
  void ShowProgress(int64_t searched) {
    const int64_t count = std::ssize(ctx_.finds());
    if (count != shown_count_) {
      ctx_.SetStatus(CountText(count));
      shown_count_ = count;
    }
    ctx_.SetProgress(ProgressText(std::max<int64_t>(0, length_ - searched), length_));
  }

  ScanContext& ctx_;
  FileSystem& fs_;
  const int fd_;
  const std::string& name_;
  int64_t size_;          // the file's size, as the checks see it
  const int64_t length_;  // its size when the scan began, for the bar
  int64_t numbered_ = 0;
  int64_t stopped_at_ = 0;
  int64_t shown_count_ = -1;  // the count the status line shows (-1: something else)
  bool reported_ = false;
  find::IdHit last_{};
  FindOrder order_;
  FindPlaces places_;
};

}  // namespace

std::vector<Find>& ProgramFinds() {
  static std::vector<Find> finds;
  return finds;
}

std::string FormScanFileName(std::string_view dir_path, std::string_view file_name) {
  std::string name(dir_path);
  if (name.empty() || name.back() != '/') name += '/';
  name += file_name;
  return name;
}

std::string FormatNumber(int64_t value) {
  if (value < 0) return "-" + std::to_string(-static_cast<uint64_t>(value));
  return " " + std::to_string(value);
}

std::string ProgressText(int64_t remaining, int64_t length) {
  return ProgressTextOf(ProgressPercent(remaining, length));
}

std::string FullProgressText() {
  return std::string(kBarCells, kFullCell) + std::string(messages::kPercentFull);
}

ScanPassEnd ScanPass(ScanContext& ctx, const std::string& file_name) {
  NumberedFiles& files = ctx.files();
  ctx.finds().clear();

  // A first open for input proves that the file exists; the scan never
  // creates a file.
  if (!ctx.Attempt(file_name, [&] { return files.OpenInput(kScannedFile, file_name); })) {
    files.CloseAll();
    return ScanPassEnd::kNoFile;
  }
  files.Close(kScannedFile);
  if (!ctx.Attempt(file_name, [&] { return files.OpenRandomRead(kScannedFile, file_name); })) {
    files.CloseAll();
    return ScanPassEnd::kNoFile;
  }
  int64_t length = 0;
  if (!ctx.Attempt(file_name, [&] { return files.Length(kScannedFile, &length); })) {
    files.CloseAll();
    return ScanPassEnd::kNoFile;
  }

  Scan scan(ctx, file_name, length);
  const bool whole = scan.Run(CheckedIds(ctx.user()));
  const int64_t count = std::ssize(ctx.finds());
  // A stopped scan says so, where it stopped and what it found until then.
  ctx.SetStatus(whole ? CountText(count) : StoppedText(scan.stopped_at(), count));
  if (whole) ctx.SetProgress(FullProgressText());
  if (count < 1) {
    if (whole) ctx.SetStatus(std::string(messages::kNoFinds));
    files.CloseAll();
    return ScanPassEnd::kNoFinds;
  }
  return ScanPassEnd::kFinds;
}

}  // namespace sonarex
