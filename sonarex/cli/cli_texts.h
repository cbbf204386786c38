#pragma once

#include <cstdint>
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
    "       sonarex --depack [options] [-o DIR] FILE...\n"
    "       sonarex --merge [--save FILE] SHARD.jsonl...\n"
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
    "  --depack             --extract, but a packed Amiga module is written as the\n"
    "                       ProTracker MOD it encodes (NAME.mod)\n"
    "  -o, --output DIR     folder for --extract (default: the current folder)\n"
    "  -r, --recursive      a FILE may be a folder: every file under it is scanned,\n"
    "                       in sorted order; links to folders are not followed\n"
    "%no-archives%"
    "  -v, --verbose        a summary line for every file, and the special files\n"
    "                       passed over (by default: one line for the whole run)\n"
    "  --scan-options LIST  IDs to search for, a comma-separated list of\n"
    "%options%"
    "%default%"
    "  --all                --list also shows the finds whose header fails (the\n"
    "                       %short% IDs occur by chance in any data)\n"
    "  --json               --list writes JSON Lines: one object per find and one per\n"
    "                       scanned file (\"summary\": true)\n"
    "  --info               load each module in libopenmpt and show its duration,\n"
    "                       channels and tracker; --extract writes only the modules\n"
    "                       libopenmpt loads\n"
    "  --keep-duplicates    --extract writes every copy of a module found more than\n"
    "                       once in the run (by default only the first)\n"
    "  --files-from LIST    scan the files named in the file LIST, one a line (\"-\":\n"
    "                       standard input), after those given as arguments\n"
    "  -0, --null           the names in LIST end in a NUL byte, not a newline\n"
    "  --range START:LENGTH only the modules that start in these bytes of each file,\n"
    "                       checked against the whole file (sizes in bytes or with\n"
    "                       K, M, G, T; no LENGTH: to the end); ranges that cover a\n"
    "                       file find what one run over it finds\n"
    "  --save FILE          write standard output to FILE, which gets its name only\n"
    "                       when the run is complete\n"
    "  --skip-done          with --save: do nothing when FILE is there already\n"
    "  --merge              merge the --list --json output of runs over parts of the\n"
    "                       inputs (SHARD.jsonl, \"-\": standard input, in the inputs'\n"
    "                       order) into the output of one run over all of them\n"
    "  --plan MERGED.jsonl  --extract writes only the modules the merged list names\n"
    "                       as first copies, and skips their duplicates\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Formats and the scan options of their IDs:\n"
    "%formats%"
    "\n"
    "Exit status: 0 when every file was scanned (and every module written), 1 on a\n"
    "usage error or a file that cannot be read or written, 2 on an unknown option.\n";
inline constexpr std::string_view kNoArchivesHelp =
    "scan archives, compressed and crunched files only as raw bytes; by default their members are "
    "scanned too, named ARCHIVE:MEMBER, up to 3 archives deep (%s)";
std::string Help();

// `pattern` with its "%s" replaced by `value`.
std::string Fill(std::string_view pattern, const std::string& value);
// The standard failure text of the errno `err` of an operation on `name`
// ("File not found", "Disk full", ...; kNoMemory for ENOMEM).
std::string FailureText(int err, const std::string& name);
// What a file fails with when memory runs out while it is scanned.
inline constexpr std::string_view kNoMemory = "not enough memory";

inline constexpr std::string_view kTryHelp = "Try 'sonarex --help' for more information.\n";
inline constexpr std::string_view kUnknownOption = "unknown option '%s'";
inline constexpr std::string_view kMissingValue = "option '%s' needs a value";
// "unknown scan option '%s' (mod4, ..., all)"
std::string UnknownScanOption();
inline constexpr std::string_view kNoMode = "say --list, --extract or --merge";
inline constexpr std::string_view kTwoModes = "--list, --extract and --merge cannot be combined";
inline constexpr std::string_view kDepackNotExtract =
    "--depack extracts: it cannot be combined with --list or --merge";
inline constexpr std::string_view kNoFiles = "no file to scan";
inline constexpr std::string_view kOutputWithoutExtract = "-o is an option of --extract";
inline constexpr std::string_view kAllWithoutList = "--all is an option of --list";
inline constexpr std::string_view kJsonWithoutList = "--json is an option of --list";
inline constexpr std::string_view kKeepWithoutExtract =
    "--keep-duplicates is an option of --extract";
