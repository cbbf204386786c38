#pragma once

#include <cstdint>
#include <string>

namespace sonarex::bench {

// Writes a file of `size` bytes of game-data-like filler (stretches of
// pseudo-random bytes and of zero bytes) with `modules` generated modules of
// every format spread through it. Uses constant memory. Random bytes hold a
// chance "if" every 80 KiB or so; unless `chance_finds`, such pairs are
// broken up, so that the finds are the modules (and a few chance "MTM"s).
void WriteGameData(const std::string& name, int64_t size, int modules, bool chance_finds = false);

// Seconds taken by a shell command.
double TimeShell(const std::string& command);

// The process's peak resident set size so far, in KiB.
long PeakRssKib();

}  // namespace sonarex::bench
