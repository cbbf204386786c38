#pragma once

#include <string>

#include "cli/settings.h"

namespace sonarex::cli {

// What the arguments ask for.
enum class Parsed { kRun, kHelp, kVersion, kUsageError, kUnknownOption };

// Reads the arguments into *settings; for a usage error or an unknown
// option, *error says what is wrong.
Parsed ParseArguments(int argc, char** argv, Settings* settings, std::string* error);

// The command-line program: `sonarex --list FILE...`, `sonarex --extract
// FILE... [-o DIR]`, `sonarex --merge SHARD...`, --help, --version. Returns
// the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace sonarex::cli
