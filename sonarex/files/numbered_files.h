#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "files/file_system.h"
#include "files/read_ahead.h"

namespace sonarex {

// The program's files, addressed by number (1 to kMaxFiles) and positioned by
// 1-based positions, over the descriptors of a FileSystem (the machine's
// unless told otherwise). Reads beyond the end of a
// file give zero bytes. Every operation reports its failure as a FileError and
// leaves the file's position unchanged when it fails, so that repeating it
// does the same thing again. The destructor closes every file still open.
class NumberedFiles {
 public:
  static constexpr int kMaxFiles = 4;

  explicit NumberedFiles(FileSystem& fs = FileSystem::Real()) : fs_(fs) {}
  ~NumberedFiles();
  NumberedFiles(const NumberedFiles&) = delete;
  NumberedFiles& operator=(const NumberedFiles&) = delete;

  // Opens an existing file for sequential input; never creates a file.
  FileError OpenInput(int number, const std::string& name);
  // Opens an existing file for reading at any position; read-only, never
  // creates a file.
  FileError OpenRandomRead(int number, const std::string& name);
  // Creates the file, or empties an existing one, and opens it for reading
  // and writing at its first byte. Fails with kAlreadyOpen, touching nothing,
  // when the name (after following links) is a file that is open here.
  FileError OpenOutput(int number, const std::string& name);

  // Reads out.size() bytes at 1-based `position` (below 1: kBadRecordNumber)
  // or at the current position; the position then follows the last byte read.
  FileError ReadAt(int number, int64_t position, std::span<uint8_t> out);
  FileError Read(int number, std::span<uint8_t> out);
  // Read of `size` bytes at the current position for a file read from start
  // to end: the bytes are read ahead in large pieces by a second thread, and
  // *view points into a piece (or into `scratch`, of at least `size` bytes)
  // until the next call on this file. Same results and failures as Read.
  FileError ReadSequential(int number, size_t size, std::span<uint8_t> scratch,
                           std::span<const uint8_t>* view,
                           const std::vector<uint8_t>** note = nullptr);
  // Work the read-ahead threads do on each piece of file `number` they read
  // (see ReadAhead); in force from the next read-ahead that starts.
  void SetPieceWork(int number, ReadAhead::PieceWork work);
  // Sets the 1-based position of the next read or write.
  FileError Seek(int number, int64_t position);
  // Writes all of `data` at the current position. A write that cannot be
  // completed is kDiskFull; the bytes that did reach the file stay there, and
  // the position stays at the start of the block.
  FileError Write(int number, std::span<const uint8_t> data);
  // Copies `size` bytes from the current position of file `from` to the
  // current position of file `to`, with the results of a Read of them
  // followed by a Write: zero bytes past the end of `from`, and on a failure
  // the error Read or Write gives, both positions left where they were and
  // whatever bytes reached `to` kept there. The kernel copies where it can,
  // without passing the bytes through the program.
  FileError Copy(int to, int from, int64_t size);
  // Length of the open file in bytes.
  FileError Length(int number, int64_t* length) const;
  // 0-based offset of the current position: the number of bytes read so far
  // from a file read from its start.
  int64_t BytesRead(int number) const;

  FileError Close(int number);
  void CloseAll();
  bool IsOpen(int number) const;
  // The descriptor of an open file, in the file system's numbering; -1 when
  // none is open under that number.
  int Descriptor(int number) const;
  // Whether `name` (after following links) is a file open here.
  bool NamesOpenFile(const std::string& name) const;
  FileSystem& fs() const { return fs_; }

 private:
  struct Slot {
    int fd = -1;
    int64_t offset = 0;  // 0-based
    dev_t dev = 0;
    ino_t ino = 0;
    std::unique_ptr<ReadAhead> ahead;  // for ReadSequential, made on first use
    int cores = 0;                     // usable cores, counted on the first ReadSequential
    ReadAhead::PieceWork piece_work;
  };

  Slot* Find(int number);
  const Slot* Find(int number) const;
  FileError OpenReadOnly(int number, const std::string& name);
  // ReadSequential without the read-ahead.
  FileError ReadThrough(int number, size_t size, std::span<uint8_t> scratch,
                        std::span<const uint8_t>* view);
  void Adopt(int number, int fd, const struct stat& st);
  bool IsOpenFile(dev_t dev, ino_t ino) const;

  FileSystem& fs_;
  std::array<Slot, kMaxFiles + 1> slots_{};
};

}  // namespace sonarex
