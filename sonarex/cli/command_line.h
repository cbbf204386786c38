#pragma once

namespace sonarex::cli {

// The command-line program: `sonarex --list FILE...`, `sonarex --extract
// FILE... [-o DIR]`, --help, --version. Returns the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace sonarex::cli
