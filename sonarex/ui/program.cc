#include "ui/program.h"

#include "text/cp437.h"
#include "interactive_scan/scan_command.h"
#include "ui/commands.h"
#include "ui/texts.h"
#include "ui/windows.h"

namespace sonarex {

using forms::Event;
using forms::EventKind;

forms::Window& SonarexProgram::LoadMainWindow() {
  if (main_ != nullptr) return *main_;
  forms::WindowSpec desc = MainWindowSpec();
  auto on = [&desc](std::string_view control, EventKind event, forms::Handler handler) {
    desc.handlers.push_back({std::string(control), event, std::move(handler)});
  };
  on(names::kMainWindow, EventKind::kLoad, [this](Event& e) {
    main_ = &e.window;
    LoadStep();
  });
  on(names::kDriveList, EventKind::kChange, [this](Event&) { DriveChanged(); });
  on(names::kDirList, EventKind::kChange, [this](Event&) { DirectoryChanged(); });
  on(names::kDirList, EventKind::kKeyPress, [this](Event& e) { DirectoryKey(e); });
  for (std::string_view list : {names::kDriveList, names::kFileList}) {
    on(list, EventKind::kError, [this](Event& e) { ShowFailure(e.error); });
  }
  on(names::kDirList, EventKind::kError, [this](Event& e) { ShowDirectoryFailure(e.error); });
  on(names::kFileList, EventKind::kDoubleClick, [this](Event&) { Scan(); });
  // Back from a box or the dialog: files may have come or gone meanwhile.
  on(names::kMainWindow, EventKind::kActivate,
     [this](Event&) { main_->Get<forms::FileList>(names::kFileList).Refresh(); });
  on(names::kScanButton, EventKind::kClick, [this](Event&) { Scan(); });
  on(names::kMenuSetup, forms::kMenuChoice, [this](Event&) { RunScanSetupCommand(app_); });
  on(names::kMenuAbout, forms::kMenuChoice, [this](Event&) { RunAboutCommand(app_); });
  on(names::kMenuExit, forms::kMenuChoice, [this](Event&) { RunExitCommand(app_); });
  on(names::kMenuHelp, forms::kMenuChoice, [this](Event&) { RunHelpCommand(app_); });
  // Closing the main window is the Exit command: it asks first, and on No the
  // window stays.
  on(names::kMainWindow, EventKind::kCloseRequest, [this](Event& e) {
    e.cancel = true;
    RunExitCommand(app_);
  });
  return app_.Load(desc);
}

int SonarexProgram::Run() {
  LoadMainWindow().Show();
  return app_.Run();
}

void SonarexProgram::LoadStep() {
  app_.SetActiveTitleColors(forms::kBlue, forms::kWhite);
  app_.Redraw();
  DirectoryChanged();
}

void SonarexProgram::ShowFailure(std::string_view text) {
  app_.MessageBox(text, forms::kMbTypeOk, texts::kListErrorTitle);
}

void SonarexProgram::ShowDirectoryFailure(std::string_view text) {
  ShowFailure(text);
  // A folder that could not be opened has mostly gone since the list was
  // read: the list is read again, so that it no longer offers it.
  main_->Get<forms::DirList>(names::kDirList).Refresh();
}

void SonarexProgram::DriveChanged() {
  auto& drive = main_->Get<forms::DriveList>(names::kDriveList);
  auto& dir = main_->Get<forms::DirList>(names::kDirList);
  forms::Status status = dir.SetPath(drive.drive());
  if (!status.ok()) {
    ShowFailure(status.error);
    // Back to the drive that holds the directory still shown.
    drive.SetDrive(dir.path());
  }
}

void SonarexProgram::DirectoryChanged() {
  auto& dir = main_->Get<forms::DirList>(names::kDirList);
  auto& files = main_->Get<forms::FileList>(names::kFileList);
  forms::Status status = files.SetPath(dir.path());
  if (!status.ok() && !reverting_) {
    ShowFailure(status.error);
    // The file list kept the last directory it could read: the directory
    // list goes back there too, so both show the same place.
    reverting_ = true;
    dir.SetPath(files.path());
    reverting_ = false;
  }
  main_->Get(names::kDirLabel)
      .SetCaption(std::string(texts::kDirLabelPrefix) + text::FileNameToText(dir.path()));
}

void SonarexProgram::DirectoryKey(Event& e) {
  if (e.key != forms::kKeyEnter) return;
  auto& dir = main_->Get<forms::DirList>(names::kDirList);
  forms::Status status = dir.SetPath(dir.entry(dir.list_index()));
  if (!status.ok()) {
    ShowDirectoryFailure(status.error);
    // The engine would open the same entry again and report it a second time.
    e.key = 0;
  }
}

void SonarexProgram::Scan() {
  auto& files = main_->Get<forms::FileList>(names::kFileList);
  std::string name = files.file_name();
  ScanEnd end;
  {
    // While the command works in the main window, Esc is its one key.
    struct KeyHelp {
      forms::Window& window;
      ~KeyHelp() { window.SetKeyHelp(""); }
    } help{*main_};
    main_->SetKeyHelp(texts::kScanKeyHelp);
    user_.BeginCommand();
    end = RunScanCommand(user_, files.path(), name);
  }
  if (end == ScanEnd::kAborted) app_.Quit(1);
  // Show the modules just written when they went into the listed directory.
  files.Refresh();
}

}  // namespace sonarex
