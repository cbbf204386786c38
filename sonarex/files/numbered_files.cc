#include "files/numbered_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "files/cores.h"

namespace sonarex {

namespace {

// A name the file system cannot take, or one that names no file at all: an
// empty name, a NUL byte, or a name that ends in '/' (no file part).
bool IsBadName(const std::string& name) {
  return name.empty() || name.find('\0') != std::string::npos || name.back() == '/';
}

// Closes a descriptor that could not be taken on, reporting `err`.
FileError Abandon(FileSystem& fs, int fd, int err, const std::string& name) {
  fs.Close(fd);
  return FileErrorFromErrno(err, name);
}

}  // namespace

NumberedFiles::~NumberedFiles() { CloseAll(); }

void NumberedFiles::Adopt(int number, int fd, const struct stat& st) {
  slots_[number] = Slot{};
  slots_[number].fd = fd;
  slots_[number].dev = st.st_dev;
  slots_[number].ino = st.st_ino;
}

NumberedFiles::Slot* NumberedFiles::Find(int number) {
  if (number < 1 || number > kMaxFiles || slots_[number].fd < 0) return nullptr;
  return &slots_[number];
}

const NumberedFiles::Slot* NumberedFiles::Find(int number) const {
  if (number < 1 || number > kMaxFiles || slots_[number].fd < 0) return nullptr;
  return &slots_[number];
}

bool NumberedFiles::IsOpen(int number) const { return Find(number) != nullptr; }

bool NumberedFiles::IsOpenFile(dev_t dev, ino_t ino) const {
  for (const Slot& s : slots_) {
    if (s.fd >= 0 && s.dev == dev && s.ino == ino) return true;
  }
  return false;
}

bool NumberedFiles::NamesOpenFile(const std::string& name) const {
  struct stat st {};
  return !IsBadName(name) && fs_.Stat(name, &st) == 0 && IsOpenFile(st.st_dev, st.st_ino);
}

int NumberedFiles::Descriptor(int number) const {
  const Slot* s = Find(number);
  return s == nullptr ? -1 : s->fd;
}

FileError NumberedFiles::OpenReadOnly(int number, const std::string& name) {
  if (number < 1 || number > kMaxFiles) return FileError::kBadFileName;
  if (IsBadName(name)) return FileError::kBadFileName;
  Close(number);
  const int fd = fs_.Open(name, O_RDONLY);
  if (fd < 0) return FileErrorFromErrno(errno, name);
  struct stat st {};
  if (fs_.Fstat(fd, &st) != 0) return Abandon(fs_, fd, errno, name);
  if (S_ISDIR(st.st_mode)) return Abandon(fs_, fd, EISDIR, name);
  Adopt(number, fd, st);
  return FileError::kNone;
}

FileError NumberedFiles::OpenInput(int number, const std::string& name) {
  return OpenReadOnly(number, name);
}

FileError NumberedFiles::OpenRandomRead(int number, const std::string& name) {
  return OpenReadOnly(number, name);
}

FileError NumberedFiles::OpenOutput(int number, const std::string& name) {
  if (number < 1 || number > kMaxFiles) return FileError::kBadFileName;
  if (IsBadName(name)) return FileError::kBadFileName;
  Close(number);
  // An incomplete write is to be reported as "Disk full"; under a file size
  // limit the kernel would otherwise end the program with SIGXFSZ.
  static const bool xfsz_ignored = [] { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)xfsz_ignored;

  struct stat st {};
  if (fs_.Stat(name, &st) == 0 && IsOpenFile(st.st_dev, st.st_ino)) {
    return FileError::kAlreadyOpen;
  }
  // Opened without O_TRUNC: the file is emptied only once the descriptor
  // itself is known not to be an open file (the name may have changed since).
  const int fd = fs_.Open(name, O_RDWR | O_CREAT);
  if (fd < 0) return FileErrorFromErrno(errno, name);
  if (fs_.Fstat(fd, &st) != 0) return Abandon(fs_, fd, errno, name);
  if (IsOpenFile(st.st_dev, st.st_ino)) {
    fs_.Close(fd);
    return FileError::kAlreadyOpen;
  }
  // Only a file with contents is truncated: ext4 writes a file that was
  // truncated to nothing out to disk when it is closed, which would make
  // every extraction wait for the disk.
  if (S_ISREG(st.st_mode) && st.st_size != 0 && fs_.Ftruncate(fd, 0) != 0) {
    return Abandon(fs_, fd, errno, name);
  }
  Adopt(number, fd, st);
  return FileError::kNone;
}

FileError NumberedFiles::ReadAt(int number, int64_t position, std::span<uint8_t> out) {
  if (Find(number) == nullptr) return FileError::kBadFileName;
  if (position < 1) return FileError::kBadRecordNumber;
  const int64_t saved = slots_[number].offset;
  slots_[number].offset = position - 1;
  const FileError e = Read(number, out);
  if (e != FileError::kNone) slots_[number].offset = saved;
  return e;
}

FileError NumberedFiles::Read(int number, std::span<uint8_t> out) {
  Slot* s = Find(number);
  if (s == nullptr) return FileError::kBadFileName;
  if (const int err = fs_.ReadFully(s->fd, s->offset, out); err != 0) {
    return FileErrorFromErrno(err);
  }
  s->offset += static_cast<int64_t>(out.size());
  return FileError::kNone;
}

void NumberedFiles::SetPieceWork(int number, ReadAhead::PieceWork work) {
  if (Slot* s = Find(number)) s->piece_work = std::move(work);
}

FileError NumberedFiles::ReadSequential(int number, size_t size, std::span<uint8_t> scratch,
                                        std::span<const uint8_t>* view,
                                        const std::vector<uint8_t>** note) {
  if (note != nullptr) *note = nullptr;
  Slot* s = Find(number);
  if (s == nullptr) return FileError::kBadFileName;
  // Reading moved elsewhere (the extraction of the next hit): start reading
  // ahead from there.
  if (!fs_.RealDescriptors()) return ReadThrough(number, size, scratch, view);
  if (s->ahead && !s->ahead->InOrder(s->offset)) s->ahead.reset();
  if (s->cores == 0) s->cores = UsableCores();
  if (!s->ahead)
    s->ahead = std::make_unique<ReadAhead>(s->fd, s->cores, s->piece_work, fs_);
  if (s->ahead && s->ahead->Get(s->offset, size, scratch, view, note)) {
    s->offset += static_cast<int64_t>(size);
    return FileError::kNone;
  }
  return ReadThrough(number, size, scratch, view);
}

FileError NumberedFiles::ReadThrough(int number, size_t size, std::span<uint8_t> scratch,
                                     std::span<const uint8_t>* view) {
  const FileError e = Read(number, scratch.first(size));
  if (e == FileError::kNone) *view = scratch.first(size);
  return e;
}

FileError NumberedFiles::Seek(int number, int64_t position) {
  Slot* s = Find(number);
  if (s == nullptr) return FileError::kBadFileName;
  if (position < 1) return FileError::kBadRecordNumber;
  s->offset = position - 1;
  return FileError::kNone;
}

FileError NumberedFiles::Write(int number, std::span<const uint8_t> data) {
  Slot* s = Find(number);
  if (s == nullptr) return FileError::kBadFileName;
  if (const int err = fs_.WriteFully(s->fd, s->offset, data); err != 0) {
    return FileErrorFromErrno(err);
  }
  s->offset += static_cast<int64_t>(data.size());
  return FileError::kNone;
}

FileError NumberedFiles::Copy(int to, int from, int64_t size) {
  Slot* in = Find(from);
  Slot* out = Find(to);
  if (in == nullptr || out == nullptr) return FileError::kBadFileName;
  const int64_t in_start = in->offset;
  const int64_t out_start = out->offset;
  int64_t done = 0;
  // In the kernel while it copies; whatever it does not (the end of the
  // file, a failure, file systems or files it cannot copy between) goes the
  // plain way below, which gives the zero bytes and the errors. Files in
  // memory have no descriptors the kernel knows.
  while (fs_.RealDescriptors() && done < size && in != out) {
    loff_t in_at = in_start + done;
    loff_t out_at = out_start + done;
    const ssize_t n =
        ::copy_file_range(in->fd, &in_at, out->fd, &out_at, static_cast<size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  in->offset = in_start + done;
  out->offset = out_start + done;
  std::vector<uint8_t> buffer;
  FileError e = FileError::kNone;
  while (done < size && e == FileError::kNone) {
    const auto n = static_cast<size_t>(std::min<int64_t>(size - done, int64_t{1} << 20));
    buffer.resize(n);
    e = Read(from, buffer);
    if (e == FileError::kNone) e = Write(to, buffer);
    done += static_cast<int64_t>(n);
  }
  if (e != FileError::kNone) {
    Find(from)->offset = in_start;
    Find(to)->offset = out_start;
  }
  return e;
}

FileError NumberedFiles::Length(int number, int64_t* length) const {
  const Slot* s = Find(number);
  if (s == nullptr) return FileError::kBadFileName;
  struct stat st {};
  if (fs_.Fstat(s->fd, &st) != 0) return FileErrorFromErrno(errno);
  if (S_ISBLK(st.st_mode)) {
    // A disk device reports its size through its end, not through stat.
    const off_t end = fs_.End(s->fd);
    if (end < 0) return FileErrorFromErrno(errno);
    *length = static_cast<int64_t>(end);
  } else {
    *length = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  }
  return FileError::kNone;
}

int64_t NumberedFiles::BytesRead(int number) const {
  const Slot* s = Find(number);
  return s == nullptr ? 0 : s->offset;
}

FileError NumberedFiles::Close(int number) {
  Slot* s = Find(number);
  if (s == nullptr) return FileError::kNone;
  const int fd = s->fd;
  *s = Slot{};
  // The descriptor is released even when close reports a failure, so the
  // failure is reported once and a repeated close has nothing left to do.
  if (fs_.Close(fd) != 0 && errno != EINTR) return FileErrorFromErrno(errno);
  return FileError::kNone;
}

void NumberedFiles::CloseAll() {
  for (int n = 1; n <= kMaxFiles; ++n) Close(n);
}

}  // namespace sonarex
