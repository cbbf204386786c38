#include "scan/extraction.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "scan/length_rules.h"
#include "scan/messages.h"
#include "scan/signatures.h"

namespace sonarex {

TitleField TitleFieldFor(std::string_view type_code) {
  for (const formats::Format* format : signatures::kFormats) {
    if (format->type != type_code) continue;
    // The interactive command reads a FAR's title as it reads an S3M's: the
    // first 28 bytes of the module, which begin with the FAR ID.
    if (format == &formats::far::kFormat) {
      return {formats::s3m::kFormat.title_at, formats::s3m::kFormat.title_length};
    }
    return {format->title_at, format->title_length};
  }
  return {formats::mod::kFormat.title_at, formats::mod::kFormat.title_length};
}

std::string TrimTitle(std::string_view raw, int hit_number) {
  const auto first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::to_string(hit_number);
  const auto last = raw.find_last_not_of(' ');
  return std::string(raw.substr(first, last - first + 1));
}

std::string ExtractPrompt(std::string_view type_code, int hit_number, std::string_view title) {
  std::string prompt(messages::kPromptStart);
  prompt += type_code;
  prompt += " #" + std::to_string(hit_number) + " (";
  prompt += title;
  prompt += messages::kPromptEnd;
  return prompt;
}

std::string OutputName(std::string_view answer) {
  std::string name(answer);
  if (name.find('.') == std::string::npos) name += messages::kDefaultExtension;
  return name;
}

namespace {

// Copies `length` bytes from the scanned file, starting at 0-based `start`,
// to the open output file. False when the user gave up a failed step. Each
// step copies a large piece, which a failure repeats from its start.
bool CopyModule(ScanContext& ctx, int64_t start, int64_t length) {
  NumberedFiles& files = ctx.files();
  if (!ctx.Attempt([&] { return files.Seek(kScannedFile, start + 1); })) return false;
  constexpr int64_t kStep = int64_t{64} << 20;
  for (int64_t remaining = length; remaining > 0;) {
    const int64_t size = std::min(remaining, kStep);
    if (!ctx.Attempt([&] { return files.Copy(kOutputFile, kScannedFile, size); })) return false;
    remaining -= size;
  }
  return true;
}

void ExtractHit(ScanContext& ctx, int n) {
  NumberedFiles& files = ctx.files();
  const Hit hit = ctx.hits().entries[static_cast<size_t>(n)];
  int64_t length = 0;
  if (hit.type_code == "669") {
    length = Get669Length(ctx, hit.start, n);
    if (length == 0) return;
  }

  const TitleField field = TitleFieldFor(hit.type_code);
  std::vector<uint8_t> raw(static_cast<size_t>(field.length));
  if (!ctx.Attempt([&] { return files.ReadAt(kScannedFile, hit.start + field.offset + 1, raw); })) {
    raw.clear();
  }
  const std::string title =
      TrimTitle(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), n);

  std::string title_bar(messages::kExtractTitle);
  title_bar += hit.type_code;
  const std::string answer = ctx.user().InputBox(ExtractPrompt(hit.type_code, n, title), title_bar);
  if (answer.empty()) return;
  const std::string name = OutputName(answer);

  ctx.SetStatus(std::string(messages::kExtracting) + std::to_string(n) +
                std::string(messages::kExtractingEnd));
  ctx.user().Flush();  // a large module copies for a while
  // After Ignore on a failed creation, or on any failed step of the copy,
  // the hit is given up: there is no output to go on with.
  if (!ctx.Attempt([&] { return files.OpenOutput(kOutputFile, name); })) return;
  if (length == 0) {
    int64_t size = 0;
    if (!ctx.Attempt([&] { return files.Length(kScannedFile, &size); })) {
      files.Close(kOutputFile);
      return;
    }
    length = EndOfFileLength(size, hit.start);
  }
  if (!CopyModule(ctx, hit.start, length)) {
    files.Close(kOutputFile);
    return;
  }
  ctx.SetStatus(std::string(messages::kDone));
  ctx.Attempt([&] { return files.Close(kOutputFile); });
}

}  // namespace

void ExtractHits(ScanContext& ctx) {
  const int count = ctx.hits().HitCount();
  if (ctx.hits().finds > count) {
    ctx.user().MessageBox(messages::kTooManyFinds, kTypeOk, messages::kTooManyFindsTitle);
  }
  for (int n = 1; n <= count; ++n) ExtractHit(ctx, n);
  ctx.files().CloseAll();
}

}  // namespace sonarex
