#pragma once

#include <string>
#include <string_view>

// Every text of the two windows and the menu commands, in one place. Texts are
// code page 437 bytes; "&" marks the next character as an access key.
namespace sonarex::texts {

inline constexpr std::string_view kMainCaption = "Sonarex 2.15";
inline constexpr std::string_view kSetupCaption = "Sonarex Scan Setup";

// lblDir's caption is this prefix followed by the directory list's path.
inline constexpr std::string_view kDirLabelPrefix = "D&irectory: ";

inline constexpr std::string_view kAboutTitle = "About";
inline constexpr std::string_view kHelpTitle1 = "Help: Page 1/2";
inline constexpr std::string_view kHelpText1 =
    "Use Tab or Alt+highlightedletter to switch controls or click the mouse on them.";
inline constexpr std::string_view kHelpTitle2 = "Help: Page 2/2";
inline constexpr std::string_view kHelpText2 =
    "To scan a file: choose the proper drive, directory, and file; and choose Scan.";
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
