// Writing a ModRecord back in the MOD layout, and the names it is written under.
#pragma once

#include <string>
#include <string_view>

#include "mod_format.h"

namespace patsweep {

// Writes the module to `path`, creating or truncating the file. Returns 1 once every
// write, the flush to disk and the close have succeeded; otherwise deletes the file
// and returns 0.
int SaveMod(const ModRecord& mod, const std::string& path);

// The two halves of SaveMod, for callers that wait for the disk elsewhere.
// WriteMod writes the whole module and returns the still open descriptor, or -1 after
// deleting the file when a write failed; a new file gets the permission bits `mode`
// (-1: the usual 0666 less the umask). FinishSave flushes it to disk and closes it;
// on false the caller deletes the file.
int WriteMod(const ModRecord& mod, const std::string& path, int mode = -1);
bool FinishSave(int fd);

// Looks for the extension in the name part of `text` (after its last '/'); a '.' that
// begins the name part counts as none. Without an extension, `ext` is appended; with
// one, it is replaced by `ext` when `replace` is set and kept otherwise.
void AddExtension(std::string& text, std::string_view ext, bool replace);

}  // namespace patsweep
