#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "find/finder.h"
#include "scan/signatures.h"

namespace sonarex {

// Per signature (table index), the 1-based position of the first occurrence
// of its ID in a block, or 0.
using FoundPositions = std::array<int32_t, kSignatureCount>;

// The plain search: one search from the start of the block per enabled ID.
// Signatures outside `mask` get 0.
FoundPositions FindSignaturesReference(std::span<const uint8_t> block, SignatureMask mask);

// The same result from the finder of every occurrence, in one pass over the
// block: the first occurrence of each enabled ID is kept.
FoundPositions FindSignatures(std::span<const uint8_t> block, SignatureMask mask);

// FindSignatures with a given implementation of the finder (one this machine
// can run), so tests can compare each of them with the reference.
FoundPositions FindSignaturesWith(find::FinderKind kind, std::span<const uint8_t> block,
                                  SignatureMask mask);

}  // namespace sonarex
