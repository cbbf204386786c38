// The command-line program: options, file list and one pass over the modules.
#pragma once

#include <string>

#include "file_system.h"
#include "mod_format.h"
#include "replace.h"

namespace patsweep {

// Runs patsweep over its arguments and returns the exit code; every module file is
// read and replaced through `fs`, in batches as `batching` says.
int PatsweepMain(int argc, char** argv, FileSystem& fs = SystemFileSystem(),
                 const Batching& batching = {});

void Usage();

// Splits a file argument at its last '/' into the directory prefix (separator
// included, empty without one) and the name part.
void MakePrefix(const std::string& filespec, std::string& prefix, std::string& name);

// Prints the two information lines about a module; ModInfo returns them.
void PrintModInfo(const ModRecord& mod);
std::string ModInfo(const ModRecord& mod);

}  // namespace patsweep
