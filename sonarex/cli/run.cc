#include "cli/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <system_error>

#include "cli/cli_texts.h"
#include "cli/walk.h"
#include "files/cores.h"
#include "files/file_error.h"
#include "find/module_ids.h"

namespace sonarex::cli {

Run::Run(const Settings& settings, Output& out, Reporter& reporter, const Plan* plan,
         FileSystem& fs)
    : s_(settings),
      fs_(fs),
      out_(out),
      reporter_(reporter),
      writer_(settings.mode == Mode::kExtract
                  ? std::make_unique<ModuleWriter>(settings.output_dir, fs)
                  : nullptr),
      judge_(settings, reporter, writer_.get(), plan),
      search_(IdsForOptions(settings.options)) {}

int Run::Scan() {
  // Each file is guarded on its own (ScanGuarded); what fails between
  // them ends the run, with its reason.
  try {
    return ScanFiles();
  } catch (const std::bad_alloc&) {
    out_.Err(std::string(texts::kNoMemory));
  } catch (const std::system_error& e) {
    out_.Err(texts::FailureText(e.code().value(), ""));
  }
  return 1;
}

int Run::ScanFiles() {
  if (writer_ != nullptr) {
    bool exists = false;
    if (const int err = writer_->MakeFolder(&exists); err != 0) {
      if (exists) {
        reporter_.NotAFolder(writer_->dir());
      } else {
        reporter_.Message(writer_->dir(), texts::FailureText(err, writer_->dir()));
      }
      return 1;
    }
    NewFile::RemoveOnSignals();
  }
  int status = 0;
  // Folders are walked as they are scanned; only for a bar on a terminal
  // are they walked once before, to add up the sizes. Running out of memory
  // in a file's own scan fails that file (ScanGuarded); in the walk of a
  // folder, or on the way to a file, it fails what the command line named.
  auto each_entry = [&](const auto& visit, bool open_files) {
    for (const auto& file : s_.files) {
      try {
        std::error_code ec;
        if (s_.recursive && std::filesystem::is_directory(file, ec)) {
          WalkFolder(file, visit, {.open_files = open_files, .after_look = {}});
        } else {
          struct stat st {};
          const bool regular = fs_.Stat(file, &st) == 0 && S_ISREG(st.st_mode);
          visit({.path = file, .size = regular ? static_cast<int64_t>(st.st_size) : 0});
        }
      } catch (const std::bad_alloc&) {
        if (!open_files) continue;  // only counted: the scan finds out
        reporter_.Message(file, std::string(texts::kNoMemory));
        ++run_.failed;
        status = 1;
      }
    }
  };
  ProgressBar& bar = out_.bar();
  if (out_.bar_enabled() && (s_.files.size() > 1 || s_.recursive)) {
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
      bar.Start(texts::Files(count), total);
    }
  }
  each_entry(
      [&](const WalkEntry& e) {
        if (judge_.stopped()) return;
        reporter_.BeginEntry(e.path);
        if (e.error != 0) {
          reporter_.Message(e.path, texts::FailureText(e.error, e.path));
          ++run_.failed;
          status = 1;
        } else if (e.skipped) {
          if (s_.verbose) {
            reporter_.Message(e.path, std::string(texts::kSkippedBecause) + e.why,
                              json::MessageKind::kNote);
          }
        } else if (!ScanEntry(e.path, e.fd)) {
          status = 1;
        }
        run_done_ += e.size;
        bar.Update(run_done_);
      },
      true);
  bar.Finish();
  reporter_.EndRun(run_);
  if (const int err = out_.FlushOut(); err != 0) {
    reporter_.Message(std::string(texts::kStandardOutput), texts::FailureText(err, ""),
                      json::MessageKind::kNote,
                      /*record=*/false);
    status = 1;
  }
  return status;
}

bool Run::ScanEntry(const std::string& name, int given) {
  const OpenedFile opened = OpenScanned(fs_, name, given);
  if (opened.fd < 0) {
    reporter_.Message(name, opened.refusal);
    ++run_.failed;
    return false;
  }
  Thing thing{.name = name,
              .top = name,
              .member = std::nullopt,
              .base = BaseName(name),
              .depth = 0,
              .bytes = ByteSource(fs_, opened.fd, opened.size)};
  const bool ok = ScanGuarded(thing);
  if (opened.fd != given) fs_.Close(opened.fd);
  return ok;
}

bool Run::ScanGuarded(Thing& thing, const std::vector<find::IdHit>* hits, bool dropped,
                      const archives::MemberNotes* notes) {
  // Running out of memory (or of threads the C++ library starts) fails the
  // thing at hand, and the run goes on with the next. Whatever the thing
  // had under way goes with the stack: its new file (which has no name
  // yet), its archive reader and that one's thread.
  std::string why;
  try {
    return ScanThing(thing, hits, dropped, notes);
  } catch (const std::bad_alloc&) {
    why = texts::kNoMemory;
  } catch (const std::system_error& e) {
    why = texts::FailureText(e.code().value(), thing.name);
  }
  reporter_.Message(thing.name, why);
  ++run_.failed;
  return false;
}

