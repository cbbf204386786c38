#pragma once

#include <string_view>

#include "files/file_system.h"
#include "interactive_scan/scan_user.h"

namespace sonarex {

// How a Scan command ended: normally, or through Abort in the Scan error box
// (the caller then ends the program).
enum class ScanEnd { kFinished, kAborted };

// Runs the whole Scan command (scan pass, then extraction of the finds) on
// the file `file_name` in directory `dir_path`, as shown by the file list;
// the finds are saved in that directory unless the user names another. The
// finds it makes are program-level state kept between commands. Its files
// are those of `fs` (the machine's unless told otherwise).
ScanEnd RunScanCommand(ScanUser& user, std::string_view dir_path, std::string_view file_name,
                       FileSystem& fs = FileSystem::Real());

}  // namespace sonarex
