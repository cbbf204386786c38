#pragma once

#include <cstdint>
#include <string>

namespace sonarex::bench {

// How many modules WriteFile puts in.
inline constexpr int kModules = 40;

// Random bytes with kModules modules spread through them. Returns how many
// modules went in.
int WriteFile(const std::string& name, int64_t size);

// A game disk image: the machine's own /usr/share files one after another,
// with a generated module of one format after another between them every 4
// MiB. Returns how many modules went in.
int WriteDiskImage(const std::string& name, int64_t size);

}  // namespace sonarex::bench