bool Run::ScanThing(Thing& thing, const std::vector<find::IdHit>* hits, bool dropped,
                    const archives::MemberNotes* notes) {
  reporter_.BeginThing(thing);
  const int64_t size = thing.bytes.size();
  // --range: the finds of a file that start in the range, and its members
  // only in the range that holds its last byte.
  int64_t from = INT64_MIN;
  int64_t to = INT64_MAX;
  bool members = true;
  if (thing.depth == 0 && s_.range) {
    const json::Range& r = *s_.range;
    if (r.start > 0) from = r.start;
    if (r.end >= 0 && r.end < size) to = r.end;
    const int64_t last = std::max<int64_t>(size - 1, 0);
    members = r.start <= last && (r.end < 0 || r.end > last);
  }
  judge_.Begin(&thing, from, to);
  // An archive's members are unpacked while its own bytes are scanned.
  std::unique_ptr<archives::ArchiveReader> archive;
  if (s_.archives && thing.depth < kMaxArchiveDepth && !dropped && members) {
    // A lone compressed file's member is named after the file's own name
    // (`base`), not after the archive it lies in.
    const ByteSource& bytes = thing.bytes;
    archive = bytes.fd() >= 0
                  ? std::make_unique<archives::ArchiveReader>(bytes.fd(), size, thing.base,
                                                              Limits(), LookAtMembers(thing.depth))
                  : std::make_unique<archives::ArchiveReader>(bytes.memory(), thing.base, Limits(),
                                                              LookAtMembers(thing.depth));
  }
  // Without libarchive (or libancient), archives (or crunched files) are
  // scanned as the plain files they are too; one warning says so.
  if (archive != nullptr && !archive->unavailable().empty()) {
    const bool crunched = archive->unavailable_library() == "libancient";
    bool& warned = crunched ? warned_no_crunch_library_ : warned_no_archives_;
    if (!warned) {
      warned = true;
      reporter_.Message(thing.name,
                        texts::Fill(crunched ? texts::kNoCrunchLibrary : texts::kNoArchiveLibrary,
                                    archive->unavailable()),
                        json::MessageKind::kWarning);
    }
  }
  // A file's bar covers the part of it searched (--range).
  bar_from_ = std::max<int64_t>(from, 0);
  bar_size_ = std::max<int64_t>(std::min(to, size) - bar_from_, 0);
  if (!run_bar_) out_.StartFileBar(thing.name, bar_size_);
  const int err = SearchThing(thing, from, to, archive.get(), hits, notes);
  judge_.End();  // the finds held, before a failure that ended the search
  if (!run_bar_) out_.bar().Finish();
  if (err != 0 && !judge_.failed()) {
    reporter_.Message(thing.name, texts::FailureText(err, thing.name));
    judge_.Fail();
  }
  reporter_.EndThing(thing, judge_.counts());
  run_.Add(judge_.counts(), thing.depth > 0);
  if (judge_.failed()) ++run_.failed;
  bool ok = !judge_.failed();
  if (archive != nullptr && archive->is_archive() && !judge_.stopped() && err == 0) {
    ok = ScanMembers(thing, *archive) && ok;
  }
  return ok;
}

void Run::Progress(int depth, int64_t done) {
  if (!run_bar_ || depth == 0) out_.bar().Update(run_bar_ ? run_done_ + done : done);
}

