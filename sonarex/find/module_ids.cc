#include "find/module_ids.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "formats/registry.h"

namespace sonarex {

namespace {

struct Tables {
  std::vector<ModuleId> ids;
  std::vector<std::string_view> options;
};

const Tables& TheTables() {
  static const Tables tables = [] {
    Tables t;
    // The IDs, then the formats found by their fields: the finder's probes
    // follow its IDs.
    for (const bool by_fields : {false, true}) {
      for (const formats::Format* format : formats::Registry()) {
        for (const formats::Id& id : format->ids) {
          if (id.bytes.empty() != by_fields) continue;
          auto at = std::find(t.options.begin(), t.options.end(), id.option);
          if (at == t.options.end()) at = t.options.insert(at, id.option);
          t.ids.push_back(
              {id.bytes, id.offset, format, &id, static_cast<int>(at - t.options.begin())});
        }
      }
    }
    return t;
  }();
  return tables;
}

}  // namespace

std::span<const ModuleId> ModuleIds() { return TheTables().ids; }

std::vector<std::string> ModuleIdStrings() {
  std::vector<std::string> ids;
  for (const ModuleId& id : ModuleIds()) {
    if (!id.bytes.empty()) ids.emplace_back(id.bytes);
  }
  return ids;
}

std::vector<find::Probe> ModuleIdProbes() {
  std::vector<find::Probe> probes;
  for (const ModuleId& id : ModuleIds()) {
    if (id.bytes.empty()) probes.push_back(FieldProbe(*id.id));
  }
  return probes;
}

const find::Finder& ModuleIdFinder() {
  static const find::Finder finder(ModuleIdStrings(), ModuleIdProbes(),
                                   RegistryLayout != nullptr ? RegistryLayout() : nullptr);
  return finder;
}

find::Probe FieldProbe(const formats::Id& id) {
  find::Probe probe;
  for (const formats::FieldRange& f : id.fields) probe.ranges.push_back({f.at, f.low, f.high, f.mask});
  return probe;
}

int64_t MaxIdOffset() {
  static const int64_t offset = [] {
    int64_t most = 0;
    for (const ModuleId& id : ModuleIds()) most = std::max<int64_t>(most, id.offset);
    return most;
  }();
  return offset;
}

void SortFinds(std::span<find::IdHit> hits) {
  // In place: a hit is taken out before it is written over.
  FindOrder order;
  size_t put = 0;
  const auto take = [&](const find::IdHit& hit) { hits[put++] = hit; };
  for (const find::IdHit hit : hits) order.Add(hit, take);
  order.ReleaseAll(take);
}

std::span<const std::string_view> OptionNames() { return TheTables().options; }

OptionSet DefaultOptions() {
  static const OptionSet options = [] {
    OptionSet on = kAllOptions;
    for (const ModuleId& id : ModuleIds()) {
      if (id.id->asked_for) on &= ~(OptionSet{1} << id.option);
    }
    return on;
  }();
  return options;
}

IdMask IdsForOptions(OptionSet options) {
  const auto ids = ModuleIds();
  IdMask mask = 0;
  for (size_t i = 0; i < ids.size() && i < sizeof(IdMask) * 8; ++i) {
    if ((options >> ids[i].option & 1u) != 0) mask |= IdMask{1} << i;
  }
  return mask;
}

bool ParseOptions(std::string_view text, OptionSet* options, std::string* bad) {
  const auto names = OptionNames();
  OptionSet result = 0;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    const std::string_view name =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool known = false;
    if (lower == "all") {
      result = kAllOptions;
      known = true;
    }
    for (size_t j = 0; j < names.size() && !known; ++j) {
      if (lower == names[j]) {
        result |= OptionSet{1} << j;
        known = true;
      }
    }
    if (!known) {
      *bad = std::string(name);
      return false;
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  *options = result;
  return true;
}

std::string ShortIdFormats() {
  std::vector<std::string_view> types;
  for (const ModuleId& id : ModuleIds()) {
    if (HasShortId(id) && !OnlyModulesAreFinds(id) &&
        std::find(types.begin(), types.end(), id.format->type) == types.end()) {
      types.push_back(id.format->type);
    }
  }
  std::string text;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) text += i + 1 == types.size() ? " and " : ", ";
    text += types[i];
  }
  return text;
}

bool MayBeModule(const find::IdHit& hit, std::span<const uint8_t> here, int64_t size,
                 const formats::ReadAtFn& read) {
  const ModuleId& id = ModuleIds()[static_cast<size_t>(hit.id)];
  if (!HasShortId(id)) return true;
  if (id.offset == 0 && id.format->plausible != nullptr && !id.format->plausible(*id.id, here)) {
    return false;
  }
  bool failed = false;
  const int64_t end = hit.position + static_cast<int64_t>(id.bytes.size());
  const formats::Check check =
      id.format->check(*id.id, hit.position - id.offset, std::max(size, end),
                       [&](int64_t offset, std::span<uint8_t> out) {
                         if (read(offset, out)) return true;
                         failed = true;
                         return false;
                       });
  return check.valid || failed;
}

}  // namespace sonarex
