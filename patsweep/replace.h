// Replacing module files by their cleaned versions, with each old file kept aside
// until its replacement is safely on disk.
#pragma once

#include <cstddef>
#include <deque>
#include <future>
#include <string>

#include "mod_format.h"

namespace patsweep {

// Runs the replace step for a sequence of modules and prints each module's report in
// order. Waiting for the disk to confirm a save takes far longer than writing it, so
// that wait runs in the background while the next modules are handled; a module's
// report is printed, and its backup deleted, only once its own save is confirmed.
class ReplaceQueue {
 public:
  explicit ReplaceQueue(bool keepBackup, std::size_t maxPending = 16);
  ~ReplaceQueue();
  ReplaceQueue(const ReplaceQueue&) = delete;
  ReplaceQueue& operator=(const ReplaceQueue&) = delete;

  // Prints `report` once every earlier report is out.
  void Report(std::string report);

  // Moves `path` to its ".OLD" name (never over an existing file) and writes `mod` to
  // `path`; `report` is completed with the outcome. Returns false, after printing every
  // earlier report and this one, when the file cannot be moved aside: it is untouched.
  bool Replace(const ModRecord& mod, const std::string& path, std::string report);

  // Waits for every pending save and prints every report.
  void Finish();

 private:
  struct Entry {
    std::string report;
    // Valid while the save is still being confirmed.
    std::future<bool> durable;
    std::string path;
    std::string backup;
  };

  static bool Done(const Entry& entry);
  void Complete(Entry& entry);
  void PrintFront();

  bool keepBackup_;
  std::size_t maxPending_;
  std::deque<Entry> entries_;
};

}  // namespace patsweep
