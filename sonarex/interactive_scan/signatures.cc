#include "interactive_scan/signatures.h"

#include <vector>

#include "interactive_scan/messages.h"

namespace sonarex {

namespace {

// The longest ID the status text quotes: "BMOD2STM" with a ten-digit offset
// fills the 36 cells of the status line.
constexpr size_t kLongestQuoted = 8;

}  // namespace

std::span<const std::string> ScanCheckBoxes() {
  static const std::vector<std::string> boxes = [] {
    std::vector<std::string> names;
    for (std::string_view option : OptionNames()) {
      std::string name = "chk";
      for (char c : option) name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      names.push_back(std::move(name));
    }
    return names;
  }();
  return boxes;
}

IdMask CheckedIds(ScanUser& user) {
  const auto boxes = ScanCheckBoxes();
  OptionSet options = 0;
  for (size_t j = 0; j < boxes.size(); ++j) {
    if (user.OptionValue(boxes[j]) == 1) options |= OptionSet{1} << j;
  }
  return IdsForOptions(options);
}

std::string FoundText(const ModuleId& id) {
  std::string text(id.format->type);
  if (id.bytes.empty()) return text + std::string(messages::kFoundByFields);
  text += messages::kFoundById;
  if (id.bytes.size() <= kLongestQuoted) {
    text += '"';
    text += id.bytes;
    text += "\" ";
  }
  text += messages::kFoundAt;
  return text;
}

}  // namespace sonarex
