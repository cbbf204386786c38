#include "replace.h"

#include <cstdio>

#include "files.h"
#include "writer.h"

namespace patsweep {

ReplaceResult ReplaceModule(const ModRecord& mod, const std::string& path, bool keepBackup) {
  std::string backup = path;
  AddExtension(backup, ".OLD", true);
  if (!RenameNoReplace(path, backup)) return ReplaceResult::kBackupFailed;
  if (SaveMod(mod, path) != 1) return ReplaceResult::kSaveFailed;
  if (!keepBackup) std::remove(backup.c_str());
  return ReplaceResult::kSaved;
}

}  // namespace patsweep
