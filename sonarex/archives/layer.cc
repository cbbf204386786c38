#include "archives/layer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archives/library.h"
#include "archives/texts.h"
#include "util/shared_library.h"

namespace sonarex::archives {

namespace {

// zlib, libarchive's own dependency, opened with it: its header gives each
// function's type.
#define SONAREX_ZLIB_FUNCTIONS(X) \
  X(inflateInit2_)                \
  X(inflate)                      \
  X(inflateEnd)                   \
  X(inflateReset)

struct ZlibLibrary {
#define SONAREX_POINTER(name) decltype(&::name) name = nullptr;
  SONAREX_ZLIB_FUNCTIONS(SONAREX_POINTER)
#undef SONAREX_POINTER

  template <typename Resolve>
  void ForEach(Resolve resolve) {
#define SONAREX_RESOLVE(name) name = reinterpret_cast<decltype(name)>(resolve(#name));
    SONAREX_ZLIB_FUNCTIONS(SONAREX_RESOLVE)
#undef SONAREX_RESOLVE
  }
};

const ZlibLibrary* Zlib() {
  return util::LoadedTable<ZlibLibrary>("libz.so.1", "SONAREX_LIBZ", nullptr);
}

// A gzip file inflated by zlib, which checks every member's CRC-32 and
// length against its trailer. Members follow one another as gzip writes
// them; bytes after the last that begin no member are ignored, as gzip
// ignores them.
class Gzip final : public Decompressed {
 public:
  Gzip(const ZlibLibrary& zlib, Source& source) : zlib_(zlib), source_(source) {}
  ~Gzip() override {
    if (open_) zlib_.inflateEnd(&z_);
  }

  la_ssize_t Read(archive* a, const void** out) override {
    if (Failed(a) != 0) return -1;
    if (ended_) return 0;
    if (!open_) {
      out_.reset(new uint8_t[kOut]);
      // The largest window, and gzip's header and trailer (not zlib's).
      if (zlib_.inflateInit2_(&z_, 15 + 16, ZLIB_VERSION, static_cast<int>(sizeof z_)) != Z_OK) {
        return Fail(a, ENOMEM, std::string(texts::kGzip) + std::string(texts::kNoMemory));
      }
      open_ = true;
    }
    z_.next_out = out_.get();
    z_.avail_out = static_cast<uInt>(kOut);
    while (z_.avail_out == kOut && !ended_) {
      if (in_left_ == 0 && !source_ended_) {
        const void* bytes = nullptr;
        const la_ssize_t n = ReadSource(a, &source_, &bytes);
        if (n < 0) return FailedRead(a);
        source_ended_ = n == 0;
        in_ = static_cast<const uint8_t*>(bytes);
        in_left_ = static_cast<size_t>(n);
      }
      // Between members, the file may end, or go on with bytes that begin
      // no member.
      const bool between = next_member_ && z_.total_out == 0;
      if (in_left_ == 0) {
        if (between) {
          ended_ = true;
          break;
        }
        return Fail(a, EILSEQ, std::string(texts::kGzip) + std::string(texts::kTruncatedInput));
      }
      z_.next_in = const_cast<Bytef*>(in_);
      z_.avail_in = static_cast<uInt>(std::min<size_t>(in_left_, UINT32_MAX));
      const size_t offered = z_.avail_in;
      const int r = zlib_.inflate(&z_, Z_NO_FLUSH);
      in_ += offered - z_.avail_in;
      in_left_ -= offered - z_.avail_in;
      if (r == Z_STREAM_END) {
        next_member_ = true;
        zlib_.inflateReset(&z_);
        continue;
      }
      if (r == Z_DATA_ERROR && between && z_.msg != nullptr &&
          std::strcmp(z_.msg, "incorrect header check") == 0) {
        ended_ = true;
        break;
      }
      if (r == Z_DATA_ERROR && z_.msg != nullptr &&
          (std::strcmp(z_.msg, "incorrect data check") == 0 ||
           std::strcmp(z_.msg, "incorrect length check") == 0)) {
        // The trailer: every byte of the member came, and what it says of
        // them does not hold. The next member may follow.
        if (damage_.empty()) damage_ = std::string(texts::kGzip) + z_.msg;
        next_member_ = true;
        zlib_.inflateReset(&z_);
        continue;
      }
      if (r == Z_MEM_ERROR) return Fail(a, ENOMEM, std::string(texts::kGzip) + std::string(texts::kNoMemory));
      if (r != Z_OK && r != Z_BUF_ERROR) {
        return Fail(a, EILSEQ,
                    std::string(texts::kGzip) + (z_.msg != nullptr ? z_.msg : std::string(texts::kDamagedStream)));
      }
      if (z_.total_out > 0) next_member_ = false;
    }
    *out = out_.get();
    return static_cast<la_ssize_t>(kOut - z_.avail_out);
  }

  int64_t consumed() const override {
    return source_.position - static_cast<int64_t>(in_left_);
  }

 private:
  // As libarchive's gzip filter inflates: 64 KiB at a time.
  static constexpr size_t kOut = size_t{64} << 10;

  const ZlibLibrary& zlib_;
  Source& source_;
  z_stream z_{};
  bool open_ = false;
  bool ended_ = false;
  bool next_member_ = false;  // a member ended: another may begin
  const uint8_t* in_ = nullptr;
  size_t in_left_ = 0;
  bool source_ended_ = false;
  std::unique_ptr<uint8_t[]> out_;
};

// Another layer, or gzip without zlib: libarchive's filter, with its raw
// format giving the decompressed bytes as one entry's data.
class Filtered final : public Decompressed {
 public:
  Filtered(const ArchiveLibrary& la, archive* a) : la_(la), a_(a) {}

