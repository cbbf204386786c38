#pragma once

#include <string_view>

// The texts the Scan command shows, besides the status message of each
// signature (in the signature table) and the failure texts of the file layer.
namespace sonarex::messages {

inline constexpr std::string_view kCountSuffix = " possible music file(s) found.";
inline constexpr std::string_view kNoFinds = "No music files found!";
inline constexpr std::string_view kPercentFull = " 100%";
// "Stopped at 64000: 3 found.", "Stopped at 0: no finds."
inline constexpr std::string_view kStoppedAt = "Stopped at";
inline constexpr std::string_view kStoppedFound = " found.";
inline constexpr std::string_view kStoppedNone = " no finds.";

inline constexpr std::string_view kPromptStart = "Enter filename to save ";
inline constexpr std::string_view kPromptEnd = ") to, or click on Cancel to skip.";
inline constexpr std::string_view kExtractTitle = "Extract ";
inline constexpr std::string_view kDefaultExtension = ".MOD";
inline constexpr std::string_view kExtracting = "Extracting MOD #";
inline constexpr std::string_view kExtractingEnd = "...";
inline constexpr std::string_view kDone = "Done";

inline constexpr std::string_view kTooManyFinds =
    "More than 128 possible music files were found. Only the first 128 are offered for "
    "extraction.";
inline constexpr std::string_view kTooManyFindsTitle = "Sonarex";

inline constexpr std::string_view k669Refused =
    "Too large for Sonarex to extract or not a valid 669.";
inline constexpr std::string_view k669RefusedTitle = "669 File #";

inline constexpr std::string_view kErrorTitle = "Error";

}  // namespace sonarex::messages
