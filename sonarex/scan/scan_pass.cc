#include "scan/scan_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "scan/matcher.h"
#include "scan/messages.h"
#include "scan/signatures.h"

namespace sonarex {

namespace {

constexpr char kFullCell = '\xDB';
constexpr char kLightCell = '\xB0';
constexpr int kBarCells = 31;

std::string CountText(int64_t count) {
  return FormatNumber(count) + std::string(messages::kCountSuffix);
}

std::string StoppedText(int64_t offset, int64_t finds) {
  std::string text = std::string(messages::kStoppedAt) + FormatNumber(offset) + ":";
  if (finds < 1) return text + std::string(messages::kStoppedNone);
  return text + FormatNumber(finds) + std::string(messages::kStoppedFound);
}

// The enabled signatures, from the check boxes as they are now.
SignatureMask ReadOptions(ScanUser& user) {
  unsigned options = 0;
  for (size_t j = 0; j < kScanOptions.size(); ++j) {
    if (user.OptionValue(kScanOptions[j]) == 1) options |= 1u << j;
  }
  return SignaturesForOptions(options);
}

// The read-ahead threads search each piece for every signature as soon as
// they have read it, one result per block; the scan then keeps only the
// enabled signatures. The first find of one ID does not depend on which
// other IDs are searched, so this gives exactly what a search of the
// enabled ones alone gives.
static_assert(ReadAhead::kPiece % kBlockSize == 0, "blocks must not span pieces");
constexpr size_t kBlocksPerPiece = ReadAhead::kPiece / kBlockSize;

struct BlockFinds {
  int32_t length;  // bytes searched
  FoundPositions found;
};

void SearchPiece(int64_t, std::span<const uint8_t> bytes, std::vector<uint8_t>* note) {
  note->resize(kBlocksPerPiece * sizeof(BlockFinds));
  for (size_t j = 0; j < kBlocksPerPiece; ++j) {
    const size_t from = std::min(bytes.size(), j * kBlockSize);
    const size_t n = std::min<size_t>(kBlockSize, bytes.size() - from);
    const BlockFinds finds{static_cast<int32_t>(n),
                           FindSignatures(bytes.subspan(from, n), kAllSignatures)};
    std::memcpy(note->data() + j * sizeof(BlockFinds), &finds, sizeof finds);
  }
}

// The finds of the enabled signatures in the block of `size` bytes at
// `block_base`: from the piece's note when it covers exactly this block,
// else searched here.
FoundPositions FindsOfBlock(const std::vector<uint8_t>* note, int64_t block_base, size_t size,
                            std::span<const uint8_t> block, SignatureMask mask) {
  if (note != nullptr && note->size() == kBlocksPerPiece * sizeof(BlockFinds) &&
      block_base % kBlockSize == 0) {
    const auto j =
        static_cast<size_t>(block_base % static_cast<int64_t>(ReadAhead::kPiece)) / kBlockSize;
    BlockFinds finds;
    std::memcpy(&finds, note->data() + j * sizeof(BlockFinds), sizeof finds);
    if (static_cast<size_t>(finds.length) == size) {
      for (int s = 0; s < kSignatureCount; ++s) {
        if ((mask >> s & 1u) == 0) finds.found[s] = 0;
      }
      return finds.found;
    }
  }
  return FindSignatures(block, mask);
}

}  // namespace

HitList& ProgramHitList() {
  static HitList hits;
  return hits;
}

std::string FormScanFileName(std::string_view dir_path, std::string_view file_name) {
  std::string name(dir_path);
  if (name.empty() || name.back() != '/') name += '/';
  name += file_name;
  return name;
}

std::string FormatNumber(int64_t value) {
  if (value < 0) return "-" + std::to_string(-static_cast<uint64_t>(value));
  return " " + std::to_string(value);
}

namespace {

// The whole percent the progress bar shows.
int ProgressPercent(int64_t remaining, int64_t length) {
  double percent = 100.0 - (static_cast<double>(remaining) / static_cast<double>(length)) * 100.0;
  // Only a file that changed its size during the scan leaves this range (or
  // gives no number at all, when it shrank to nothing).
  if (!(percent >= 0.0)) percent = 0.0;
  if (percent > 100.0) percent = 100.0;
  return static_cast<int32_t>(std::nearbyint(percent));  // halves to even
}

std::string ProgressTextOf(int percent) {
  const int full = percent / 3;
  std::string text(static_cast<size_t>(full), kFullCell);
  if (full < kBarCells) text.append(static_cast<size_t>(kBarCells - full), kLightCell);
  text += FormatNumber(static_cast<int16_t>(percent));
  text += '%';
  return text;
}

}  // namespace

std::string ProgressText(int64_t remaining, int64_t length) {
  return ProgressTextOf(ProgressPercent(remaining, length));
}

std::string FullProgressText() {
  return std::string(kBarCells, kFullCell) + std::string(messages::kPercentFull);
}

ScanPassEnd ScanPass(ScanContext& ctx, const std::string& file_name) {
  NumberedFiles& files = ctx.files();
  HitList& hits = ctx.hits();

  // A first open for input proves that the file exists; the scan never
  // creates a file.
  if (!ctx.Attempt([&] { return files.OpenInput(kScannedFile, file_name); })) {
    files.CloseAll();
    return ScanPassEnd::kNoFile;
  }
  ctx.Attempt([&] { return files.Close(kScannedFile); });
  if (!ctx.Attempt([&] { return files.OpenRandomRead(kScannedFile, file_name); })) {
    files.CloseAll();
    return ScanPassEnd::kNoFile;
  }

  files.SetPieceWork(kScannedFile, SearchPiece);
  hits.counter = 1;
  hits.finds = 0;
  int64_t length = 0;
  ctx.Attempt([&] { return files.Length(kScannedFile, &length); });
  int64_t remaining = length;
  std::vector<uint8_t> block(kBlockSize);

  // The texts are made only when what they show changes: the count the
  // status line shows (-1: it shows something else) and the percent.
  int64_t shown_count = -1;
  int shown_percent = -1;
  bool stopped = false;
  int64_t block_index = 0;
  SignatureMask mask = 0;
  while (remaining > 0 && !(stopped = ctx.user().StopRequested())) {
    const int64_t block_length = std::min<int64_t>(remaining, kBlockSize);
    const int64_t block_base = files.BytesRead(kScannedFile);
    if (hits.finds != shown_count) {
      ctx.SetStatus(CountText(hits.finds));
      shown_count = hits.finds;
    }
    // The length (an fstat) and the check boxes are looked at once per
    // read-ahead piece, not per block: a file whose size changes during the
    // scan shows it in the percent within half a megabyte, and a block costs
    // no system call of its own.
    if (block_index++ % kBlocksPerPiece == 0) {
      ctx.Attempt([&] { return files.Length(kScannedFile, &length); });
      mask = ReadOptions(ctx.user());
    }
    if (const int percent = ProgressPercent(remaining, length); percent != shown_percent) {
      ctx.SetProgress(ProgressTextOf(percent));
      shown_percent = percent;
    }

    const auto size = static_cast<size_t>(block_length);
    std::span<const uint8_t> buffer;
    const std::vector<uint8_t>* note = nullptr;
    if (!ctx.Attempt([&] { return ReadBlock(files, length, size, block, &buffer, &note); })) {
      // The block is given up: it is searched as the blanks it starts as,
      // and the next block still starts where it would have.
      std::memset(block.data(), ' ', size);
      buffer = std::span<const uint8_t>(block.data(), size);
      note = nullptr;
      files.Seek(kScannedFile, block_base + block_length + 1);
    }

    const FoundPositions found = FindsOfBlock(note, block_base, size, buffer, mask);
    for (int s = 0; s < kSignatureCount; ++s) {
      if (found[s] == 0) continue;
      const Signature& sig = kSignatures[s];
      const int64_t start = block_base + found[s] - 1 - sig.id_offset;
      // Finds past the table are counted and shown but not recorded.
      if (hits.counter <= kMaxHits) {
        hits.entries[static_cast<size_t>(hits.counter)] = Hit{sig.type_code, start};
        ++hits.counter;
      }
      ++hits.finds;
      ctx.SetStatus(std::string(sig.message) + FormatNumber(start + sig.id_offset - 1));
      shown_count = -1;
    }
    remaining -= block_length;
  }

  files.SetPieceWork(kScannedFile, {});  // the extraction only copies
  // A stopped scan says so, where it stopped and what it found until then.
  ctx.SetStatus(stopped ? StoppedText(length - remaining, hits.finds) : CountText(hits.finds));
  if (!stopped) ctx.SetProgress(FullProgressText());
  if (hits.finds < 1) {
    if (!stopped) ctx.SetStatus(std::string(messages::kNoFinds));
    files.CloseAll();
    return ScanPassEnd::kNoHits;
  }
  return ScanPassEnd::kHits;
}

}  // namespace sonarex
