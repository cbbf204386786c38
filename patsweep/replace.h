// Replacing module files by their cleaned versions so that a module's name always
// holds a whole module: the original or the cleaned one, never a part of either.
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <future>
#include <string>

#include "file_system.h"
#include "mod_format.h"

namespace patsweep {

// Runs the replace step for a sequence of modules and prints each module's report in
// order to `out`, and the reason of each failure to `err`. A replace links the
// original to its ".OLD" name (a flushed copy where the file system has no links),
// writes the cleaned module to a hidden file in the same folder, flushes it and
// renames it over the module's name, flushes the folder and only then deletes the
// backup (unless it is to be kept). A replace that fails on the way removes what it
// made and leaves the module as it was.
//
// Waiting for the disk takes far longer than writing, so with `maxPending` above 0 the
// second half of each replace (flush, rename, folder flush) runs in the background
// while the next modules are handled, at most `maxPending` at a time; with 0 each
// replace is complete when Replace returns. Each replace waits for the disk twice (its
// file, then its folder), hence the default depth.
class ReplaceQueue {
 public:
  ReplaceQueue(FileSystem& fs, bool keepBackup, std::size_t maxPending = 32,
               std::FILE* out = stdout, std::FILE* err = stderr);
  ~ReplaceQueue();
  ReplaceQueue(const ReplaceQueue&) = delete;
  ReplaceQueue& operator=(const ReplaceQueue&) = delete;

  // Prints `report` once every earlier report is out.
  void Report(std::string report);

  // Completes every pending replace that may change the file at `path`, so that a
  // module loaded from it next sees what a one-at-a-time run would.
  void Settle(const std::string& path);

  // Replaces the file at `path`, which `mod` was loaded from, by `mod`; `report` is
  // completed with the outcome. Returns false, after printing every earlier report and
  // this one, when no backup can be made (FatalReason() tells why): nothing changed.
  bool Replace(const ModRecord& mod, const std::string& path, std::string report);

  // Waits for every pending replace and prints every report.
  void Finish();

  const std::string& FatalReason() const { return fatalReason_; }

  // The outcome of a replace: `reason` says why it failed.
  struct Outcome {
    bool saved = false;
    std::string reason;
  };

 private:
  struct Entry {
    std::string report;
    // Valid while the replace is pending.
    std::future<Outcome> done;
    std::string path;
    std::string backup;
    FileIdentity source;
    // Why the replace failed, once known.
    std::string reason;
  };
  struct Commit;

  void Complete(Entry& entry, Outcome outcome);
  void PrintFront();
  void PrintReady();
  void DrainThrough(std::size_t count);
  bool MakeBackup(const std::string& path, const std::string& backup, const FileIdentity& source);
  bool CopyFile(const std::string& from, const std::string& to, const FileIdentity& source);

  FileSystem& fs_;
  bool keepBackup_;
  std::size_t maxPending_;
  std::FILE* out_;
  std::FILE* err_;
  std::deque<Entry> entries_;
  std::string fatalReason_;
};

}  // namespace patsweep
