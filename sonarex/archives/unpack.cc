#include "archives/unpack.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archives/kinds.h"
#include "archives/library.h"
#include "files/file_error.h"

namespace sonarex::archives {

namespace {

std::string ErrorOf(archive* a) {
  const ArchiveLibrary* la = Library(nullptr);
  const char* text = la->archive_error_string(a);
  const int err = la->archive_errno(a);
  // A failed read of the file itself (its text is the errno's) has the
  // standard failure text; the rest is libarchive's account of the damage.
  if (err > 0 && text != nullptr && std::strcmp(text, std::strerror(err)) == 0) {
    return std::string(FileErrorText(FileErrorFromErrno(err)));
  }
  return text != nullptr ? text : "damaged archive";
}

}  // namespace

void Unpack(archive* a, int r, archive_entry* entry, const std::string& name,
            const ArchiveLimits& limits, const MemberLook& look,
            const std::atomic<bool>* delivering, const std::function<bool(Unpacked&&)>& hand,
            std::string* error) {
  const ArchiveLibrary* la = Library(nullptr);
  int64_t unpacked = 0;  // by the members handed over so far
  for (bool first = true;; first = false) {
    if (!first || entry == nullptr) r = la->archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      *error = ErrorOf(a);
      if (r == ARCHIVE_FATAL) break;
      continue;
    }
    if (la->archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = la->archive_entry_pathname(entry);
    Unpacked u;
    u.member = la->archive_format(a) == ARCHIVE_FORMAT_RAW
                   ? RawMemberName(name)
                   : (path != nullptr && *path != '\0' ? path : "?");
    if (la->archive_entry_size_is_set(entry)) {
      u.problem = RefusedBySize(la->archive_entry_size(entry), limits);
      if (!u.problem.empty()) {
        if (!hand(std::move(u))) return;
        continue;
      }
    }
    auto file = std::make_unique<MemberFile>(limits);
    bool fatal = false;
    if (la->archive_entry_size_is_set(entry)) {
      if (const int err = file->Reserve(la->archive_entry_size(entry)); err != 0) {
        u.problem = std::string(FileErrorText(FileErrorFromErrno(err)));
        u.failed = true;
      }
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int empty_warnings = 0;
    while (u.problem.empty()) {
      const int d = la->archive_read_data_block(a, &block, &length, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) {
        u.problem = ErrorOf(a);
        u.failed = true;
        fatal = d == ARCHIVE_FATAL;
        break;
      }
      // A failed check (a CRC) at the member's end: its bytes are scanned
      // and the damage reported after them.
      if (d == ARCHIVE_WARN) {
        u.damage = ErrorOf(a);
        if (length == 0) {
          if (++empty_warnings > 1) break;  // a reader that repeats it
          continue;
        }
      }
      // Sparse members come with holes: fill them with zero bytes.
      static const uint8_t kZeros[4096] = {};
      int err = 0;
      while (err == 0 && file->size() < offset) {
        const auto gap =
            static_cast<size_t>(std::min<int64_t>(sizeof kZeros, offset - file->size()));
        err = file->Append(kZeros, gap);
      }
      if (err == 0 && length > 0) err = file->Append(block, length);
      if (err != 0) {
        u.problem = std::string(FileErrorText(FileErrorFromErrno(err)));
        u.failed = true;
        break;
      }
      const int64_t read = std::max<int64_t>(1, la->archive_filter_bytes(a, -1));
      u.problem = PastLimits(file->size(), unpacked + file->size(), read, limits);
      if (!u.problem.empty()) break;
    }
    if (u.problem.empty()) {
      if (const int err = file->Finish(); err != 0) {
        u.problem = std::string(FileErrorText(FileErrorFromErrno(err)));
        u.failed = true;
      }
    }
    if (u.problem.empty()) {
      unpacked += file->size();
      // The look while the caller is busy elsewhere; once it takes the
      // members, it searches them itself, beside this thread.
      if (look && file->in_memory() && !delivering->load(std::memory_order_relaxed)) {
        u.looked = true;
        if (!look(file->memory(), &u.hits, &u.notes)) file->Drop();
      }
      u.file = std::move(file);
    }
    if (!hand(std::move(u)) || fatal) break;
  }
}

}  // namespace sonarex::archives
