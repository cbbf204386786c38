#include "replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include "messages.h"
#include "writer.h"

namespace patsweep {

namespace {

// Errors of link() that mean this file system, or this user, cannot give the file a
// second name; a copy serves as the backup then.
bool NoHardLinks(int err) {
  return err == EPERM || err == EMLINK || err == ENOTSUP || err == ENOSYS || err == EXDEV;
}

// The folder part of `path`, its '/' included; empty for the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Reason(const char* format, const std::string& name, int err) {
  return msg::Format(format, msg::Printable(name).c_str(), std::strerror(err));
}

// Empty when the file at `path` is still the one described by `source`; otherwise
// the reason not to replace it.
std::string CheckUnchanged(FileSystem& fs, const std::string& path, const FileIdentity& source) {
  struct stat st;
  if (fs.Stat(path, &st) != 0) return Reason(msg::kCheckFailed, path, errno);
  if (!source.Matches(st)) return msg::Format(msg::kChanged, msg::Printable(path).c_str());
  return {};
}

// A new name for a hidden file in `folder`; the caller creates it exclusively.
std::string TempName(const std::string& folder) {
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  char name[32];
  std::snprintf(name, sizeof name, ".patsweep-%08x.tmp", static_cast<unsigned>(rng()));
  return folder + name;
}

// Flushes the folder's entries to disk. A folder this user cannot open for reading,
// or a file system that cannot flush folders, leaves nothing to do.
bool FlushFolder(FileSystem& fs, const std::string& folder) {
  const int fd = fs.Open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;
  const bool synced = fs.Fsync(fd) == 0 || errno == EINVAL;
  const int err = errno;
  fs.Close(fd);
  errno = err;
  return synced;
}

}  // namespace

// The second half of a replace, from the written hidden file to the module's name.
struct ReplaceQueue::Commit {
  FileSystem& fs;
  int fd;
  std::string temp, path, backup;
  FileIdentity source;
  bool keepBackup;

  Outcome Fail(std::string reason) const {
    fs.Unlink(temp);
    fs.Unlink(backup);
    return Outcome{false, std::move(reason)};
  }

  Outcome operator()() const {
    // The module's name goes over to the new file only once its data is on disk.
    if (fs.Fsync(fd) != 0) {
      const int err = errno;
      fs.Close(fd);
      return Fail(Reason(msg::kFlushFailed, temp, err));
    }
    if (fs.Close(fd) != 0) return Fail(Reason(msg::kCloseFailed, temp, errno));
    if (std::string reason = CheckUnchanged(fs, path, source); !reason.empty()) {
      return Fail(std::move(reason));
    }
    if (fs.Rename(temp, path) != 0) {
      return Fail(msg::Format(msg::kRenameFailed, msg::Printable(temp).c_str(),
                              msg::Printable(path).c_str(), std::strerror(errno)));
    }
    // Until the folder is on disk the rename may not be: the backup stays till then.
    if (!FlushFolder(fs, FolderOf(path))) {
      std::string reason = Reason(msg::kFolderFlushFailed, path, errno);
      if (fs.Rename(backup, path) != 0) {
        reason += Reason(msg::kRestoreFailed, backup, errno);
      } else {
        FlushFolder(fs, FolderOf(path));
      }
      return Outcome{false, std::move(reason)};
    }
    if (!keepBackup) fs.Unlink(backup);
    return Outcome{true, {}};
  }
};

ReplaceQueue::ReplaceQueue(FileSystem& fs, bool keepBackup, std::size_t maxPending, std::FILE* out,
                           std::FILE* err)
    : fs_(fs), keepBackup_(keepBackup), maxPending_(maxPending), out_(out), err_(err) {}

ReplaceQueue::~ReplaceQueue() { Finish(); }

void ReplaceQueue::Complete(Entry& entry, Outcome outcome) {
  if (outcome.saved) {
    entry.report += msg::Format(msg::kSaved, msg::Printable(entry.path).c_str());
  } else {
    entry.report += msg::kSaveFailed;
  }
  entry.reason = std::move(outcome.reason);
}

void ReplaceQueue::PrintFront() {
  Entry& front = entries_.front();
  if (front.done.valid()) Complete(front, front.done.get());
  std::fputs(front.report.c_str(), out_);
  if (!front.reason.empty()) {
    // The reason follows its module's line also on a terminal.
    std::fflush(out_);
    std::fputs(front.reason.c_str(), err_);
  }
  entries_.pop_front();
}

