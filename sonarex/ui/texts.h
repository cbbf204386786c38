#pragma once

#include <string>
#include <string_view>

// Every text of the two windows and the menu commands, in one place. Texts are
// code page 437 bytes; "&" marks the next character as an access key.
namespace sonarex::texts {

inline constexpr std::string_view kMainCaption = "Sonarex 2.15";
inline constexpr std::string_view kSetupCaption = "Sonarex Scan Setup";

// The main window's own keys in its key-help line, and the line while the
// Scan command works in it.
inline constexpr std::string_view kMainKeyHelp = "Alt+S Scan  Alt+X Exit";
inline constexpr std::string_view kScanKeyHelp = "Esc Stop";

// lblDir's caption is this prefix followed by the directory list's path.
inline constexpr std::string_view kDirLabelPrefix = "D&irectory: ";

inline constexpr std::string_view kAboutTitle = "About";
// Help: page 1 the keys, page 2 the scan and the mouse.
inline constexpr std::string_view kHelpTitle1 = "Help: Page 1/2";
inline constexpr std::string_view kHelpText1 =
    "Use Tab or Alt+highlightedletter to switch controls or click the mouse on them.\r\n"
    "\r\n"
    "Tab, Shift+Tab   the next, the previous control\r\n"
    "Alt+letter       the control or menu of that highlighted letter\r\n"
    "Letter           in a box: its button or check box; in a list: the next\r\n"
    "                 entry starting with it\r\n"
    "Arrows           move in a list, between buttons, between check boxes\r\n"
    "Home End PgUp PgDn  move in a list\r\n"
    "Enter            open the directory, scan the file, press the button\r\n"
    "Space            press the button, check or uncheck the check box\r\n"
    "Esc              Cancel in a box; stop a scan or a copy\r\n"
    "F10              the menu bar (arrows, Enter, a letter; Esc leaves)\r\n"
    "Alt+Space        the window menu: Restore, Minimize, Maximize, Close\r\n"
    "Alt+X            exit            Ctrl+Z  suspend to the shell\r\n"
    "\r\n"
    "The bottom line of each window names the keys of what has the focus.";
inline constexpr std::string_view kHelpTitle2 = "Help: Page 2/2";
inline constexpr std::string_view kHelpText2 =
    "To scan a file: choose the proper drive, directory, and file; and choose Scan.\r\n"
    "\r\n"
    "Enter on the file, a double click on it or Alt+S starts the scan; the\r\n"
    "progress bar and the status line follow it, and Esc stops it. Each module\r\n"
    "found is then offered under the name --extract gives it: Enter saves it\r\n"
    "there, or type another name; Cancel (Esc) skips it; Save all (Alt+A) and\r\n"
    "Skip all (Alt+K) do the same for it and every module after it. Esc stops\r\n"
    "a copy. File > Scan Setup chooses the kinds of module searched for.\r\n"
    "\r\n"
    "Mouse: a click focuses a control and presses a button or a check box; a\r\n"
    "double click opens a directory or scans a file; the wheel scrolls a list;\r\n"
    "the scroll bar's arrows, track and thumb (dragged) move it. A click on a\r\n"
    "menu title opens it. In the title line [\xF0] opens the window menu, [\x1F]\r\n"
    "minimizes the window (a key or a click brings it back).";
inline constexpr std::string_view kExitTitle = "Exit";
inline constexpr std::string_view kExitQuestion = "Are you sure?";

// The file-name prompt's buttons besides OK and Cancel.
inline constexpr std::string_view kSaveAll = "Save &all";
inline constexpr std::string_view kSkipAll = "S&kip all";

// Title of the box that reports a drive or directory that cannot be read.
inline constexpr std::string_view kListErrorTitle = "Error";

// The ten lines of the About box, joined by CR LF.
std::string AboutText();

// Initial caption of the progress bar: 31 light-shade cells and " 0%".
std::string InitialProgress();
inline constexpr std::string_view kInitialStatus = "(none)";

}  // namespace sonarex::texts
