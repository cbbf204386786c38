#pragma once

// Crunched files written for tests, laid out by hand: the simplest form
// each cruncher's format has, which libancient decrunches as it decrunches
// what the cruncher wrote.

#include <cstdint>
#include <string>
#include <vector>

namespace sonarex::testing {

using Bytes = std::vector<uint8_t>;

// PowerPacker ("PP20"): the bytes as one run of literals, in the format's
// backward bit stream, with its efficiency table and trailer.
Bytes PowerPacked(const Bytes& raw);
// XPK ("XPKF") of the sub-format `type`, its bytes in stored chunks of up to
// 32 KiB, with the header's and every chunk's checksums.
Bytes XpkStored(const Bytes& raw, const std::string& type = "SQSH");
// MMCMP ("ziRCONia"): one stored block with its checksum.
Bytes MmcmpStored(const Bytes& raw);
// Where MMCMP keeps the decrunched size (32 bits, little-endian).
inline constexpr size_t kMmcmpRawSizeAt = 14;

}  // namespace sonarex::testing
