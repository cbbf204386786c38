#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/numbered_files.h"
#include "interactive_scan/finds.h"
#include "interactive_scan/messages.h"
#include "interactive_scan/scan_user.h"

namespace sonarex {

inline constexpr int kScannedFile = 1;

// Thrown when the user chooses Abort in the Scan error box; the Scan command
// catches it, closes every file and reports ScanEnd::kAborted.
struct ScanAborted {};

// What one Scan command works with: the user, its files and the finds.
class ScanContext {
 public:
  ScanContext(ScanUser& user, NumberedFiles& files, std::vector<Find>& finds)
      : user_(user), files_(files), finds_(finds) {}

  ScanUser& user() { return user_; }
  NumberedFiles& files() { return files_; }
  std::vector<Find>& finds() { return finds_; }

  // The Scan error box for a failure on the file `name`: "NAME: failure
  // text", with Retry focused, so that Enter never ends the program. Returns
  // kButtonRetry or kButtonIgnore; Abort throws ScanAborted.
  int ErrorBox(FileError error, std::string_view name) {
    std::string text = user_.ShowName(name);
    text += ": ";
    text += FileErrorText(error);
    const int answer =
        user_.MessageBox(text, kTypeAbortRetryIgnore | kFocusSecond, messages::kErrorTitle);
    if (answer == kButtonAbort) throw ScanAborted{};
    return answer == kButtonRetry ? kButtonRetry : kButtonIgnore;
  }

  // The Scan error box around one operation on the file `name`: `op`
  // returns a FileError; on a failure the user picks Abort, Retry (runs `op`
  // again) or Ignore (returns false: the caller goes on without it).
  template <typename Op>
  bool Attempt(std::string_view name, Op&& op) {
    for (;;) {
      const FileError error = op();
      if (error == FileError::kNone) return true;
      if (ErrorBox(error, name) != kButtonRetry) return false;
    }
  }

  // Captions of the progress bar and the status line. Setting a label to the
  // text it already shows changes nothing on the screen, so such a call is
  // left out; a long scan would otherwise redraw the same two texts over and
  // over.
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
  std::vector<Find>& finds_;
  std::optional<std::string> progress_;
  std::optional<std::string> status_;
};

}  // namespace sonarex
