#include "archives/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archives/crunched.h"
#include "archives/handover.h"
#include "archives/kinds.h"
#include "archives/layer.h"
#include "archives/library.h"
#include "archives/sniff.h"
#include "archives/source.h"
#include "archives/unpack.h"
#include "archives/texts.h"
#include "files/cores.h"
#include "files/signals.h"

namespace sonarex::archives {

struct ArchiveReader::State {
  State(Source source, const std::string& name, const ArchiveLimits& limits)
      : name(name),
        limits(limits),
        inflation(limits.outer),
        source(std::move(source)),
        handover(limits.ahead) {}

  const std::string name;
  const ArchiveLimits limits;
  TempUse own_temp_use;  // when the limits name none of the run's
  Inflation inflation;
  MemberLook look;
  std::atomic<bool> delivering = false;  // Deliver takes the members
  Source source;
  std::unique_ptr<Layer> layer;  // a compression layer's content, read by `holder`
  std::unique_ptr<archive, ArchiveFree> holder;
  std::unique_ptr<Unpacking> unpacking;
  Handover handover;
  std::string error;
  std::string unavailable;          // why libarchive (or libancient) cannot be loaded
  bool crunch_unavailable = false;  // libancient
  // A crunched file: its one member, decrunched once.
  std::unique_ptr<CrunchedFile> crunched;
  bool crunched_unpacked = false;
  bool is_archive = false;  // its first header was read, and Deliver not called yet
  std::thread unpacker;     // with more than one core
  // On one core, the first header, for Deliver (none: the next one).
  int first = ARCHIVE_OK;
  archive_entry* entry = nullptr;
  // Members UnpackAhead unpacked, for Deliver; `ended`: it unpacked the last.
  std::deque<Unpacked> ahead;
  bool unpacked_ahead = false;
  bool ended = false;

  TempUse& temp_use() { return limits.temp_use != nullptr ? *limits.temp_use : own_temp_use; }

