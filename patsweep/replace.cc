#include "replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "files.h"
#include "messages.h"
#include "writer.h"

namespace patsweep {

ReplaceQueue::ReplaceQueue(bool keepBackup, std::size_t maxPending)
    : keepBackup_(keepBackup), maxPending_(maxPending == 0 ? 1 : maxPending) {}

ReplaceQueue::~ReplaceQueue() { Finish(); }

bool ReplaceQueue::Done(const Entry& entry) {
  return !entry.durable.valid() ||
         entry.durable.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ReplaceQueue::Complete(Entry& entry) {
  if (!entry.durable.valid()) return;
  if (entry.durable.get()) {
    if (!keepBackup_) ::unlink(entry.backup.c_str());
    entry.report += msg::Format(msg::kSaved, entry.path.c_str());
  } else {
    ::unlink(entry.path.c_str());
    entry.report += msg::kSaveFailed;
  }
}

void ReplaceQueue::PrintFront() {
  Entry& front = entries_.front();
  Complete(front);
  std::fputs(front.report.c_str(), stdout);
  entries_.pop_front();
}

void ReplaceQueue::Report(std::string report) {
  entries_.push_back(Entry{std::move(report), {}, {}, {}});
  while (!entries_.empty() && Done(entries_.front())) PrintFront();
}

void ReplaceQueue::Finish() {
  while (!entries_.empty()) PrintFront();
  std::fflush(stdout);
}

bool ReplaceQueue::Replace(const ModRecord& mod, const std::string& path, std::string report) {
  std::string backup = path;
  AddExtension(backup, ".OLD", true);
  // A pending save may still have to delete a backup of the same name.
  std::size_t through = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].backup == backup) through = i + 1;
  }
  while (through-- > 0) PrintFront();

  if (!RenameNoReplace(path, backup)) {
    Finish();
    std::fputs(report.c_str(), stdout);
    return false;
  }

  // The cleaned module keeps the permissions of the file it replaces.
  struct stat old;
  const int mode = ::stat(backup.c_str(), &old) == 0 ? static_cast<int>(old.st_mode & 07777) : -1;
  Entry entry{std::move(report), {}, path, backup};
  const int fd = WriteMod(mod, path, mode);
  if (fd < 0) {
    entry.report += msg::kSaveFailed;
  } else {
    try {
      entry.durable = std::async(std::launch::async, FinishSave, fd);
    } catch (const std::system_error&) {
      // No thread to spare: wait for the disk here.
      std::promise<bool> done;
      done.set_value(FinishSave(fd));
      entry.durable = done.get_future();
    }
  }
  entries_.push_back(std::move(entry));
  while (!entries_.empty() && (entries_.size() > maxPending_ || Done(entries_.front()))) {
    PrintFront();
  }
  return true;
}

}  // namespace patsweep
