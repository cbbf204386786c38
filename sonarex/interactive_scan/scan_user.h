#pragma once

#include <string>
#include <string_view>

namespace sonarex {

// Buttons of the message box, as numbered by its return value.
enum MessageButton : int {
  kButtonOk = 1,
  kButtonCancel = 2,
  kButtonAbort = 3,
  kButtonRetry = 4,
  kButtonIgnore = 5,
  kButtonYes = 6,
  kButtonNo = 7,
};

// Button sets of the message box, by type number, and the bits that give
// the button focused when it opens (the first one without them).
enum MessageType : int {
  kTypeOk = 0,
  kTypeOkCancel = 1,
  kTypeAbortRetryIgnore = 2,
  kTypeYesNoCancel = 3,
  kTypeYesNo = 4,
  kTypeRetryCancel = 5,
  kFocusSecond = 0x100,
};

// How the user answered the file-name prompt.
enum class PromptButton {
  kOk,       // save the find under the name
  kCancel,   // skip it
  kSaveAll,  // save it under the name, and every find after it under its proposed name
  kSkipAll,  // skip it and every find after it
};
struct PromptAnswer {
  PromptButton button = PromptButton::kCancel;
  std::string name;  // a file name, in the file system's encoding
};

// Everything the Scan command needs of the person at the screen. The main
// window implements it with the forms engine; tests implement it with a
// scripted user. Texts are code page 437 bytes; file names in them are first
// made text by ShowName.
class ScanUser {
 public:
  virtual ~ScanUser() = default;

  // Caption of the progress bar; on the screen within a frame's time (the
  // terminal is written at most once a frame while captions come faster).
  virtual void SetProgress(std::string_view text) = 0;
  // Caption of the status line; on the screen within a frame's time.
  virtual void SetStatus(std::string_view text) = 0;
  // Value (0 unchecked, 1 checked, 2 grayed) of a Scan Setup check box, looked
  // up by control name without regard to case. The first read loads the
  // dialog without showing it.
  virtual int OptionValue(std::string_view control_name) = 0;
  // The modal file-name prompt: its text, its title and the name the field
  // starts with (a file name).
  virtual PromptAnswer Prompt(std::string_view prompt, std::string_view title,
                              std::string_view proposal) = 0;
  // The modal message box of the given type; returns the button chosen.
  virtual int MessageBox(std::string_view text, int type, std::string_view title) = 0;
  // Asked between the pieces of a scan or a copy: true when the user has
  // asked to stop it (Esc).
  virtual bool StopRequested() { return false; }
  // Puts the captions on the screen now, before a long step that sets none.
  virtual void Flush() {}
  // A file name (bytes in the file system's encoding) as the texts show it.
  virtual std::string ShowName(std::string_view name) { return std::string(name); }
};

}  // namespace sonarex