void ReplaceQueue::DrainThrough(std::size_t count) {
  while (count-- > 0) PrintFront();
}

void ReplaceQueue::PrintReady() {
  while (!entries_.empty() &&
         (entries_.size() > maxPending_ || !entries_.front().done.valid() ||
          entries_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
    PrintFront();
  }
}

void ReplaceQueue::Report(std::string report) {
  Entry entry;
  entry.report = std::move(report);
  entries_.push_back(std::move(entry));
  PrintReady();
}

void ReplaceQueue::Finish() {
  while (!entries_.empty()) PrintFront();
  std::fflush(out_);
}

void ReplaceQueue::Settle(const std::string& path) {
  struct stat st;
  const bool exists = fs_.Stat(path, &st) == 0;
  std::size_t through = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].path == path || (exists && entries_[i].source.SameFile(st))) through = i + 1;
  }
  DrainThrough(through);
}

bool ReplaceQueue::CopyFile(const std::string& from, const std::string& to,
                            const FileIdentity& source) {
  const int in = fs_.Open(from, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = fs_.Open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    fs_.Close(in);
    errno = err;
    return false;
  }
  (void)fs_.Fchown(out, source.uid, source.gid);  // only where this user may
  bool ok = true;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = fs_.Read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!WriteAll(fs_, out, buffer.data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  ok = ok && fs_.Fchmod(out, source.mode & 07777) == 0 && fs_.Fsync(out) == 0;
  int err = errno;
  if (fs_.Close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  fs_.Close(in);
  if (!ok) fs_.Unlink(to);
  errno = err;
  return ok;
}

bool ReplaceQueue::MakeBackup(const std::string& path, const std::string& backup,
                              const FileIdentity& source) {
  // A second name for the original: the module's own name is never without a module.
  if (fs_.Link(path, backup) == 0) return true;
  int err = errno;
  if (NoHardLinks(err)) {
    if (CopyFile(path, backup, source)) return true;
    err = errno;
  }
  fatalReason_ = Reason(msg::kBackupFailed, backup, err);
  return false;
}

bool ReplaceQueue::Replace(const ModRecord& mod, const std::string& path, std::string report) {
  std::string backup = path;
  AddExtension(backup, ".OLD", true);
  // A pending replace may still have to delete or put back a backup of the same name.
  std::size_t through = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].backup == backup) through = i + 1;
  }
  DrainThrough(through);

  Entry entry;
  entry.report = std::move(report);
  entry.path = path;
  entry.backup = backup;
  entry.source = mod.source;

  if (std::string reason = CheckUnchanged(fs_, path, mod.source); !reason.empty()) {
    Complete(entry, Outcome{false, std::move(reason)});
    entries_.push_back(std::move(entry));
    PrintReady();
    return true;
  }
  if (!MakeBackup(path, backup, mod.source)) {
    Finish();
    std::fputs(entry.report.c_str(), out_);
    return false;
  }

  const std::string folder = FolderOf(path);
  std::string temp, reason;
  int fd = -1;
  for (int tries = 0; tries < 100; ++tries) {
    temp = TempName(folder);
    fd = fs_.Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    reason = Reason(msg::kCreateFailed, temp, errno);
  } else {
    // The cleaned module takes over the owner (where this user may give it) and the
    // permissions of the original.
    (void)fs_.Fchown(fd, mod.source.uid, mod.source.gid);
    if (fs_.Fchmod(fd, mod.source.mode & 07777) != 0) {
      reason = Reason(msg::kModeFailed, temp, errno);
    } else if (!WriteMod(fs_, fd, mod)) {
      reason = Reason(msg::kWriteFailed, temp, errno);
    }
    if (!reason.empty()) {
      fs_.Close(fd);
      fs_.Unlink(temp);
    }
  }
  if (!reason.empty()) {
    fs_.Unlink(backup);
    Complete(entry, Outcome{false, std::move(reason)});
  } else {
    const Commit commit{fs_, fd, temp, path, backup, mod.source, keepBackup_};
    if (maxPending_ == 0) {
      Complete(entry, commit());
    } else {
      try {
        entry.done = std::async(std::launch::async, commit);
      } catch (const std::system_error&) {
        // No thread to spare: wait for the disk here.
        Complete(entry, commit());
      }
    }
  }
  entries_.push_back(std::move(entry));
  PrintReady();
  return true;
}

}  // namespace patsweep
