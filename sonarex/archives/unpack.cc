#include "archives/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "archives/kinds.h"
#include "archives/library.h"
#include "archives/texts.h"

namespace sonarex::archives {

namespace {

std::string ErrorOf(archive* a) {
  const ArchiveLibrary* la = Library(nullptr);
  const char* text = la->archive_error_string(a);
  const int err = la->archive_errno(a);
  if (err == ENOMEM) return std::string(texts::kNoMemory);  // not the archive's fault
  // A failed read of the file itself (its text is the errno's) has the
  // standard failure text; the rest is libarchive's account of the damage.
  if (err > 0 && text != nullptr && std::strcmp(text, std::strerror(err)) == 0) {
    return texts::Failure(err);
  }
  return text != nullptr ? text : std::string(texts::kDamagedArchive);
}

// One archive's unpacking, a member at a time.
class Unpacker {
 public:
  Unpacker(Unpacking& u, const MemberLook& look, const std::atomic<bool>* delivering)
      : u_(u),
        la_(*Library(nullptr)),
        look_(look),
        delivering_(delivering),
        // Skipping a member of these costs inflating it anyway, unseen:
        // the unpacking reads it itself, and counts what it inflates.
        streams_(u.layer != nullptr || la_.archive_filter_count(u.a) > 1 ||
                 la_.archive_format(u.a) == ARCHIVE_FORMAT_7ZIP) {}

  // Notes how far the archive is read and inflated.
  void Progress() {
    if (u_.layer != nullptr) {
      u_.inflation.SetProgress(u_.layer->stream().consumed(), u_.layer->given());
    } else {
      const bool filtered = la_.archive_filter_count(u_.a) > 1;
      u_.inflation.SetProgress(la_.archive_filter_bytes(u_.a, -1),
                               filtered ? la_.archive_filter_bytes(u_.a, 0) : 0);
    }
  }

  // The first damage past a member is the archive's account of it.
  void Damage(const std::string& text) {
    if (!u_.error->empty()) return;
    *u_.error = texts::DamagedAfter(u_.members, text);
  }

  // The member whose header `entry` is; whether the archive can be read
  // past it.
  bool Member(archive_entry* entry, Unpacked& out) {
    Unpacked& u = out;
    const auto declared = la_.archive_entry_size_is_set(entry) ? la_.archive_entry_size(entry) : -1;
    if (declared >= 0) u.problem = RefusedBySize(declared, u_.limits);
    std::unique_ptr<MemberFile> file;
    bool fatal = false;
    if (u.problem.empty()) {
      file = std::make_unique<MemberFile>(u_.limits, u_.temp_use);
      if (declared >= 0) Failed(file->Reserve(declared), *file, u);
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int empty_warnings = 0;
    while (file != nullptr && u.problem.empty()) {
      const int d = la_.archive_read_data_block(u_.a, &block, &length, &offset);
      Progress();
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) {
        u.problem = ErrorOf(u_.a);
        u.failed = true;
        fatal = d == ARCHIVE_FATAL;
        break;
      }
      // A failed check (a CRC) at the member's end: its bytes are scanned
      // and the damage reported after them.
      if (d == ARCHIVE_WARN) {
        u.damage = ErrorOf(u_.a);
        if (length == 0) {
          if (++empty_warnings > 1) break;  // a reader that repeats it
          continue;
        }
      }
      // Sparse members come with holes: fill them with zero bytes.
      static const uint8_t kZeros[4096] = {};
      const int64_t before = file->size();
      int err = 0;
      while (err == 0 && file->size() < offset) {
        const auto gap =
            static_cast<size_t>(std::min<int64_t>(sizeof kZeros, offset - file->size()));
        err = file->Append(kZeros, gap);
      }
      if (err == 0 && length > 0) err = file->Append(block, length);
      u_.inflation.AddOwn(file->size() - before, false, u_.limits);
      if (Failed(err, *file, u)) break;
      u.problem = PastLimits(file->size(), u_.inflation, u_.limits);
    }
    if (file != nullptr && u.problem.empty()) Failed(file->Finish(), *file, u);
    if (u.problem.empty()) {
      // The one member of a lone compressed file ends with its layer, whose
      // own check of its bytes is then the member's.
      if (u_.layer != nullptr && la_.archive_format(u_.a) == ARCHIVE_FORMAT_RAW &&
          u.damage.empty()) {
        u.damage = u_.layer->stream().damage();
        u_.layer_damage_told = !u.damage.empty();
      }
      // The look while the caller is busy elsewhere; once it takes the
      // members, it searches them itself, beside this thread.
      if (look_ && file->in_memory() && !delivering_->load(std::memory_order_relaxed)) {
        u.looked = true;
        if (!look_(file->memory(), &u.hits, &u.notes)) file->Drop();
      }
      u.file = std::move(file);
    } else if (!u.failed && !fatal) {
      // A lone compressed file has nothing after its member.
      if (la_.archive_format(u_.a) == ARCHIVE_FORMAT_RAW) return false;
      const int64_t unpacked = file != nullptr ? file->size() : 0;
      file.reset();  // its temporary file goes before the rest is read
      fatal = !SkipRest(declared - unpacked);
    }
    return !fatal;
  }

