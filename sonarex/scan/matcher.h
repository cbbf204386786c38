#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "scan/signatures.h"

namespace sonarex {

// Per signature (table index), the 1-based position of the first occurrence
// of its ID in a block, or 0.
using FoundPositions = std::array<int32_t, kSignatureCount>;

// The plain search: one search from the start of the block per enabled ID.
// Signatures outside `mask` get 0.
FoundPositions FindSignaturesReference(std::span<const uint8_t> block, SignatureMask mask);

// The same result in one pass over the block: every byte is looked at once,
// many at a time with vector compares, and only places whose first two bytes
// fit a pending ID are compared in full.
FoundPositions FindSignatures(std::span<const uint8_t> block, SignatureMask mask);

// Which implementation FindSignatures uses on this machine.
enum class MatcherKind { kPortable, kSse2, kAvx2 };
MatcherKind ActiveMatcherKind();
// FindSignatures with a given implementation (one this machine can run), so
// tests can compare each of them with the reference.
FoundPositions FindSignaturesWith(MatcherKind kind, std::span<const uint8_t> block,
                                  SignatureMask mask);
bool MatcherKindAvailable(MatcherKind kind);

}  // namespace sonarex