  // Unpacks the members from where the reading stands (the header `first`,
  // `entry` of libarchive's, or a crunched file's one member), looked at by
  // `look`, and hands each to `hand`.
  void UnpackMembers(const MemberLook& with, const std::atomic<bool>* delivering_now,
                     const std::function<bool(Unpacked&&)>& hand) {
    if (crunched != nullptr) {
      if (crunched_unpacked) return;
      crunched_unpacked = true;
      UnpackCrunched(*crunched, RawMemberName(name), limits, temp_use(), inflation, with,
                     delivering_now, hand);
      return;
    }
    if (!ended) Unpack(*unpacking, first, entry, with, delivering_now, hand);
  }
};

ArchiveReader::ArchiveReader(int fd, int64_t size, const std::string& name,
                             const ArchiveLimits& limits, MemberLook look)
    : state_(
          std::make_unique<State>(Source{.fd = fd, .size = size, .fs = limits.fs}, name, limits)) {
  state_->look = std::move(look);
  Open();
}

ArchiveReader::ArchiveReader(std::span<const uint8_t> bytes, const std::string& name,
                             const ArchiveLimits& limits, MemberLook look)
    : state_(std::make_unique<State>(
          Source{.fd = -1, .size = static_cast<int64_t>(bytes.size()), .memory = bytes.data()},
          name, limits)) {
  state_->look = std::move(look);
  Open();
}

void ArchiveReader::Open() {
  bool zip_end = false;
  const ArchiveKind* crunched = nullptr;
  const ArchiveKind* whole = nullptr;
  const bool marked = MayOpen(state_->source, &zip_end, &crunched, &whole);
  // A crunched file is decrunched by libancient; one whose header it does
  // not take may still be an archive (a tar whose first member's name
  // starts with a cruncher's ID).
  if (crunched != nullptr) {
    auto file = std::make_unique<CrunchedFile>(*crunched, state_->source, &state_->unavailable);
    if (file->header() != CrunchedFile::Header::kNone) {
      state_->crunched = std::move(file);
      Start(ARCHIVE_OK, nullptr);
      return;
    }
    state_->crunch_unavailable = !state_->unavailable.empty();
  }
  if (!marked) return;
  State* s = state_.get();
  const ArchiveLibrary* la = Library(&s->unavailable);
  if (la == nullptr) s->crunch_unavailable = false;
  if (la == nullptr) return;
  s->holder.reset(la->archive_read_new());
  archive* a = s->holder.get();
  if (a == nullptr) return;
  // A compression layer is taken off first, whatever its content: an
  // archive when that begins with its own whole header, else one member.
  if (whole != nullptr && whole->compression) {
    if (auto stream = OpenDecompressed(*whole, s->source); stream != nullptr) {
      s->layer = std::make_unique<Layer>(std::move(stream));
    } else {
      whole = nullptr;         // its filter turned it down: no damage when the rest does too
      s->source.position = 0;  // as far as that filter read
      s->source.next_read = Source::kFirstRead;
    }
  }
  if (s->layer != nullptr) {
    const ArchiveKind* inside = s->layer->Look(a);
    if (inside != nullptr) {
      for (const Support support : inside->formats) (la->*support)(a);
    } else {
      la->archive_read_support_format_raw(a);
    }
    la->archive_read_set_callback_data(a, s->layer.get());
    la->archive_read_set_read_callback(a, Layer::Read);
  } else {
    SupportEveryKind(*la, a, zip_end);
    la->archive_read_set_callback_data(a, &s->source);
    la->archive_read_set_read_callback(a, ReadSource);
    la->archive_read_set_skip_callback(a, SkipSource);
    la->archive_read_set_seek_callback(a, SeekSource);
  }
  s->unpacking.reset(new Unpacking{.a = a,
                                   .name = s->name,
                                   .limits = s->limits,
                                   .temp_use = s->temp_use(),
                                   .inflation = s->inflation,
                                   .source = s->source,
                                   .layer = s->layer.get(),
                                   .error = &s->error});
  // A file that begins with a kind's whole header is that kind: a reader
  // that cannot read it has found damage. Any other is no archive then.
  const auto damaged = [&] {
    if (whole == nullptr && s->layer == nullptr) return;
    const char* text = la->archive_error_string(a);
    s->error = la->archive_errno(a) == ENOMEM
                   ? std::string(texts::kNoMemory)  // not the file's fault
                   : std::string(texts::kDamaged) +
                         (text != nullptr ? text : std::string(texts::kNotReadable));
    s->is_archive = true;
    s->ended = true;
  };
  if (la->archive_read_open1(a) != ARCHIVE_OK) return damaged();

  // The first header tells whether this is an archive at all, on this
  // thread: most files are not, and a thread would cost more than the test.
  archive_entry* entry = nullptr;
  const int r = la->archive_read_next_header(a, &entry);
  if (r == ARCHIVE_EOF) return;  // an empty archive: nothing to scan in it
  if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) return damaged();
  // Raw bytes under no compression are just the file: no archive.
  if (s->layer == nullptr && la->archive_format(a) == ARCHIVE_FORMAT_RAW &&
      la->archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) {
    return;
  }
  Start(r, entry);
}

void ArchiveReader::Start(int r, archive_entry* entry) {
  State* s = state_.get();
  s->is_archive = true;
  s->first = r;
  s->entry = entry;
  // The cores are counted once per run: it reads many archives.
  static const int cores = UsableCores();
  if (cores <= 1 || s->source.size < s->limits.thread_from) {
    // One core: no thread to hand the members over to and wait for. A
    // small archive: the thread costs more than it saves (a folder of 1800
    // small .gz files took twice as long on two cores as on one).
    return;
  }
  // Members are unpacked on a thread of their own, ahead of the caller;
  // when no thread can be started, on the caller's, as on one core.
  const ProgramSignalsBlocked blocked;  // the unpacker leaves the signals to the main thread
  try {
    s->unpacker = std::thread([s] {
      try {
        s->UnpackMembers(s->look, &s->delivering,
                         [s](Unpacked&& u) { return s->handover.Push(std::move(u)); });
      } catch (const std::bad_alloc&) {
        if (s->error.empty()) s->error = texts::kNoMemory;
      }
      s->handover.Close();
    });
  } catch (const std::system_error&) {
    return;
  }
}

ArchiveReader::~ArchiveReader() {
  if (state_->unpacker.joinable()) {
    state_->handover.Cancel();
    state_->unpacker.join();
  }
}

const std::string& ArchiveReader::unavailable() const { return state_->unavailable; }

Inflation& ArchiveReader::inflation() { return state_->inflation; }

