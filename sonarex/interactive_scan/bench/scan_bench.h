#pragma once

#include <functional>
#include <memory>

#include "interactive_scan/scan_user.h"

namespace sonarex::bench {

// Makes the ScanUser whose captions the benchmark times; `tty_fd` is the
// slave side of a pseudo-terminal whose master side is drained by a thread.
using UserFactory = std::function<std::unique_ptr<ScanUser>(int tty_fd)>;

// The scan benchmark: writes a file of real non-module data (1 GiB unless
// --mib N; --generated: a generated game-data file with modules), times the
// scan pass over it with the user from `make_user`, every check box on, and
// `cat FILE > /dev/null` on the same cached file, and prints both times,
// their ratio and the peak RSS for a 100 MiB and the large file, at 1, 2 and
// all cores (see RunAtCoreCounts).
// Returns the process exit status.
int RunScanBenchmark(const UserFactory& make_user, int argc, char** argv);

}  // namespace sonarex::bench
