#pragma once

#include <string>
#include <string_view>

// Every text the command line writes.
namespace sonarex::cli::texts {

inline constexpr std::string_view kVersion = "sonarex 2.15\n";

// --help; the formats, their options and the short-ID formats are filled
// in from the format registry, the archive kinds from their table.
inline constexpr std::string_view kHelp =
    "usage: sonarex                      the interactive program\n"
    "       sonarex --list [options] FILE...\n"
    "       sonarex --extract [options] [-o DIR] FILE...\n"
    "       sonarex --help | --version\n"
    "\n"
    "Finds the music modules (%types%) inside any files.\n"
    "\n"
    "  --list               print every module found: hit number, type, offset, exact\n"
    "                       length, whether it is cut by the end of the file, its\n"
    "                       title; \"same as #n\" when its bytes were found before in\n"
    "                       the run, \"overlaps #n\" when it runs past the next find\n"
    "  --extract            write every find whose header checks out to a new file\n"
    "                       named after its title, once per run; no file is ever\n"
    "                       replaced\n"
    "  -o, --output DIR     folder for --extract (default: the current folder)\n"
    "  -r, --recursive      a FILE may be a folder: every file under it is scanned,\n"
    "                       in sorted order; links to folders are not followed\n"
    "%no-archives%"
    "  -v, --verbose        a summary line for every file, and the special files\n"
    "                       passed over (by default: one line for the whole run)\n"
    "  --scan-options LIST  IDs to search for, a comma-separated list of\n"
    "%options%"
    "                       (default: all)\n"
    "  --all                --list also shows the finds whose header fails (the\n"
    "                       %short% IDs occur by chance in any data)\n"
    "  --json               --list writes JSON Lines: one object per find and one per\n"
    "                       scanned file (\"summary\": true)\n"
    "  --info               load each module in libopenmpt and show its duration,\n"
    "                       channels and tracker; --extract writes only the modules\n"
    "                       libopenmpt loads\n"
    "  --keep-duplicates    --extract writes every copy of a module found more than\n"
    "                       once in the run (by default only the first)\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Formats and the scan options of their IDs:\n"
    "%formats%"
    "\n"
    "Exit status: 0 when every file was scanned (and every module written), 1 on a\n"
    "usage error or a file that cannot be read or written, 2 on an unknown option.\n";
inline constexpr std::string_view kNoArchivesHelp =
    "scan archives and compressed files only as raw bytes; by default their members are "
    "scanned too, named ARCHIVE:MEMBER, up to 3 archives deep (%s)";
std::string Help();

inline constexpr std::string_view kTryHelp = "Try 'sonarex --help' for more information.\n";
inline constexpr std::string_view kUnknownOption = "unknown option '%s'";
inline constexpr std::string_view kMissingValue = "option '%s' needs a value";
// "unknown scan option '%s' (mod4, ..., all)"
std::string UnknownScanOption();
inline constexpr std::string_view kNoMode = "say --list or --extract";
inline constexpr std::string_view kTwoModes = "--list and --extract cannot be combined";
inline constexpr std::string_view kNoFiles = "no file to scan";
inline constexpr std::string_view kOutputWithoutExtract = "-o is an option of --extract";
inline constexpr std::string_view kAllWithoutList = "--all is an option of --list";
inline constexpr std::string_view kJsonWithoutList = "--json is an option of --list";
inline constexpr std::string_view kKeepWithoutExtract =
    "--keep-duplicates is an option of --extract";
inline constexpr std::string_view kNoOptions = "no scan option is on";
inline constexpr std::string_view kNotSeekable =
    "cannot be read at any position (a pipe?): give a file";
inline constexpr std::string_view kCharacterDevice =
    "a character device, which cannot be scanned: give a file or a disk";
inline constexpr std::string_view kNotAFolder = " is not a folder";
inline constexpr std::string_view kModuleGone =
    "the file shrank while it was read: the module at %s is gone";

// --list
inline constexpr std::string_view kListHeader = "  hit  type          offset      length  header\n";
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kTruncated = "truncated";
inline constexpr std::string_view kRejected = "rejected";
// --info
inline constexpr std::string_view kNotLoadedReason = "libopenmpt cannot load it";
// The libraries opened when needed, when they cannot be (%s: the loader's text).
inline constexpr std::string_view kNoArchiveLibrary =
    "libarchive cannot be loaded (%s): archives are scanned as plain files";
inline constexpr std::string_view kNoInfoLibrary =
    "--info needs libopenmpt, which cannot be loaded (%s)";
inline constexpr std::string_view kNotLoaded = "  libopenmpt cannot load it";

}  // namespace sonarex::cli::texts
