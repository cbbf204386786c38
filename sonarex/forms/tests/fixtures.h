#pragma once

// Windows and helpers shared by the engine's tests, its tmux test program and
// its fuzzer seeds.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms.h"

namespace sonarex::forms::testing {

// A temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "forms-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto& e : std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Sub(rel)); }
  void MakeFile(const std::string& rel, const std::string& content = "x") const {
    std::ofstream(Sub(rel), std::ios::binary) << content;
  }

 private:
  std::string path_;
};

// A window like a file picker: drive, directory and file lists with their
// labels, a button, two status labels and a File/Help menu. It fills the
// screen.
inline WindowSpec PickerWindow(const std::string& start_dir) {
  WindowSpec w{.name = "frmPicker", .caption = "Picker 1.0"};
  w.menu = {
      {.name = "mnuFile",
       .caption = "&File",
       .items = {{.name = "mnuFileSetup", .caption = "&Setup"},
                 {.name = "mnuFileSep1", .caption = "-"},
                 {.name = "mnuFileAbout", .caption = "&About"},
                 {.name = "mnuFileSep2", .caption = "-"},
                 {.name = "mnuFileExit", .caption = "E&xit"}}},
      {.name = "mnuHelp", .caption = "&Help"},
  };
  auto c = [](ControlSpec s) { return s; };
  w.controls = {
      c({.name = "lblDrive",
         .caption = "&Drive:",
         .top = 1,
         .left = 3,
         .width = 34,
         .tab_index = 0}),
      c({.name = "drvBox",
         .kind = ControlKind::kDriveList,
         .top = 2,
         .left = 2,
         .width = 20,
         .tab_index = 1,
         .tab_stop = true,
         .path = start_dir}),
      c({.name = "lblDir",
         .caption = "D&irectory:",
         .top = 5,
         .left = 3,
         .width = 34,
         .tab_index = 2}),
      c({.name = "dirBox",
         .kind = ControlKind::kDirList,
         .top = 6,
         .left = 2,
         .height = 8,
         .width = 36,
         .tab_index = 3,
         .tab_stop = true,
         .path = start_dir}),
      c({.name = "lbl1", .caption = "Progress:", .top = 15, .left = 3, .width = 9, .tab_index = 4}),
      c({.name = "lbl2",
         .caption = std::string(31, '\xB0') + " 0%",
         .top = 16,
         .left = 2,
         .width = 36,
         .tab_index = 5}),
      c({.name = "lbl3", .caption = "Status:", .top = 18, .left = 3, .width = 7, .tab_index = 6}),
      c({.name = "lbl4", .caption = "(none)", .top = 19, .left = 2, .width = 36, .tab_index = 7}),
      c({.name = "cmdGo",
         .kind = ControlKind::kButton,
         .caption = "&Scan file",
         .top = 1,
         .left = 40,
         .height = 3,
         .width = 36,
         .tab_index = 8,
         .tab_stop = true}),
      c({.name = "lblFile",
         .caption = "&File to scan:",
         .top = 5,
         .left = 41,
         .width = 34,
         .tab_index = 9}),
      c({.name = "filBox",
         .kind = ControlKind::kFileList,
         .top = 6,
         .left = 40,
         .height = 15,
         .width = 36,
         .tab_index = 10,
         .tab_stop = true,
         .path = start_dir}),
  };
  return w;
}

// A dialog with a frame of check boxes and a default OK button; the last
// check box comes after the button in tab order.
inline WindowSpec OptionsDialog() {
  WindowSpec w{
      .name = "frmOptions", .caption = "Options", .top = 3, .left = 14, .height = 19, .width = 52};
  auto box = [](std::string name, std::string caption, int top, int tab) {
    return ControlSpec{.name = std::move(name),
                       .kind = ControlKind::kCheckBox,
                       .caption = caption,
                       .container = "Frame1",
                       .top = top,
                       .left = 1,
                       .width = static_cast<int>(caption.size()) + 3,
                       .tab_index = tab,
                       .tab_stop = true,
                       .value = 1};
  };
  w.controls = {
      {.name = "Frame1",
       .kind = ControlKind::kFrame,
       .caption = "&Scan for",
       .top = 1,
       .left = 2,
       .height = 11,
       .width = 46,
       .tab_index = 0},
      box("chkA", "&Alpha", 0, 1),
      box("chkB", "&Beta", 1, 2),
      box("chkS", "&Sigma", 2, 3),
      box("chkLast", "&Omega", 8, 10),
      {.name = "cmdOK",
       .kind = ControlKind::kButton,
       .caption = "OK",
       .top = 13,
       .left = 19,
       .height = 3,
       .width = 12,
       .tab_index = 9,
       .tab_stop = true,
       .default_button = true},
  };
  w.handlers = {{"cmdOK", EventKind::kClick, [](Event& e) { e.window.Hide(); }}};
  return w;
}

