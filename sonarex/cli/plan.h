#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli/duplicates.h"

namespace sonarex::cli {

// The modules of a merged list (`--merge` output, or one --list --json run)
// that --extract --plan writes: each module's first copy, by its place.
class Plan {
 public:
  struct Entry {
    int64_t hit = 0;     // its hit number in its file
    std::string sha256;  // empty: not hashed (a later truncated find)
    std::optional<FindPlace> first;  // a duplicate: the first copy
  };

  // Reads the plan; false with the reason (a failure text, or the line that
  // is not a list's) in *error.
  bool Load(const std::string& path, std::string* error);

  // The valid find of `type` at `offset` of `file` (and `member`), or null
  // when the plan does not list it.
  const Entry* Find(const std::string& file, const std::optional<std::string>& member,
                    int64_t offset, std::string_view type) const;

 private:
  static std::string Key(std::string_view file, const std::optional<std::string>& member,
                         int64_t offset, std::string_view type);
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace sonarex::cli
