#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/numbered_files.h"
#include "scan/hit_list.h"
#include "scan/messages.h"
#include "scan/scan_user.h"

namespace sonarex {

inline constexpr int kScannedFile = 1;
inline constexpr int kOutputFile = 2;
inline constexpr int kBlockSize = 32000;

// Reads `size` bytes at the current position of the scanned file, as part of
// a run of `total` bytes read in order: a long run goes through the file
// layer's read-ahead threads (and `note`, if given, may receive the note
// their piece work left), a short one is not worth starting them.
inline FileError ReadBlock(NumberedFiles& files, int64_t total, size_t size,
                           std::span<uint8_t> scratch, std::span<const uint8_t>* view,
                           const std::vector<uint8_t>** note = nullptr) {
  if (note != nullptr) *note = nullptr;
  if (total > 4 * kBlockSize) return files.ReadSequential(kScannedFile, size, scratch, view, note);
  const FileError e = files.Read(kScannedFile, scratch.first(size));
  if (e == FileError::kNone) *view = scratch.first(size);
  return e;
}

// Thrown when the user chooses Abort in the Scan error box; the Scan command
// catches it, closes every file and reports ScanEnd::kAborted.
struct ScanAborted {};

// What one Scan command works with: the user, its files and the hit list.
class ScanContext {
 public:
  ScanContext(ScanUser& user, NumberedFiles& files, HitList& hits)
      : user_(user), files_(files), hits_(hits) {}

  ScanUser& user() { return user_; }
  NumberedFiles& files() { return files_; }
  HitList& hits() { return hits_; }

  // The Scan error box around one file operation: `op` returns a FileError;
  // on a failure the user picks Abort (throws ScanAborted), Retry (runs `op`
  // again) or Ignore (returns false: the caller goes on without it).
  template <typename Op>
  bool Attempt(Op&& op) {
    for (;;) {
      const FileError error = op();
      if (error == FileError::kNone) return true;
      const int answer =
          user_.MessageBox(FileErrorText(error), kTypeAbortRetryIgnore, messages::kErrorTitle);
      if (answer == kButtonAbort) throw ScanAborted{};
      if (answer != kButtonRetry) return false;
    }
  }

  // Captions of the progress bar and the status line. Setting a label to the
  // text it already shows changes nothing on the screen, so such a call is
  // left out; a long scan would otherwise redraw the same two texts for
  // every block.
  void SetProgress(std::string text) { SetIfChanged(text, progress_, &ScanUser::SetProgress); }
  void SetStatus(std::string text) { SetIfChanged(text, status_, &ScanUser::SetStatus); }

 private:
  void SetIfChanged(std::string& text, std::optional<std::string>& last,
                    void (ScanUser::*set)(std::string_view)) {
    if (last == text) return;
    (user_.*set)(text);
    last = std::move(text);
  }

  ScanUser& user_;
  NumberedFiles& files_;
  HitList& hits_;
  std::optional<std::string> progress_;
  std::optional<std::string> status_;
};

}  // namespace sonarex
