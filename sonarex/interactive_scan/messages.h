#pragma once

#include <string_view>

// Every text the Scan command shows, besides the failure texts of the file
// layer.
namespace sonarex::messages {

// The status text of a find: 'S3M ID "SCRM" found at', 'XM ID found at'
// (an ID too long to quote), 'STK module found at' (found by its fields);
// the offset follows.
inline constexpr std::string_view kFoundById = " ID ";
inline constexpr std::string_view kFoundAt = "found at";
inline constexpr std::string_view kFoundByFields = " module found at";

inline constexpr std::string_view kCountSuffix = " possible music file(s) found.";
inline constexpr std::string_view kNoFinds = "No music files found!";
inline constexpr std::string_view kPercentFull = " 100%";
// "Stopped at 64000: 3 found.", "Stopped at 0: no finds."
inline constexpr std::string_view kStoppedAt = "Stopped at";
inline constexpr std::string_view kStoppedFound = " found.";
inline constexpr std::string_view kStoppedNone = " no finds.";

// The prompt: "Enter filename to save S3M #2 (Shop Jingle) to, or click on
// Cancel to skip.", then where the module lies and where it goes.
inline constexpr std::string_view kPromptStart = "Enter filename to save ";
inline constexpr std::string_view kPromptEnd = ") to, or click on Cancel to skip.";
inline constexpr std::string_view kPromptOffset = "Offset ";
inline constexpr std::string_view kPromptLength = ", length ";
inline constexpr std::string_view kPromptInFile = " (the file ends after ";
inline constexpr std::string_view kPromptInFileEnd = " of them)";
// A packed module saved as its MOD: "Offset 4000, length 1939, depacked to
// 3908."
inline constexpr std::string_view kPromptDepacked = ", depacked to ";
inline constexpr std::string_view kPromptFolder = "Folder: ";
inline constexpr std::string_view kExtractTitle = "Extract ";

inline constexpr std::string_view kExists = " exists. Replace it?";

inline constexpr std::string_view kExtracting = "Extracting ";
inline constexpr std::string_view kExtractingEnd = "...";
inline constexpr std::string_view kDone = "Done";
// "Copy of MOD #4 stopped.": Esc during the copy.
inline constexpr std::string_view kCopyStopped = "Copy of ";
inline constexpr std::string_view kCopyStoppedEnd = " stopped.";
// "MOD #4 not saved.": a failure given up (Ignore).
inline constexpr std::string_view kNotSaved = " not saved.";
inline constexpr std::string_view kSaved = "Saved ";
inline constexpr std::string_view kSkipped = ", skipped ";
inline constexpr std::string_view kFailed = ", failed ";

inline constexpr std::string_view kErrorTitle = "Error";

}  // namespace sonarex::messages
