#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "formats/669.h"
#include "formats/far.h"
#include "formats/format.h"
#include "formats/mod.h"
#include "formats/mtm.h"
#include "formats/s3m.h"
#include "formats/stm.h"

namespace sonarex {

// One identification string that a module format carries in its header.
struct Signature {
  std::string_view id;         // bytes searched for, compared exactly
  std::string_view option;     // Scan Setup check box that enables it
  std::string_view type_code;  // format of a hit
  int id_offset;               // place of the ID inside its module
  std::string_view message;    // status text shown for a find, before the number
};

inline constexpr int kSignatureCount = 12;

// The nine check boxes of the Scan Setup dialog, in table order: "chk" and
// the scan option of the format registry in capitals.
inline constexpr std::array<std::string_view, 9> kScanOptions = {
    "chkMOD4", "chkMOD6", "chkMOD8", "chkSTM", "chkS3M", "chk669T", "chk669UT", "chkMTM", "chkFAR"};

namespace signatures {

// The formats of the interactive scan, in registry order: their IDs with a
// place in the signature table (formats::Id::scan_slot) are the signatures.
inline constexpr const formats::Format* kFormats[] = {
    &formats::mod::kFormat,         &formats::stm::kFormat, &formats::s3m::kFormat,
    &formats::composer669::kFormat, &formats::mtm::kFormat, &formats::far::kFormat};

struct Slot {
  const formats::Format* format = nullptr;
  const formats::Id* id = nullptr;
};

constexpr Slot SlotOf(int slot) {
  for (const formats::Format* format : kFormats) {
    for (const formats::Id& id : format->ids) {
      if (id.scan_slot == slot) return {format, &id};
    }
  }
  throw "no ID in this place of the signature table";
}

// The scan options of those IDs in registry order, each once.
constexpr std::array<std::string_view, kScanOptions.size()> RegistryOptions() {
  std::array<std::string_view, kScanOptions.size()> options{};
  size_t n = 0;
  for (const formats::Format* format : kFormats) {
    for (const formats::Id& id : format->ids) {
      bool known = false;
      for (size_t j = 0; j < n; ++j) known = known || options[j] == id.option;
      if (known) continue;
      if (n == options.size()) throw "more scan options than check boxes";
      options[n++] = id.option;
    }
  }
  if (n != options.size()) throw "fewer scan options than check boxes";
  return options;
}

constexpr bool IsCheckBoxOf(std::string_view box, std::string_view option) {
  if (box.size() != 3 + option.size() || box.substr(0, 3) != "chk") return false;
  for (size_t i = 0; i < option.size(); ++i) {
    const char c = option[i];
    if (box[3 + i] != (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)) return false;
  }
  return true;
}

constexpr bool CheckBoxesMatchOptions() {
  const auto options = RegistryOptions();
  for (size_t j = 0; j < options.size(); ++j) {
    if (!IsCheckBoxOf(kScanOptions[j], options[j])) return false;
  }
  return true;
}
static_assert(CheckBoxesMatchOptions());

constexpr std::string_view CheckBoxOf(const formats::Id& id) {
  const auto options = RegistryOptions();
  for (size_t j = 0; j < options.size(); ++j) {
    if (options[j] == id.option) return kScanOptions[j];
  }
  throw "no check box for the ID's scan option";
}

// The status text names a find's format before "ID": its type code, except
// that the program has always said "MOD ID" for STM and S3M finds and
// "MTM ID" for FAR finds.
constexpr std::string_view MessageFormat(const formats::Format* format) {
  const std::string_view type = format->type;
  if (type == formats::stm::kFormat.type || type == formats::s3m::kFormat.type) {
    return formats::mod::kFormat.type;
  }
  if (type == formats::far::kFormat.type) return formats::mtm::kFormat.type;
  return type;
}

// A status text: `FMT ID "bytes" found at`.
struct MessageText {
  std::array<char, 32> chars{};
  size_t size = 0;
  constexpr std::string_view view() const { return {chars.data(), size}; }
};

constexpr MessageText MessageOf(int slot) {
  const Slot s = SlotOf(slot);
  MessageText text;
  for (std::string_view part : {MessageFormat(s.format), std::string_view(" ID \""), s.id->bytes,
                                std::string_view("\" found at")}) {
    for (char c : part) text.chars.at(text.size++) = c;
  }
  return text;
}

constexpr std::array<MessageText, kSignatureCount> MakeMessages() {
  std::array<MessageText, kSignatureCount> texts{};
  for (int i = 0; i < kSignatureCount; ++i) texts[static_cast<size_t>(i)] = MessageOf(i);
  return texts;
}
inline constexpr auto kMessages = MakeMessages();

constexpr std::array<Signature, kSignatureCount> MakeSignatures() {
  std::array<Signature, kSignatureCount> table{};
  for (int i = 0; i < kSignatureCount; ++i) {
    const Slot s = SlotOf(i);
    table[static_cast<size_t>(i)] = {s.id->bytes, CheckBoxOf(*s.id), s.format->type, s.id->offset,
                                     kMessages[static_cast<size_t>(i)].view()};
  }
  return table;
}

}  // namespace signatures

// The signatures in the order in which they are searched and recorded.
inline constexpr std::array<Signature, kSignatureCount> kSignatures = signatures::MakeSignatures();

// Bit i set: signature i (0-based table index) is searched.
using SignatureMask = uint16_t;
inline constexpr SignatureMask kAllSignatures = (1u << kSignatureCount) - 1;

// The signatures enabled by the options whose bits are set in `options`
// (bit j for kScanOptions[j]).
SignatureMask SignaturesForOptions(unsigned options);

}  // namespace sonarex
