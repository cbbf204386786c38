// Replacing module files by their cleaned versions so that a module's name always
// holds a whole module: the original or the cleaned one, never a part of either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"
#include "mod_format.h"
#include "workers.h"

namespace patsweep {

// How ReplaceQueue groups modules into batches that go to the disk together.
struct Batching {
  // A batch goes to the disk once the one before it is done and it holds
  // `minModules` modules or `minBytes` bytes; at `maxModules` or `maxBytes` it waits
  // for the one before. Without `background` it goes at the minimum, on the calling
  // thread.
  std::size_t minModules = 16;
  std::size_t maxModules = 256;
  std::uint64_t minBytes = 4u << 20;
  std::uint64_t maxBytes = 64u << 20;
  bool background = true;
  // Threads that flush the files of a batch, and delete its backups, at once.
  std::size_t threads = 8;
};
// Each module committed on its own, before Replace returns.
inline constexpr Batching kOneByOne{1, 1, 0, 0, false, 1};

// Runs the replace step for a sequence of modules and prints each module's report in
// order to `out`, and the reason of each failure to `err`. A replace links the
// original to its ".OLD" name (a flushed copy where the file system has no links) and
// writes the cleaned module to a hidden file in the same folder; then, a batch of
// modules at a time, the hidden files are flushed to disk, each is renamed over its
// module's name, each folder of the batch is flushed once, and only then are the
// backups deleted (unless they are to be kept). A replace that fails on the way
// removes what it made for that module and leaves it as it was.
//
// A module's report is printed once its outcome is on disk, so a line saying that a
// module was saved is true when it appears, and the lines keep the order of the
// modules. With `background` set, a batch is flushed on a thread of its own while
// the next batch is written.
class ReplaceQueue {
 public:
  ReplaceQueue(FileSystem& fs, bool keepBackup, Batching batching = {}, std::FILE* out = stdout,
               std::FILE* err = stderr);
  ~ReplaceQueue();
  ReplaceQueue(const ReplaceQueue&) = delete;
  ReplaceQueue& operator=(const ReplaceQueue&) = delete;

  // Prints `report` once every earlier report is out.
  void Report(std::string report);

  // Completes every pending replace if one of them may change the file at `path` (or
  // the file `loaded` from there), so that a module loaded from it again sees what a
  // one-at-a-time run would; true when it did.
  bool Settle(const std::string& path, const FileIdentity* loaded);

  // Replaces the file at `path`, which `mod` was loaded from, by `mod`; `report` is
  // completed with the outcome. Returns false, after printing every earlier report and
  // this one, when no backup can be made (FatalReason() tells why): nothing changed.
  bool Replace(const ModRecord& mod, const std::string& path, std::string report);

  // Completes every pending replace and prints every report.
  void Finish();

  const std::string& FatalReason() const { return fatalReason_; }

 private:
  // A module whose cleaned version is written to its hidden file, waiting for its
  // batch; the outcome is filled in by the batch's commit.
  struct Written {
    int fd = -1;
    std::string temp, path, backup;
    FileIdentity source;
    bool saved = false;
    std::string reason;
  };
  struct Batch {
    std::vector<Written> modules;
    std::uint64_t bytes = 0;
    // Set once every module's outcome is known and on disk; its backups may still be
    // being deleted until its commit ends.
    std::atomic<bool> durable{false};
  };
  struct Entry {
    std::string report;
    // Set while the module waits for its batch.
    std::shared_ptr<Batch> batch;
    std::size_t slot = 0;
    std::string path, backup;
    FileIdentity source;
    std::string reason;
  };

  // Batches committed at once: while one deletes its backups, the next is flushed.
  static constexpr std::size_t kInFlight = 2;

  static void Commit(FileSystem& fs, bool keepBackup, Workers& workers, std::size_t threads,
                     Batch& batch);
  void WaitInFlight();
  void Push(Entry entry);
  void Advance();
  void Launch();
  void DrainAll();
  void PrintFront();
  void PrintReady();
  bool Pending() const;
  // Whether a batch not yet committed whole makes or deletes the backup `name`.
  bool BackupPending(const std::string& name) const;
  std::string WriteTemp(const ModRecord& mod, Written& written);
  bool MakeBackup(const std::string& path, const std::string& backup, const FileIdentity& source);
  bool CopyFile(const std::string& from, const std::string& to, const FileIdentity& source);

  FileSystem& fs_;
  bool keepBackup_;
  Batching batching_;
  std::FILE* out_;
  std::FILE* err_;
  std::deque<Entry> entries_;
  std::shared_ptr<Batch> open_;
  struct InFlight {
    std::shared_ptr<Batch> batch;
    std::future<void> done;
  };
  std::deque<InFlight> inFlight_;
  std::string fatalReason_;
  // Declared last: its threads end, once idle, before anything they use goes.
  Workers workers_;
};

}  // namespace patsweep
