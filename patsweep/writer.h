// Writing a ModRecord back in the MOD layout, and the names it is written under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file_system.h"
#include "mod_format.h"

namespace patsweep {

// Writes the module to `path`, creating or truncating the file. Returns 1 once every
// write, the flush to disk and the close have succeeded; otherwise deletes the file
// and returns 0.
int SaveMod(const ModRecord& mod, const std::string& path);

// Writes the whole module to the open descriptor `fd` through `fs`; false, with errno
// set, when a write failed. Sample data left in the module's file is copied from that
// file, which must be one of `fs`.
bool WriteMod(FileSystem& fs, int fd, const ModRecord& mod);

// The size of the file WriteMod writes.
std::uint64_t WrittenBytes(const ModRecord& mod);

// Looks for the extension in the name part of `text` (after its last '/'); a '.' that
// begins the name part counts as none. Without an extension, `ext` is appended; with
// one, it is replaced by `ext` when `replace` is set and kept otherwise.
void AddExtension(std::string& text, std::string_view ext, bool replace);

}  // namespace patsweep
