#pragma once

// A compression layer (gzip, bzip2, xz, lzma, zstd, compress) and its
// content, a read at a time: libarchive reads the content as an archive
// when it begins with the whole header of a kind that may lie inside one,
// else as the one member of a lone compressed file.

#include <archive.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archives/kinds.h"
#include "archives/source.h"

namespace sonarex::archives {

// The decompressed bytes of a compression layer over a Source.
class Decompressed {
 public:
  virtual ~Decompressed() = default;
  // The next bytes in *out: their count, 0 at the end, -1 when the layer is
  // damaged or cut short or a read failed (the reason set on `a`).
  virtual la_ssize_t Read(archive* a, const void** out) = 0;
  // The bytes of the Source taken so far.
  virtual int64_t consumed() const = 0;
  // Why the layer's own check of bytes it gave failed (a gzip member's
  // CRC-32 or length): "" while none did. The bytes themselves came whole.
  const std::string& damage() const { return damage_; }

 protected:
  // Notes the failure `why` (errno `err`) and sets it on `a`, now and at
  // every read after: -1.
  la_ssize_t Fail(archive* a, int err, const std::string& why);
  // The failure again, when there was one: -1; else 0.
  la_ssize_t Failed(archive* a) const;
  // The reason the read callback set on `a`: the layer's failure too.
  la_ssize_t FailedRead(archive* a);

  std::string damage_;

 private:
  bool failed_ = false;
  int error_ = 0;
  std::string why_;
};

// The layer of the kind `kind` (one whose `compression` is set) over
// `source`: gzip inflated by zlib, which checks each member's CRC-32 and
// length (libarchive's gzip filter checks neither), the others, and gzip
// when zlib cannot be loaded, by libarchive's filter. Null when libarchive
// cannot set it up, or its filter does not take the file after all.
std::unique_ptr<Decompressed> OpenDecompressed(const ArchiveKind& kind, Source& source);

// A layer's content for libarchive: its first bytes, read ahead to tell
// what it is, then the rest.
class Layer {
 public:
  explicit Layer(std::unique_ptr<Decompressed> stream) : stream_(std::move(stream)) {}

  // Reads the content's first bytes (up to a tar header's worth) with `a`
  // for the errors, and tells what they begin: the kind of archive, or
  // null for a lone compressed file's one member.
  const ArchiveKind* Look(archive* a);
  // libarchive's read callback (`layer` a Layer).
  static la_ssize_t Read(archive* a, void* layer, const void** out);
  // Reads what is left of the content, so that the layer's own check of
  // its end is made: "" or why it failed (the reason set on `a`).
  std::string Drain(archive* a);

  const Decompressed& stream() const { return *stream_; }
  int64_t given() const { return given_; }  // the content's bytes read so far

 private:
  la_ssize_t Next(archive* a, const void** out);

  std::unique_ptr<Decompressed> stream_;
  std::vector<uint8_t> head_;  // the first bytes, given again first
  size_t head_given_ = 0;
  bool head_failed_ = false;  // reading them failed: the first read after them fails too
  bool ended_ = false;
  int64_t given_ = 0;
};

}  // namespace sonarex::archives
