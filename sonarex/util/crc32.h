#pragma once

#include <cstdint>
#include <span>

namespace sonarex::util {

// The CRC-32 of zip, gzip and 7z (reflected, polynomial 0xEDB88320) of
// `data`, continuing from `crc` (0 to start), as zlib's crc32 counts it.
// Folds 64 bytes at a time with carry-less multiplies where the CPU has
// them, 256 at a time where it has them for 64-byte registers (several
// times zlib's speed: every byte a zip member unpacks to is checked), byte
// tables elsewhere.
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);

// Whether Crc32 folds on this CPU (else it runs over byte tables, slower
// than zlib's own).
bool Crc32Folds();

// Which way Crc32 counts: the best this CPU has, or one forced by a test.
enum class Crc32Kind { kTables, kFolding, kFolding512 };
bool Crc32Available(Crc32Kind kind);
uint32_t Crc32With(Crc32Kind kind, uint32_t crc, std::span<const uint8_t> data);

}  // namespace sonarex::util