int Run::SearchThing(Thing& thing, int64_t from, int64_t to, archives::ArchiveReader* archive,
                     const std::vector<find::IdHit>* hits, const archives::MemberNotes* notes) {
  const int depth = thing.depth;
  const auto progress = [this, depth](int64_t searched) {
    Progress(depth, std::clamp<int64_t>(searched - bar_from_, 0, bar_size_));
    judge_.Passed(searched);
  };
  const auto on_hit = [this](const find::IdHit& hit) { judge_.OnHit(hit); };
  const ByteSource& bytes = thing.bytes;
  if (bytes.fd() < 0) {
    std::vector<find::IdHit> found;
    if (hits == nullptr) {
      search_.Search(bytes.memory(), &found);
      SortFinds(found);
      hits = &found;
    }
    // The finds the look ahead settled (it dropped the bytes then).
    const auto* settled = static_cast<const SettledFinds*>(notes);
    for (size_t i = 0; i < hits->size(); ++i) {
      const SettledFind* find = nullptr;
      if (settled != nullptr && settled->finds[i].has_value()) find = &*settled->finds[i];
      judge_.OnFind((*hits)[i], find);
    }
    progress(bytes.size());
    return 0;
  }
  find::ScanSettings settings = find::SettingsForCores();
  settings.fs = &fs_;
  // The IDs of the modules that start in the range lie up to the largest ID
  // offset past its end.
  if (from > 0) settings.from = from;
  if (to < INT64_MAX) settings.to = to + MaxIdOffset();
  settings.screen = [file = bytes](const find::IdHit& hit, std::span<const uint8_t> here) {
    return Screen(file, hit, here);
  };
  if (archive != nullptr && archive->is_archive()) {
    // The members are unpacked meanwhile, on a core of their own: one
    // reader fewer than ScanFile would take.
    static const int cores = UsableCores();
    settings.threads = static_cast<int>(std::min<int64_t>(
        std::clamp(cores - 1, 1, 7) - 1, bytes.size() / static_cast<int64_t>(settings.block_size)));
    // Without an unpacking thread, the members ahead are unpacked first and
    // the archive's own bytes searched as libarchive reads them: the file is
    // read once. The archive's own finds are still reported first.
    RawFeed feed(search_, bytes);
    const archives::SeenBytes seen = [&](int64_t at, std::span<const uint8_t> shown) {
      feed.Seen(at, shown);
      Progress(depth, at);
    };
    if (archive->UnpackAhead(seen, LookAtMembers(depth, /*settle=*/true)) > 0) {
      for (const find::IdHit& hit : feed.hits()) on_hit(hit);
      settings.from = std::max(settings.from, feed.searched_to());
    }
  }
  return find::ScanFile(bytes.fd(), ModuleIdFinder(), IdsForOptions(s_.options), settings, on_hit,
                        progress);
}

archives::ArchiveLimits Run::Limits() {
  archives::ArchiveLimits limits = archive_limits_;
  limits.temp_use = &temp_use_;
  limits.fs = &fs_;
  limits.outer = outer_.empty() ? nullptr : &outer_.back()->inflation();
  return limits;
}

bool Run::ScanMembers(const Thing& thing, archives::ArchiveReader& archive) {
  // The archives inside its members count towards its bomb limits.
  outer_.push_back(&archive);
  struct Pop {
    std::vector<archives::ArchiveReader*>& outer;
    ~Pop() { outer.pop_back(); }
  } pop{outer_};
  bool ok = true;
  archives::ArchiveEvents events;
  events.in_memory = true;
  events.member = [&](const archives::ArchiveMember& m) {
    if (judge_.stopped()) return;
    const std::string name = thing.name + ":" + m.name;
    Thing member{.name = name,
                 .top = thing.top,
                 .member = name.substr(thing.top.size() + 1),
                 .base = BaseName(m.name),
                 .depth = thing.depth + 1,
                 .bytes = m.fd >= 0 ? ByteSource(fs_, m.fd, m.size) : ByteSource(m.memory, m.size)};
    if (!ScanGuarded(member, m.hits, m.dropped, m.notes)) ok = false;
    if (!m.damage.empty()) {
      reporter_.Message(name, m.damage);
      ++run_.failed;
      ok = false;
    }
  };
  events.skipped = [&](const std::string& member, const std::string& why, bool failed) {
    if (member.empty()) {  // the rest of the archive
      reporter_.Message(thing.name, why, json::MessageKind::kSkipped);
    } else {
      reporter_.Message(thing.name + ":" + member,
                        failed ? why : std::string(texts::kSkippedBecause) + why,
                        failed ? json::MessageKind::kFailed : json::MessageKind::kSkipped);
    }
    if (failed) {
      ++run_.failed;
      ok = false;
    } else {
      ++run_.skipped;
    }
  };
  const std::string error = archive.Deliver(events);
  if (!error.empty()) {
    reporter_.Message(thing.name, error);
    ++run_.failed;
    ok = false;
  }
  return ok;
}

// The look at each member of an archive at `depth` as it is unpacked: its
// hits, and whether its bytes are needed for more than them (a valid find to
// check, hash or copy, the finds --all lists, an archive inside). With
// `settle` (for UnpackAhead, on this thread), a list that needs them only
// for its valid finds settles those at once (see SettleFinds) and drops the
// bytes, so that the members held ahead take little memory and are seen
// while in the cache.
archives::MemberLook Run::LookAtMembers(int depth, bool settle) const {
  const bool nested = s_.archives && depth + 1 < kMaxArchiveDepth;
  settle = settle && s_.mode == Mode::kList;  // --extract copies the finds from the bytes
  return [this, nested, settle](std::span<const uint8_t> bytes, std::vector<find::IdHit>* hits,
                                std::unique_ptr<archives::MemberNotes>* notes) {
    search_.Search(bytes, hits);
    SortFinds(*hits);  // as the judge takes them, and SettleFinds
    if (s_.all || (nested && archives::MayHoldArchive(bytes))) return true;
    const bool finds =
        std::any_of(hits->begin(), hits->end(), [](const find::IdHit& h) { return !h.screened; });
    if (!finds || !settle) return finds;
    *notes = SettleFinds(bytes, *hits, s_.info);
    return false;
  };
}

}  // namespace sonarex::cli
