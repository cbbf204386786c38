#include "scan/matcher.h"

#include <algorithm>
#include <string>
#include <vector>

namespace sonarex {

FoundPositions FindSignaturesReference(std::span<const uint8_t> block, SignatureMask mask) {
  FoundPositions found{};
  for (int s = 0; s < kSignatureCount; ++s) {
    if ((mask >> s & 1u) == 0) continue;
    const auto& id = kSignatures[s].id;
    const auto it = std::search(block.begin(), block.end(), id.begin(), id.end(),
                                [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (it != block.end()) found[s] = static_cast<int32_t>(it - block.begin()) + 1;
  }
  return found;
}

namespace {

// The finder over the signatures' IDs, in table order, and its tables for
// all of them: the first find of one ID does not depend on which other IDs
// are searched, so the finds of the signatures outside a mask are dropped
// afterwards.
struct SignatureFinder {
  find::Finder finder;
  find::Finder::CompiledPtr all;

  SignatureFinder() : finder(Ids()), all(finder.Compile(find::kAllIds)) {}

  static std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const Signature& sig : kSignatures) ids.emplace_back(sig.id);
    return ids;
  }
};

const SignatureFinder& Signatures() {
  static const SignatureFinder f;
  return f;
}

struct FirstFinds {
  FoundPositions found{};
  SignatureMask mask;
};

void KeepFirst(void* context, size_t place, int id) {
  auto& f = *static_cast<FirstFinds*>(context);
  if ((f.mask >> id & 1u) != 0 && f.found[static_cast<size_t>(id)] == 0) {
    f.found[static_cast<size_t>(id)] = static_cast<int32_t>(place) + 1;
  }
}

}  // namespace

FoundPositions FindSignaturesWith(find::FinderKind kind, std::span<const uint8_t> block,
                                  SignatureMask mask) {
  FirstFinds f{{}, static_cast<SignatureMask>(mask & kAllSignatures)};
  if (f.mask == 0) return f.found;
  const SignatureFinder& s = Signatures();
  s.finder.Search(kind, *s.all, block, block.size(), KeepFirst, &f);
  return f.found;
}

FoundPositions FindSignatures(std::span<const uint8_t> block, SignatureMask mask) {
  static const find::FinderKind kind = find::ActiveFinderKind();
  return FindSignaturesWith(kind, block, mask);
}

}  // namespace sonarex