// Drives for tests: "/" and the given folder as a second drive.
inline std::function<std::vector<Drive>()> TestDrives(const std::string& second) {
  return [second] { return std::vector<Drive>{{"/", "root"}, {second, "test"}}; };
}

// A window without file system controls, for the fuzzer: a menu, buttons
// that open a message box, an input box and a modal dialog, a check box, a
// text field and labels.
inline WindowSpec PlainWindow() {
  WindowSpec w{
      .name = "frmPlain", .caption = "Plain", .top = 2, .left = 4, .height = 18, .width = 60};
  w.menu = {{.name = "mnuFile",
             .caption = "&File",
             .items = {{.name = "mnuFileOpen", .caption = "&Open"},
                       {.name = "mnuFileSep", .caption = "-"},
                       {.name = "mnuFileQuit", .caption = "&Quit"}}},
            {.name = "mnuHelp", .caption = "&Help"}};
  w.controls = {
      {.name = "lblName", .caption = "&Name:", .top = 1, .left = 2, .width = 6, .tab_index = 0},
      {.name = "txtName",
       .kind = ControlKind::kTextBox,
       .top = 1,
       .left = 9,
       .width = 20,
       .tab_index = 1,
       .tab_stop = true},
      {.name = "chkLoud",
       .kind = ControlKind::kCheckBox,
       .caption = "&Loud",
       .top = 3,
       .left = 2,
       .width = 9,
       .tab_index = 2,
       .tab_stop = true},
      {.name = "cmdAsk",
       .kind = ControlKind::kButton,
       .caption = "&Ask",
       .top = 5,
       .left = 2,
       .width = 10,
       .tab_index = 3,
       .tab_stop = true,
       .default_button = true},
      {.name = "cmdType",
       .kind = ControlKind::kButton,
       .caption = "&Type",
       .top = 5,
       .left = 14,
       .width = 10,
       .tab_index = 4,
       .tab_stop = true},
      {.name = "cmdDialog",
       .kind = ControlKind::kButton,
       .caption = "&Dialog",
       .top = 7,
       .left = 2,
       .height = 3,
       .width = 14,
       .tab_index = 5,
       .tab_stop = true},
      {.name = "lblOut", .caption = "(nothing)", .top = 11, .left = 2, .width = 50, .tab_index = 6},
  };
  w.handlers = {
      {"cmdAsk", EventKind::kClick,
       [](Event& e) {
         const int r = e.app.MessageBox("Really?\r\nSure?", kMbTypeYesNoCancel, "Ask");
         e.window.Get("lblOut").SetCaption("answer " + std::to_string(r));
       }},
      {"cmdType", EventKind::kClick,
       [](Event& e) { e.window.Get("lblOut").SetCaption(e.app.InputBox("Type:", "Type")); }},
      {"cmdDialog", EventKind::kClick, [](Event& e) { e.app.Load(OptionsDialog()).ShowModal(); }},
      {"mnuFileOpen", kMenuChoice, [](Event& e) { e.window.Get("lblOut").SetCaption("open"); }},
      {"mnuFileQuit", kMenuChoice, [](Event& e) { e.app.Quit(0); }},
      {"mnuHelp", kMenuChoice, [](Event& e) { e.app.MessageBox("Help", 0, "Help"); }},
  };
  return w;
}

// Byte strings a terminal sends: keys, Alt keys both ways, editing keys,
// UTF-8 text and SGR mouse reports. Seeds of the input fuzzer.
inline std::vector<std::string> SampleInputs() {
  return {
      "hello\r",
      "\t\t\x1B[Z\r",
      "\x1B"
      "a\x1B"
      "t\x1B"
      "d",
      "\xE1\xE4\xF4x",
      "\x1B[A\x1B[B\x1B[C\x1B[D\x1B[H\x1B[F\x1B[1~\x1B[4~",
      "\x1B[2~\x1B[3~\x1B[5~\x1B[6~\x1BOP\x1B[21~",
      "\x1B[<0;10;5M\x1B[<0;10;5m\x1B[<0;10;5M\x1B[<0;10;5m",
      "\x1B[<64;3;3M\x1B[<65;3;3M\x1B[<32;4;4M",
      "\xC3\xA9\xE2\x96\x91"
      "abc\x7F\x1B\x7F",
      "\x1B[1;5C\x1B[1;2P\x1BOM",
      "\x1B \x1B[M !!",
  };
}

}  // namespace sonarex::forms::testing