  // The filter's set-up failed: every read says why. libarchive finds no
  // format when the filter gives no byte at all, and says only that.
  void Unreadable(const std::string& kind) {
    const char* text = la_.archive_error_string(a_.get());
    std::string why = text != nullptr ? text : "";
    // libarchive's own words, when it found no format.
    if (why.empty() || why == "Unrecognized archive format") {
      why = kind + std::string(texts::kDamagedOrCutShort);
    }
    failed_open_ = why;
    failed_open_errno_ = la_.archive_errno(a_.get()) == ENOMEM ? ENOMEM : EILSEQ;
  }

  la_ssize_t Read(archive* a, const void** out) override {
    if (Failed(a) != 0) return -1;
    if (!failed_open_.empty()) return Fail(a, failed_open_errno_, failed_open_);
    if (ended_) return 0;
    size_t length = 0;
    la_int64_t offset = 0;
    const int r = la_.archive_read_data_block(a_.get(), out, &length, &offset);
    if (r == ARCHIVE_EOF) {
      ended_ = true;
      return 0;
    }
    if (r < ARCHIVE_WARN) {
      const char* text = la_.archive_error_string(a_.get());
      return Fail(a, la_.archive_errno(a_.get()),
                  text != nullptr ? text : std::string(texts::kDamagedData));
    }
    return static_cast<la_ssize_t>(length);
  }

  int64_t consumed() const override { return la_.archive_filter_bytes(a_.get(), -1); }

 private:
  const ArchiveLibrary& la_;
  std::unique_ptr<archive, ArchiveFree> a_;
  bool ended_ = false;
  std::string failed_open_;
  int failed_open_errno_ = 0;
};

}  // namespace

la_ssize_t Decompressed::Fail(archive* a, int err, const std::string& why) {
  failed_ = true;
  error_ = err;
  why_ = why;
  return Failed(a);
}

la_ssize_t Decompressed::Failed(archive* a) const {
  if (!failed_) return 0;
  Library(nullptr)->archive_set_error(a, error_, "%s", why_.c_str());
  return -1;
}

la_ssize_t Decompressed::FailedRead(archive* a) {
  const ArchiveLibrary* la = Library(nullptr);
  const char* text = la->archive_error_string(a);
  return Fail(a, la->archive_errno(a), text != nullptr ? text : std::string(texts::kReadError));
}

std::unique_ptr<Decompressed> OpenDecompressed(const ArchiveKind& kind, Source& source) {
  const bool gzip = std::find(kind.filters.begin(), kind.filters.end(),
                              &ArchiveLibrary::archive_read_support_filter_gzip) !=
                    kind.filters.end();
  if (const ZlibLibrary* zlib = Zlib(); gzip && zlib != nullptr) {
    return std::make_unique<Gzip>(*zlib, source);
  }
  const ArchiveLibrary* la = Library(nullptr);
  archive* a = la->archive_read_new();
  if (a == nullptr) return nullptr;
  auto filtered = std::make_unique<Filtered>(*la, a);
  for (const Support support : kind.filters) (la->*support)(a);
  la->archive_read_support_format_raw(a);
  la->archive_read_set_callback_data(a, &source);
  la->archive_read_set_read_callback(a, ReadSource);
  la->archive_read_set_skip_callback(a, SkipSource);
  la->archive_read_set_seek_callback(a, SeekSource);
  archive_entry* entry = nullptr;
  const bool opened = la->archive_read_open1(a) == ARCHIVE_OK &&
                      la->archive_read_next_header(a, &entry) >= ARCHIVE_WARN;
  // The raw format takes any bytes: it fails only under a filter that
  // cannot give the first one. Without the filter, libarchive's own test of
  // the layer's header turned it down: not one.
  if (!opened) {
    filtered->Unreadable(std::string(kind.name));
  } else if (la->archive_filter_count(a) <= 1) {
    return nullptr;
  }
  return filtered;
}

const ArchiveKind* Layer::Look(archive* a) {
  // A tar header's worth: what tells the kinds that may lie inside apart.
  constexpr size_t kHead = 512;
  while (head_.size() < kHead && !ended_) {
    const void* bytes = nullptr;
    const la_ssize_t n = stream_->Read(a, &bytes);
    if (n < 0) {
      head_failed_ = true;
      break;
    }
    if (n == 0) ended_ = true;
    const auto* p = static_cast<const uint8_t*>(bytes);
    head_.insert(head_.end(), p, p + n);
  }
  return head_failed_ ? nullptr : KindInside(head_);
}

la_ssize_t Layer::Next(archive* a, const void** out) {
  if (head_given_ < head_.size()) {
    *out = head_.data() + head_given_;
    const size_t n = head_.size() - head_given_;
    head_given_ = head_.size();
    return static_cast<la_ssize_t>(n);
  }
  if (ended_) return 0;
  const la_ssize_t n = stream_->Read(a, out);
  if (n == 0) ended_ = true;
  return n;
}

la_ssize_t Layer::Read(archive* a, void* layer, const void** out) {
  auto* l = static_cast<Layer*>(layer);
  la_ssize_t n;
  // Nothing may be thrown through libarchive.
  try {
    n = l->Next(a, out);
  } catch (const std::bad_alloc&) {
    Library(nullptr)->archive_set_error(a, ENOMEM, "%s", texts::kNoMemory.data());
    return -1;
  }
  if (n > 0) l->given_ += n;
  return n;
}

std::string Layer::Drain(archive* a) {
  const void* bytes = nullptr;
  la_ssize_t n;
  while ((n = Read(a, this, &bytes)) > 0) {
  }
  if (n < 0) {
    const char* text = Library(nullptr)->archive_error_string(a);
    return text != nullptr ? text : std::string(texts::kDamagedData);
  }
  return stream_->damage();
}

}  // namespace sonarex::archives
