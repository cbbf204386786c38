#pragma once

#include "forms/forms.h"

// The two windows of sonarex as data: every control with its kind, caption,
// position, size and tab order, and the main window's menus. Handlers are
// bound by the program (program.h), so tests can load the bare tables too.
namespace sonarex {

// Control and menu names the program refers to.
namespace names {
inline constexpr std::string_view kMainWindow = "frmSonarex";
inline constexpr std::string_view kDriveLabel = "lblDrive";
inline constexpr std::string_view kDriveList = "drvBox";
inline constexpr std::string_view kDirLabel = "lblDir";
inline constexpr std::string_view kDirList = "dirBox";
inline constexpr std::string_view kProgress = "lbl2";
inline constexpr std::string_view kStatus = "lbl4";
inline constexpr std::string_view kScanButton = "cmdScan";
inline constexpr std::string_view kFileList = "filBox";
inline constexpr std::string_view kMenuSetup = "mnuFileSetup";
inline constexpr std::string_view kMenuAbout = "mnuFileAbout";
inline constexpr std::string_view kMenuExit = "mnuFileExit";
inline constexpr std::string_view kMenuHelp = "mnuHelp";

inline constexpr std::string_view kSetupWindow = "frmSonarScan";
inline constexpr std::string_view kOkButton = "cmdOK";
}  // namespace names

// frmSonarex: the whole 80 x 25 screen, with the drive, directory and file
// lists, the progress bar lbl2, the status line lbl4 and the File and Help
// menus.
forms::WindowSpec MainWindowSpec();

// frmSonarScan: the Scan Setup dialog with a check box per scan option in
// Frame1 (the nine of the first formats, then the other formats') and the
// default button cmdOK.
forms::WindowSpec ScanSetupSpec();

}  // namespace sonarex