inline constexpr std::string_view kNoOptions = "no scan option is on";
inline constexpr std::string_view kBadRange =
    "--range takes START:LENGTH, sizes in bytes or with K, M, G or T, LENGTH above 0: '%s'";
inline constexpr std::string_view kSaveWithExtract = "--save is an option of --list and --merge";
inline constexpr std::string_view kSkipDoneWithoutSave = "--skip-done needs --save";
inline constexpr std::string_view kPlanWithoutExtract = "--plan is an option of --extract";
inline constexpr std::string_view kPlanAndKeep = "--plan and --keep-duplicates cannot be combined";
inline constexpr std::string_view kStandardInputTwice =
    "--plan - and --files-from - cannot both read standard input";
inline constexpr std::string_view kNullWithoutList = "-0 is an option of --files-from";
inline constexpr std::string_view kNulInList =
    "line %s holds a NUL byte, which no name can hold (names that end in one are read with -0)";
inline constexpr std::string_view kMergeAlone =
    "--merge takes only shard files, --files-from and --save";
inline constexpr std::string_view kNotInPlan = "not in the plan";
inline constexpr std::string_view kDoneAlready = "%s is there already: nothing to do";
inline constexpr std::string_view kNotAsPlanned =
    "the module at %s is not the one the plan lists (the file changed since)";
inline constexpr std::string_view kNotSeekable =
    "cannot be read at any position (a pipe?): give a file";
inline constexpr std::string_view kCharacterDevice =
    "a character device, which cannot be scanned: give a file or a disk";
inline constexpr std::string_view kNotAFolder = " is not a folder";
inline constexpr std::string_view kModuleGone =
    "the file shrank while it was read: the module at %s is gone";

// The lines of a find.
// "MOD #3 at 1084", as --extract's lines name a find.
inline std::string FindName(std::string_view type, int64_t number, int64_t start) {
  return std::string(type) + " #" + std::to_string(number) + " at " + std::to_string(start);
}
// "1234 bytes"; a truncated copy: "1000 of 1234 bytes, truncated".
inline std::string Bytes(int64_t n) { return std::to_string(n) + " bytes"; }
inline std::string CutBytes(int64_t copied, int64_t length) {
  return std::to_string(copied) + " of " + Bytes(length) + ", truncated";
}
// The progress bar's label over many files: "12 files".
inline std::string Files(int64_t n) { return std::to_string(n) + " files"; }
inline constexpr std::string_view kSameAs = "same as ";
inline constexpr std::string_view kOverlaps = "overlaps #";
inline constexpr std::string_view kWrote = "wrote ";
inline constexpr std::string_view kSkippedFind = "skipped ";
// What a message says of an entry or member passed over.
inline constexpr std::string_view kSkippedBecause = "skipped: ";
// Why the folder walk passes an entry over (-v says).
inline constexpr std::string_view kFolderSeenBefore = "a folder seen before";
inline constexpr std::string_view kChangedDuringWalk = "changed during the walk";
inline constexpr std::string_view kSpecialFile = "a special file";
inline constexpr std::string_view kLinkToFolder = "a link to a folder";
inline constexpr std::string_view kReplacedByLink = "replaced by a link during the walk";
// What a message about the run's own output names.
inline constexpr std::string_view kStandardOutput = "standard output";

// --depack: how a packed module was written.
inline constexpr std::string_view kDepacked = ", depacked to %s bytes";
inline constexpr std::string_view kNotDepacked = ", not depacked: %s";
inline constexpr std::string_view kCutNotDepacked = "it is cut";
inline constexpr std::string_view kTooLargeToDepack = "larger than 16 MiB";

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
inline constexpr std::string_view kNoCrunchLibrary =
    "libancient cannot be loaded (%s): crunched files are scanned as plain files";
inline constexpr std::string_view kNoInfoLibrary =
    "--info needs libopenmpt, which cannot be loaded (%s)";
inline constexpr std::string_view kNotLoaded = "  libopenmpt cannot load it";
// "4 channels", after the duration.
inline std::string Channels(int n) { return std::to_string(n) + " channels"; }

// --merge
inline constexpr std::string_view kNotAShardLine = "not a line of a --list --json run";
inline constexpr std::string_view kShardPartsMissing =
    "its --range parts do not follow on from one another: a part is missing or out of order";
inline constexpr std::string_view kShardSizesDiffer =
    "its --range parts give different sizes: the file changed between them";

}  // namespace sonarex::cli::texts
