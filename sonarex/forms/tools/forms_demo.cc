// A small program on the forms engine, for the terminal test and for
// trying the engine by hand: a file picker window with linked drive,
// directory and file lists, a menu, an options dialog and the boxes.
//
//   forms_demo [DIR]   starts in DIR (default: the current directory)

#include <cstdio>
#include <string>

#include "text/cp437.h"
#include "forms/forms.h"
#include "tests/fixtures.h"

using namespace sonarex::forms;

int main(int argc, char** argv) {
  std::string error;
  auto backend = OpenTerminal(&error);
  if (!backend) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Application app(std::move(backend));
  const std::string start = argc > 1 ? argv[1] : "";
  WindowSpec desc = testing::PickerWindow(start);

  auto status = [](Event& e, const std::string& text) { e.window.Get("lbl4").SetCaption(text); };
  auto dir_changed = [](Event& e) {
    auto& dirs = e.window.Get<DirList>("dirBox");
    auto& files = e.window.Get<FileList>("filBox");
    Status s = files.SetPath(dirs.path());
    if (!s.ok()) e.app.MessageBox(s.error, kMbTypeOk, "Error");
    e.window.Get("lblDir").SetCaption("D&irectory: " + dirs.path());
  };
  desc.handlers = {
      {"frmPicker", EventKind::kLoad,
       [dir_changed](Event& e) {
         e.app.SetActiveTitleColors(kBlue);
         dir_changed(e);
       }},
      {"drvBox", EventKind::kChange,
       [](Event& e) {
         Status s =
             e.window.Get<DirList>("dirBox").SetPath(e.window.Get<DriveList>("drvBox").drive());
         if (!s.ok()) e.app.MessageBox(s.error, kMbTypeOk, "Error");
       }},
      {"dirBox", EventKind::kChange, dir_changed},
      {"cmdGo", EventKind::kClick,
       [status](Event& e) {
         const std::string name = e.window.Get<FileList>("filBox").file_name();
         status(e, "Scanning " + (name.empty() ? std::string("(no file)") : name));
         e.window.Get("lbl2").SetCaption(std::string(31, '\xDB') + " 100%");
       }},
      {"filBox", EventKind::kDoubleClick,
       [status](Event& e) { status(e, "Opened " + e.window.Get<FileList>("filBox").file_name()); }},
      {"mnuFileSetup", kMenuChoice,
       [status](Event& e) {
         Window& dlg = e.app.Load(testing::OptionsDialog());
         dlg.ShowModal();
         status(e, std::string("Options ") + (dlg.Get<CheckBox>("chkA").value() ? "A" : "-") +
                       (dlg.Get<CheckBox>("chkB").value() ? "B" : "-"));
       }},
      {"mnuFileAbout", kMenuChoice,
       [status](Event& e) {
         e.app.MessageBox("Picker 1.0\r\n\r\nA demo of the forms engine.", kMbTypeOk, "About");
         const std::string name = e.app.InputBox("Your name, please:", "About you");
         status(e, "Hello " + sonarex::text::FileNameToText(name));
       }},
      {"mnuFileExit", kMenuChoice,
       [](Event& e) {
         if (e.app.MessageBox("Are you sure?", kMbTypeYesNo, "Exit") == kMbYes) {
           e.window.Hide();
           e.app.Quit(0);
         }
       }},
      {"mnuHelp", kMenuChoice,
       [](Event& e) {
         e.app.MessageBox("Use Tab or Alt+letter to move, or click.", kMbTypeOk, "Help: Page 1/2");
         e.app.MessageBox("Double-click a file to open it.", kMbTypeOk, "Help: Page 2/2");
       }},
      {"frmPicker", EventKind::kCloseRequest,
       [](Event& e) {
         if (e.app.MessageBox("Are you sure?", kMbTypeYesNo, "Exit") == kMbYes) e.app.Quit(0);
         e.cancel = true;
       }},
  };
  app.Load(desc).Show();
  return app.Run();
}
