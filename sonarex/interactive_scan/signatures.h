#pragma once

#include <span>
#include <string>
#include <string_view>

#include "find/module_ids.h"
#include "interactive_scan/scan_user.h"

// What the interactive scan adds to the registry's IDs: the Scan Setup check
// box of each scan option and the status text of each ID's finds.
namespace sonarex {

// The check box of each scan option (OptionNames(), in that order): "chk"
// and the option in capitals ("chkMOD4", "chk669UT", "chkXM").
std::span<const std::string> ScanCheckBoxes();

// The IDs that the check boxes the user has checked (value 1) enable.
IdMask CheckedIds(ScanUser& user);

// The Scan Setup check box that has packed Amiga modules saved as the
// ProTracker MODs they encode: no scan option, the extraction reads it.
inline constexpr std::string_view kDepackBox = "chkDEPACK";

// The status text of a find of `id`, shown before the ID's offset, naming
// the find's own format: `MOD ID "M.K." found at`, `S3M ID "SCRM" found at`;
// an ID too long for the status line is left out (`XM ID found at`).
std::string FoundText(const ModuleId& id);

}  // namespace sonarex
