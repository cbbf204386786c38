#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/byte_source.h"
#include "extract/new_file.h"
#include "formats/format.h"
#include "util/sha256.h"

namespace sonarex::cli {

// --extract's output: each module copied into a new file in the output
// folder, hashed as it is copied (the digest and the file come from one
// read), and named after its title only once the judge has let it be
// written; no file is ever replaced.
class ModuleWriter {
 public:
  // The folder `dir` ("": the current one) of `fs`.
  explicit ModuleWriter(std::string dir, FileSystem& fs = FileSystem::Real())
      : dir_(dir.empty() ? "." : std::move(dir)), fs_(fs) {}

  const std::string& dir() const { return dir_; }
  FileSystem& fs() const { return fs_; }
  // Makes the output folder when it is missing: 0, an errno, or ENOTDIR
  // when something else has its name (*exists then: it is no folder).
  int MakeFolder(bool* exists) const;

  // A module copied into a file without a name yet.
  struct Copy {
    explicit Copy(FileSystem& fs) : file(fs) {}
    NewFile file;
    // The new file could not be made (the errno): the bytes were read
    // only, so that a duplicate is still skipped rather than failed.
    int begin_error = 0;
    CopyResult result;
    util::Sha256 sha;            // of the bytes copied
    std::vector<uint8_t> bytes;  // the bytes, when kept for the module player
    // --depack: the file holds the MOD the module encodes (its bytes in
    // `bytes`), and the "wrote" line's note on that, or why not.
    bool depacked = false;
    std::string note;
  };
  // Copies `length` bytes at `start` of `source` into `copy` (which is
  // fresh), keeping them in memory too when `keep`.
  void CopyModule(const ByteSource& source, int64_t start, int64_t length, bool keep,
                  CopyBuffer& buffer, Copy* copy);
  // The same for a packed module of `format` with --depack: read whole,
  // hashed as it is, and written as the MOD it encodes, or as it is when it
  // is cut (`whole` false), does not depack or is past
  // formats::kMaxDepackBytes (then copied, not read whole).
  void DepackModule(const ByteSource& source, int64_t start, int64_t length, bool whole,
                    const formats::Format& format, CopyBuffer& buffer, Copy* copy);
  // Names the copied module dir/stem + ext (or stem-2 + ext, ...): 0 or the
  // errno; *path gets the name.
  int Commit(Copy* copy, const std::string& stem, const std::string& ext, std::string* path);

 private:
  std::string dir_;
  FileSystem& fs_;
  NameNumbers numbers_;
};

}  // namespace sonarex::cli
