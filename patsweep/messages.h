// Every text patsweep prints, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace patsweep::msg {

// `text` with every byte below 0x20 and 0x7F shown as '?', so that a crafted file name
// or title cannot send control sequences to the terminal.
std::string Printable(std::string_view text);

// printf-style formatting into a string, for reports that are printed later.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr const char* kBanner =
    "PATSWEEP v1.1 - Clean up MODs by purging unused patterns and samples\n\n";
inline constexpr const char* kUsage =
    "USAGE:  PATSWEEP <options> <filelist>\n"
    "\tWildcards are allowed in the filelist.\n"
    "\tSupported options are:\n"
    "\t  -B : Keep a backup of the original MOD as *.OLD\n"
    "\t  -I : Print some information about the MOD\n"
    "\t  -N : Don't save the optimized MOD, just show potential savings.\n";
// --help: the usage text and the options it leaves out.
inline constexpr const char* kHelpMore =
    "\t  -O : Also merge identical patterns and samples, cut sample data after loop ends\n"
    "\t       and clear unused sample slots at the end, where that sounds the same.\n"
    "\t  -h, --help : Show this text and exit.\n"
    "\t  --version : Show the version and exit.\n";
inline constexpr const char* kVersion = "patsweep 1.1\n";
inline constexpr const char* kWrongOptionLength = "Uncorrect option: %s\n";
inline constexpr const char* kUnsupportedOption = "Unsupported option: %s\n";
inline constexpr const char* kListMemoryFatal =
    "Fatal error: Can not allocate memory for argument list.\n"
    "What to do: Use fewer arguments.\n";
inline constexpr const char* kNoFiles = "No files found.\n";
inline constexpr const char* kAnalyzing = "Analyzing %s ... ";
inline constexpr const char* kCouldNotLoad = "Could not load module.\n";
inline constexpr const char* kSavings = "%ld bytes of disk space%s be saved.\n";
inline constexpr const char* kSavingsCould = " could";
inline constexpr const char* kSavingsWill = " will";
// -O: the savings line says what each step saved, -I adds a line of counts.
inline constexpr const char* kSavingsDeep = "%ld bytes of disk space%s be saved%s.\n";
inline constexpr const char* kDeepSavings =
    " (%ld unused, %ld in identical patterns, %ld after loop ends, %ld in identical samples)";
inline constexpr const char* kDeepNotApplied =
    " (%ld unused; no more without changing how it sounds)";
inline constexpr const char* kDeepInfo =
    "Merged patterns: %d    Cut loops: %d    Merged samples: %d    Cleared slots: %d\n";
inline constexpr const char* kNotReducible = "can not be reduced by PATSWEEP.\n";
// The widths match the 20-byte title and the 4-byte ID, so the closing quotes line up: a title of
// 5 characters is followed by 15 blanks.
inline constexpr const char* kModuleInfo = "Module name: '%-20s'    ID: '%-4s'    Channels: %d\n";
inline constexpr const char* kSongInfo = "Song length: %d    Patterns: %d    Samples: %d\n\n";
inline constexpr const char* kBackupFatal =
    "Fatal error: Could not create%s backup file.\n"
    "What to do: This should very rarely happen, so I haven't thought about it!\n";
inline constexpr const char* kBackupKept = " ";
inline constexpr const char* kBackupTemporary = " temporary";
// ReplaceQueue::Complete appends this or kSaveFailed to the module's report; the reason for a
// failure is kept apart and goes to the error stream.
inline constexpr const char* kSaved = "%s cleaned up and saved.\n";
inline constexpr const char* kSaveFailed = "Could not save the optimized module.\n";

// Reasons of failures, on standard error.
inline constexpr const char* kBackupFailed = "patsweep: cannot create the backup %s: %s\n";
inline constexpr const char* kChanged =
    "patsweep: %s changed after it was loaded; it is left as it is.\n";
inline constexpr const char* kCheckFailed = "patsweep: cannot check %s: %s\n";
inline constexpr const char* kSaveReason = "patsweep: %s: cannot save the cleaned module: %s\n";
inline constexpr const char* kFolderFlushFailed =
    "patsweep: cannot flush the folder of %s to disk: %s; the original is put back.\n";
// Appended to kFolderFlushFailed when renaming the backup over the module's name fails as well;
// the name shown is the backup's, where the original can still be found.
inline constexpr const char* kRestoreFailed =
    "patsweep: cannot put back %s, which keeps the original: %s\n";

}  // namespace patsweep::msg