std::string_view ArchiveReader::unavailable_library() const {
  return state_->crunch_unavailable ? "libancient" : "libarchive";
}

bool ArchiveReader::is_archive() const { return state_->is_archive || state_->unpacker.joinable(); }

namespace {

void Hand(Unpacked& u, const ArchiveEvents& events) {
  if (u.file == nullptr) {
    events.skipped(u.member, u.problem, u.failed);
    return;
  }
  if (events.in_memory && u.file->in_memory()) {
    events.member({.name = u.member,
                   .fd = -1,
                   .size = u.file->size(),
                   .memory = u.file->memory(),
                   .hits = u.looked ? &u.hits : nullptr,
                   .dropped = u.file->dropped(),
                   .notes = u.notes.get(),
                   .damage = u.damage});
    return;
  }
  int fd = -1;
  if (const int err = u.file->File(&fd); err != 0) {
    events.skipped(u.member, texts::Failure(err), true);
    return;
  }
  events.member({.name = u.member, .fd = fd, .size = u.file->size(), .damage = u.damage});
}

}  // namespace

int64_t ArchiveReader::UnpackAhead(const SeenBytes& seen, const MemberLook& look) {
  State& s = *state_;
  Source& source = s.source;
  if (s.unpacker.joinable() || !s.is_archive || source.memory != nullptr || s.unpacked_ahead) {
    return 0;
  }
  s.unpacked_ahead = true;
  // The bytes libarchive read to open the archive, read again for `seen`.
  {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(Source::kFirstRead, source.size));
    std::vector<uint8_t> again(std::max<size_t>(chunk, 1));
    int64_t at = 0;
    while (at < source.position) {
      const auto want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(again.size()), source.position - at));
      const ssize_t n = source.ReadAt(again.data(), want, at);
      if (n <= 0) return at;
      seen(at, {again.data(), static_cast<size_t>(n)});
      at += n;
    }
    source.seen_to = at;
  }
  // A crunched file's bytes were read whole to open it.
  if (s.crunched != nullptr) {
    const std::span<const uint8_t> bytes = s.crunched->bytes();
    if (!bytes.empty()) seen(0, bytes);
    source.seen_to = std::ssize(bytes);
  }
  source.seen = &seen;
  int64_t charged = 0;
  int64_t on_disk = 0;
  bool stopped = false;
  const std::atomic<bool> delivering = false;
  s.UnpackMembers(look ? look : s.look, &delivering, [&](Unpacked&& u) {
    charged += u.Footprint();
    on_disk += u.file != nullptr ? u.file->on_disk() : 0;
    s.ahead.push_back(std::move(u));
    stopped = charged > s.limits.ahead_without_thread || on_disk > s.limits.ahead_on_disk;
    return !stopped;
  });
  source.seen = nullptr;
  s.first = ARCHIVE_OK;
  s.entry = nullptr;  // Deliver goes on with the next header
  s.ended = s.ended || !stopped || s.crunched != nullptr;
  return source.seen_to;
}

std::string ArchiveReader::Deliver(const ArchiveEvents& events) {
  State& s = *state_;
  if (s.unpacker.joinable()) {
    s.delivering = true;
    std::deque<Unpacked> batch;
    std::vector<Unpacked> done;  // handed back with the next batch
    while (s.handover.Take(&batch, &done)) {
      for (Unpacked& u : batch) {
        Hand(u, events);
        done.push_back(std::move(u));
      }
      batch.clear();
    }
    s.unpacker.join();
  } else if (s.is_archive) {
    while (!s.ahead.empty()) {
      Hand(s.ahead.front(), events);
      s.ahead.pop_front();
    }
    if (!s.ended) {
      s.UnpackMembers(MemberLook{}, nullptr, [&events](Unpacked&& u) {
        Hand(u, events);
        return true;
      });
    }
  }
  s.is_archive = false;  // delivered
  return s.error;
}

ArchiveResult ReadArchive(int fd, int64_t size, const std::string& name,
                          const ArchiveLimits& limits, const ArchiveEvents& events) {
  ArchiveReader reader(fd, size, name, limits);
  ArchiveResult result;
  result.is_archive = reader.is_archive();
  result.unavailable = reader.unavailable();
  result.error = reader.Deliver(events);
  return result;
}

}  // namespace sonarex::archives