  // Why the archive is read no further, when it is not ("" while it is).
  std::string Stopped() {
    const std::string stop = u_.inflation.Stopped(u_.limits);
    if (!stop.empty()) u_.stopped = true;
    return stop;
  }

  Unpacking& u_;
  const ArchiveLibrary& la_;

 private:
  // The failure of a step that returned `err` (0: none), noted in `u`.
  static bool Failed(int err, const MemberFile& file, Unpacked& u) {
    if (err == 0) return false;
    if (err == MemberFile::kPastTempLimit) {
      u.problem = file.why();  // skipped, not failed
    } else {
      u.problem = texts::Failure(err);
      u.failed = true;
    }
    return true;
  }

  // Reads the rest of a member that is skipped where skipping costs
  // inflating it all the same, so that what it inflates counts and an
  // archive past its stop is left there; false when the archive cannot be
  // read past it. Elsewhere (a zip's, a rar's member) the reader seeks past
  // it, and the `rest` its header gives (up to the largest member) counts
  // as inflated all the same: its packed bytes lie before the next
  // member's, in how far the archive is read, and a bomb's made the ratio
  // of the members after it too small to tell them (a zip of three 4 GiB
  // members of zero bytes had the last two unpacked).
  bool SkipRest(int64_t rest) {
    if (!streams_) {
      if (rest > 0) u_.inflation.AddOwn(std::min(rest, u_.limits.max_member), true, u_.limits);
      return true;
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = la_.archive_read_data_block(u_.a, &block, &length, &offset);
      Progress();
      if (d == ARCHIVE_EOF) return true;
      if (d < ARCHIVE_WARN) {
        Damage(ErrorOf(u_.a));
        return d != ARCHIVE_FATAL;
      }
      u_.inflation.AddOwn(static_cast<int64_t>(length), true, u_.limits);
      if (!Stopped().empty()) return false;
    }
  }

  const MemberLook& look_;
  const std::atomic<bool>* delivering_;
  const bool streams_;
};

}  // namespace

void Unpack(Unpacking& u, int r, archive_entry* entry, const MemberLook& look,
            const std::atomic<bool>* delivering, const std::function<bool(Unpacked&&)>& hand) {
  if (u.stopped || u.over) return;
  Unpacker unpacker(u, look, delivering);
  const ArchiveLibrary& la = unpacker.la_;
  const auto stop = [&](const std::string& why) {
    Unpacked rest;
    rest.problem = why;
    hand(std::move(rest));
  };
  int64_t retried_at = -1;
  int stuck = 0;
  for (bool first = true;; first = false) {
    if (!first || entry == nullptr) r = la.archive_read_next_header(u.a, &entry);
    unpacker.Progress();
    if (r == ARCHIVE_EOF) {
      // What follows the archive's end in its layer is read to the layer's
      // own end, whose check (a gzip trailer's) then tells.
      if (u.layer != nullptr) {
        const std::string damage = u.layer->Drain(u.a);
        if (!damage.empty() && !u.layer_damage_told) unpacker.Damage(damage);
        unpacker.Progress();
      }
      u.over = true;
      break;
    }
    // A header that fails its check (a tar header's checksum: a retry,
    // libarchive looking for the next header) is damage.
    if (r == ARCHIVE_RETRY || r < ARCHIVE_WARN) {
      unpacker.Damage(ErrorOf(u.a));
      if (r == ARCHIVE_FATAL) {
        u.over = true;
        break;
      }
      const int64_t at = la.archive_filter_bytes(u.a, 0);
      stuck = at == retried_at ? stuck + 1 : 0;
      retried_at = at;
      if (stuck > 16) {  // a reader that gets no further
        u.over = true;
        break;
      }
      continue;
    }
    if (const std::string why = unpacker.Stopped(); !why.empty()) {
      stop(why);
      return;
    }
    if (la.archive_entry_filetype(entry) != AE_IFREG) continue;
    ++u.members;
    const char* path = la.archive_entry_pathname(entry);
    Unpacked member;
    member.member = la.archive_format(u.a) == ARCHIVE_FORMAT_RAW
                        ? RawMemberName(u.name)
                        : (path != nullptr && *path != '\0' ? path : "?");
    bool go_on = true;
    try {
      go_on = unpacker.Member(entry, member);
    } catch (const std::bad_alloc&) {
      const std::string name = std::move(member.member);
      member = Unpacked{};
      member.member = name;
      member.problem = texts::kNoMemory;
      member.failed = true;
    }
    u.over = !go_on;
    if (!hand(std::move(member))) break;
    if (!go_on) {
      if (u.stopped) stop(u.inflation.Stopped(u.limits));
      break;
    }
  }
}

}  // namespace sonarex::archives
