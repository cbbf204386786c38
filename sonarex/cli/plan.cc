#include "cli/plan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/cli_texts.h"
#include "cli/json_lines.h"

namespace sonarex::cli {

namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string> MemberOf(const Json& o) {
  const auto at = o.find("member");
  if (at == o.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace

std::string Plan::Key(std::string_view file, const std::optional<std::string>& member,
                      int64_t offset, std::string_view type) {
  std::string key(file);
  key += '\0';
  if (member) key += "m" + *member;
  key += '\0';
  key += std::to_string(offset);
  key += '\0';
  key += type;
  return key;
}

bool Plan::Load(const std::string& path, std::string* error) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    *error = texts::FailureText(errno, path);
    return false;
  }
  // The first copies by digest, to give each duplicate its first copy's hit.
  std::unordered_map<std::string, FindPlace> firsts;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  int64_t number = 0;
  bool ok = true;
  while (ok && (n = ::getline(&line, &capacity, f)) >= 0) {
    ++number;
    if (n <= 1) continue;
    const Json o = json::ReadLine(std::string_view(line, static_cast<size_t>(n)));
    if (o.is_discarded()) {
      *error = std::to_string(number) + ": " + std::string(texts::kNotAShardLine);
      ok = false;
      break;
    }
    if (o.contains("summary") || o.contains("message") || !o.contains("offset")) continue;
    const std::string status = json::StringAt(o, "status");
    if (status != texts::kOk && status != texts::kTruncated) continue;
    Entry entry;
    const std::string file = o["file"].get<std::string>();
    const std::optional<std::string> member = MemberOf(o);
    const int64_t offset = json::IntAt(o, "offset", 0);
    entry.hit = json::IntAt(o, "hit", 0);
    entry.sha256 = json::StringAt(o, "sha256");
    if (!entry.sha256.empty()) {
      const auto [at, added] =
          firsts.try_emplace(entry.sha256, FindPlace{file, member, offset, entry.hit});
      if (!added) entry.first = at->second;
    }
    entries_[Key(file, member, offset, json::StringAt(o, "type"))] = std::move(entry);
  }
  if (ok && std::ferror(f) != 0) {
    *error = texts::FailureText(errno, path);
    ok = false;
  }
  std::free(line);
  if (f != stdin) std::fclose(f);
  return ok;
}

const Plan::Entry* Plan::Find(const std::string& file, const std::optional<std::string>& member,
                              int64_t offset, std::string_view type) const {
  const auto at = entries_.find(Key(file, member, offset, type));
  return at == entries_.end() ? nullptr : &at->second;
}

}  // namespace sonarex::cli
