#include "replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <exception>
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

// Why the cleaned module could not take the place of the one at `path`.
std::string SaveReason(const std::string& path, int err) {
  return Reason(msg::kSaveReason, path, err);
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


ReplaceQueue::ReplaceQueue(FileSystem& fs, bool keepBackup, Batching batching, std::FILE* out,
                           std::FILE* err)
    : fs_(fs),
      keepBackup_(keepBackup),
      batching_(batching),
      out_(out),
      err_(err),
      open_(std::make_shared<Batch>()),
      workers_(kInFlight * std::max<std::size_t>(1, batching.threads)) {
  // Every module of the batch being written and of the one on the disk holds its hidden
  // file open: both must fit the descriptors the process may have, with room to spare.
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const std::size_t room = files.rlim_cur > 64 ? (files.rlim_cur - 32) / 2 : 1;
    batching_.maxModules = std::max<std::size_t>(1, std::min(batching_.maxModules, room));
    batching_.minModules = std::min(batching_.minModules, batching_.maxModules);
  }
}

ReplaceQueue::~ReplaceQueue() { Finish(); }

// Makes the batch's hidden files durable, renames each over its module, flushes each
// folder once and deletes the backups; a failure undoes only what it concerns.
void ReplaceQueue::Commit(FileSystem& fs, bool keepBackup, Workers& workers, std::size_t threads,
                          Batch& batch) {
  const auto fail = [&fs](Written& w, std::string reason) {
    fs.Unlink(w.temp);
    fs.Unlink(w.backup);
    w.saved = false;
    w.reason = std::move(reason);
  };
  // The data first: a module's name goes over to its new file only once that is on
  // disk. The files' writeback was started as each was written.
  workers.ForEach(batch.modules, threads, [&](Written& w) {
    w.saved = true;
    if (fs.Fsync(w.fd) != 0) {
      const int err = errno;
      fs.Close(w.fd);
      fail(w, SaveReason(w.path, err));
    } else if (fs.Close(w.fd) != 0) {
      fail(w, SaveReason(w.path, errno));
    }
    w.fd = -1;
  });
  std::vector<std::string> folders;
  for (Written& w : batch.modules) {
    if (!w.saved) continue;
    if (std::string reason = CheckUnchanged(fs, w.path, w.source); !reason.empty()) {
      fail(w, std::move(reason));
    } else if (fs.Rename(w.temp, w.path) != 0) {
      fail(w, SaveReason(w.path, errno));
    } else if (const std::string folder = FolderOf(w.path);
               std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  // Until its folder is on disk a rename may not be: the backups stay till then. A
  // folder that cannot be flushed gets its originals back.
  for (const std::string& folder : folders) {
    if (FlushFolder(fs, folder)) continue;
    const int err = errno;
    for (Written& w : batch.modules) {
      if (!w.saved || FolderOf(w.path) != folder) continue;
      w.saved = false;
      w.reason = Reason(msg::kFolderFlushFailed, w.path, err);
      if (fs.Rename(w.backup, w.path) != 0) w.reason += Reason(msg::kRestoreFailed, w.backup, errno);
    }
    FlushFolder(fs, folder);
  }
  batch.durable.store(true, std::memory_order_release);
  if (!keepBackup) {
    // Deleting a file waits for its blocks to be freed: many at once.
    workers.ForEach(batch.modules, threads, [&fs](Written& w) {
      if (w.saved) fs.Unlink(w.backup);
    });
  }
}

void ReplaceQueue::Launch() {
  std::shared_ptr<Batch> batch = std::move(open_);
  open_ = std::make_shared<Batch>();
  if (batching_.background) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    const bool posted = workers_.Post([&fs = fs_, keep = keepBackup_, &workers = workers_,
                                       threads = batching_.threads, batch, done] {
      try {
        Commit(fs, keep, workers, threads, *batch);
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    if (posted) {
      inFlight_.push_back({batch, std::move(future)});
      return;
    }
    // No thread to spare: wait for the disk here.
  }
  Commit(fs_, keepBackup_, workers_, batching_.threads, *batch);
}

void ReplaceQueue::Advance() {
  while (!inFlight_.empty() &&
         inFlight_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    inFlight_.front().done.get();
    inFlight_.pop_front();
  }
  const Batch& open = *open_;
  if (open.modules.empty()) return;
  const bool enough =
      open.modules.size() >= batching_.minModules || open.bytes >= batching_.minBytes;
  const bool full = open.modules.size() >= batching_.maxModules || open.bytes >= batching_.maxBytes;
  if (inFlight_.size() >= kInFlight) {
    if (!full) return;
    inFlight_.front().done.get();
    inFlight_.pop_front();
  } else if (!enough) {
    return;
  }
  Launch();
}

void ReplaceQueue::WaitInFlight() {
  for (InFlight& commit : inFlight_) commit.done.get();
  inFlight_.clear();
}

bool ReplaceQueue::BackupPending(const std::string& name) const {
  const auto holds = [&name](const Batch& batch) {
    return std::any_of(batch.modules.begin(), batch.modules.end(),
                       [&name](const Written& w) { return w.backup == name; });
  };
  return holds(*open_) || std::any_of(inFlight_.begin(), inFlight_.end(), [&](const InFlight& c) {
           return holds(*c.batch);
         });
}

void ReplaceQueue::DrainAll() {
  WaitInFlight();
  if (!open_->modules.empty()) Launch();
  WaitInFlight();
  while (!entries_.empty()) PrintFront();
}

bool ReplaceQueue::Pending() const { return !inFlight_.empty() || !open_->modules.empty(); }

void ReplaceQueue::PrintFront() {
  Entry& front = entries_.front();
  if (front.batch) {
    Written& w = front.batch->modules[front.slot];
    if (w.saved) {
      front.report += msg::Format(msg::kSaved, msg::Printable(front.path).c_str());
    } else {
      front.report += msg::kSaveFailed;
    }
    front.reason = std::move(w.reason);
    front.batch.reset();
  }
  std::fputs(front.report.c_str(), out_);
  if (!front.reason.empty()) {
    // The reason follows its module's line also on a terminal.
    std::fflush(out_);
    std::fputs(front.reason.c_str(), err_);
  }
  entries_.pop_front();
}

void ReplaceQueue::PrintReady() {
  while (!entries_.empty() && (!entries_.front().batch ||
                               entries_.front().batch->durable.load(std::memory_order_acquire))) {
    PrintFront();
  }
}

void ReplaceQueue::Push(Entry entry) {
  entries_.push_back(std::move(entry));
  Advance();
  PrintReady();
}

void ReplaceQueue::Report(std::string report) {
  Entry entry;
  entry.report = std::move(report);
  Push(std::move(entry));
}

void ReplaceQueue::Finish() {
  DrainAll();
  std::fflush(out_);
}

bool ReplaceQueue::Settle(const std::string& path, const FileIdentity* loaded) {
  for (const Entry& entry : entries_) {
    if (entry.batch && (entry.path == path || (loaded && entry.source.SameFile(*loaded)))) {
      DrainAll();
      return true;
    }
  }
  return false;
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

std::string ReplaceQueue::WriteTemp(const ModRecord& mod, Written& w) {
  const std::string folder = FolderOf(w.path);
  int fd = -1;
  bool drained = false;
  for (int tries = 0; tries < 100; ++tries) {
    w.temp = TempName(folder);
    fd = fs_.Open(w.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mod.source.mode & 0777);
    if (fd >= 0) break;
    if ((errno == EMFILE || errno == ENFILE) && !drained && Pending()) {
      // The waiting batches hold the descriptors: finish them first.
      DrainAll();
      drained = true;
      continue;
    }
    if (errno != EEXIST) break;
  }
  if (fd < 0) return SaveReason(w.path, errno);
  std::string reason;
  // The cleaned module takes over the owner (where this user may give it) and the
  // permissions of the original, where the new file did not get them as it was made.
  struct stat st;
  const bool known = fs_.Fstat(fd, &st) == 0;
  if (!known || st.st_uid != mod.source.uid || st.st_gid != mod.source.gid) {
    (void)fs_.Fchown(fd, mod.source.uid, mod.source.gid);
  }
  if ((!known || (st.st_mode & 07777) != (mod.source.mode & 07777)) &&
      fs_.Fchmod(fd, mod.source.mode & 07777) != 0) {
    reason = SaveReason(w.path, errno);
  } else if (!WriteMod(fs_, fd, mod)) {
    const int err = errno;
    // Sample data copied from the original ends early when it changed meanwhile.
    reason = CheckUnchanged(fs_, w.path, mod.source);
    if (reason.empty()) reason = SaveReason(w.path, err);
  }
  if (!reason.empty()) {
    fs_.Close(fd);
    fs_.Unlink(w.temp);
    return reason;
  }
  (void)fs_.StartWriteback(fd);
  w.fd = fd;
  return {};
}

bool ReplaceQueue::Replace(const ModRecord& mod, const std::string& path, std::string report) {
  std::string backup = path;
  AddExtension(backup, ".OLD", true);
  // A pending replace may still have to delete or put back a backup of the same name.
  if (BackupPending(backup)) DrainAll();

  Entry entry;
  entry.report = std::move(report);
  entry.path = path;
  entry.backup = backup;
  entry.source = mod.source;

  if (std::string reason = CheckUnchanged(fs_, path, mod.source); !reason.empty()) {
    entry.report += msg::kSaveFailed;
    entry.reason = std::move(reason);
    Push(std::move(entry));
    return true;
  }
  if (!MakeBackup(path, backup, mod.source)) {
    Finish();
    std::fputs(entry.report.c_str(), out_);
    return false;
  }
  Written written;
  written.path = path;
  written.backup = backup;
  written.source = mod.source;
  if (std::string reason = WriteTemp(mod, written); !reason.empty()) {
    fs_.Unlink(backup);
    entry.report += msg::kSaveFailed;
    entry.reason = std::move(reason);
    Push(std::move(entry));
    return true;
  }
  entry.batch = open_;
  entry.slot = open_->modules.size();
  open_->bytes += WrittenBytes(mod);
  open_->modules.push_back(std::move(written));
  Push(std::move(entry));
  return true;
}

}  // namespace patsweep
