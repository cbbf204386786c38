// Reading a MOD file into a ModRecord.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "file_system.h"
#include "mod_format.h"

namespace patsweep {

// Loads the module at `path`; empty when the file cannot be read, is no supported MOD,
// or is one this program cannot hold faithfully: shorter than its header announces, an
// order table naming a pattern above 63, or a song length of 0 or above 128. Anything
// but a regular file (a FIFO, a device, a folder) is refused without waiting on it.
// The record notes which file it came from.
//
// With kLeftInFile the sample data is not read: the record keeps the file open and
// notes where each sample's data lies, for the writer to copy it from there (or
// ReadSampleData to read it later).
enum class SampleData { kRead, kLeftInFile };
std::unique_ptr<ModRecord> LoadMod(const std::string& path, FileSystem& fs = SystemFileSystem(),
                                   SampleData data = SampleData::kRead);

// Reads the sample data left in the module's file into memory and closes the file;
// false (errno set) when it cannot be read whole.
bool ReadSampleData(ModRecord& mod);

// The same rules applied to bytes in memory; `path` is only stored in the record.
std::unique_ptr<ModRecord> LoadModFromMemory(std::span<const std::uint8_t> bytes,
                                             const std::string& path);

// Releases a module with everything it owns.
void FreeMod(std::unique_ptr<ModRecord> mod);

}  // namespace patsweep
