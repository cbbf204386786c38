// Replacing a module file by its cleaned version, with the old file kept aside first.
#pragma once

#include <string>

#include "mod_format.h"

namespace patsweep {

enum class ReplaceResult {
  kSaved,         // the cleaned module stands at `path`
  kSaveFailed,    // nothing stands at `path`; the backup holds the original
  kBackupFailed,  // the file could not be moved aside and is untouched
};

// Moves `path` to its ".OLD" name (never over an existing file), writes `mod` to
// `path`, and deletes the backup unless `keepBackup`.
ReplaceResult ReplaceModule(const ModRecord& mod, const std::string& path, bool keepBackup);

}  // namespace patsweep
