#include "cli/json_lines.h"

#include <nlohmann/json.hpp>

namespace sonarex::cli::json {

namespace {

using Json = nlohmann::ordered_json;

Json OrNull(const std::optional<std::string>* value) {
  return value != nullptr && value->has_value() ? Json(**value) : Json(nullptr);
}

Json RangeObject(const Range& r) {
  Json o;
  o["start"] = r.start;
  o["end"] = r.end >= 0 ? Json(r.end) : Json(nullptr);
  return o;
}

// The most a read line's values may nest: the lines written hold objects
// two deep ("range", "duplicate_of"). Deeper ones are turned down before
// they are parsed, as the parsed value is written and compared by
// recursion.
constexpr int kMostNesting = 8;

bool NestsWithin(std::string_view line, int most) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > most) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// Counts and places: whole numbers from 0 to 2^62 (what --range takes), so
// that sums of a few never overflow. The parser keeps every whole number
// from 0 up as unsigned.
bool IsCount(const Json& v) { return v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t{1} << 62; }

bool IsCountOrNull(const Json& v) { return v.is_null() || IsCount(v); }
bool IsStringOrNull(const Json& v) { return v.is_null() || v.is_string(); }

// Whether `key` of the object `o`, where present, passes `test`.
template <typename Test>
bool KeyIs(const Json& o, const char* key, const Test& test) {
  const auto at = o.find(key);
  return at == o.end() || test(*at);
}

bool IsPlace(const Json& v) {
  return v.is_object() && KeyIs(v, "file", [](const Json& f) { return f.is_string(); }) &&
         KeyIs(v, "member", IsStringOrNull) && KeyIs(v, "offset", IsCount);
}

bool IsRange(const Json& v) {
  return v.is_object() && KeyIs(v, "start", IsCount) && KeyIs(v, "end", IsCountOrNull);
}

}  // namespace

Json ReadLine(std::string_view line) {
  const Json discarded(nlohmann::json::value_t::discarded);
  if (!NestsWithin(line, kMostNesting)) return discarded;
  Json o = Json::parse(line, nullptr, false);
  if (!o.is_object()) return discarded;
  const auto file = o.find("file");
  if (file == o.end() || !file->is_string()) return discarded;
  for (const char* key : {"member", "type", "status", "title", "reason", "sha256", "tracker",
                          "message", "kind"}) {
    if (!KeyIs(o, key, IsStringOrNull)) return discarded;
  }
  for (const char* key : {"offset", "length", "hit", "size", "finds", "modules", "truncated",
                          "rejected", "chance_matches", "duplicates", "not_loaded", "channels"}) {
    if (!KeyIs(o, key, IsCountOrNull)) return discarded;
  }
  if (!KeyIs(o, "range", IsRange) ||
      !KeyIs(o, "duplicate_of", [](const Json& v) { return v.is_null() || IsPlace(v); }) ||
      !KeyIs(o, "summary", [](const Json& v) { return v.is_boolean(); }) ||
      !KeyIs(o, "duration_seconds", [](const Json& v) { return v.is_null() || v.is_number(); })) {
    return discarded;
  }
  return o;
}

std::string StringAt(const Json& o, const char* key) {
  const auto at = o.find(key);
  return at != o.end() && at->is_string() ? at->get<std::string>() : std::string();
}

int64_t IntAt(const Json& o, const char* key, int64_t otherwise) {
  const auto at = o.find(key);
  return at != o.end() && at->is_number_integer() ? at->get<int64_t>() : otherwise;
}

// Names need not be UTF-8: bytes that are not become U+FFFD.
std::string Line(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string FindLine(const Find& f) {
  Json o;
  o["file"] = f.file;
  o["member"] = OrNull(f.member);
  o["offset"] = f.offset;
  o["length"] = f.length >= 0 ? Json(f.length) : Json(nullptr);
  o["type"] = f.type;
  o["status"] = f.status;
  o["title"] = f.title;
  o["reason"] = f.status == "rejected" ? Json(f.reason) : Json(nullptr);
  o["sha256"] = f.sha256 ? Json(*f.sha256) : Json(nullptr);
  if (f.duplicate_of != nullptr) {
    Json d;
    d["file"] = f.duplicate_of->file;
    d["member"] = OrNull(&f.duplicate_of->member);
    d["offset"] = f.duplicate_of->offset;
    o["duplicate_of"] = d;
  } else {
    o["duplicate_of"] = nullptr;
  }
  if (f.with_info) {
    const bool loaded = f.info != nullptr && f.info->loaded;
    o["duration_seconds"] = loaded ? Json(f.info->duration_seconds) : Json(nullptr);
    o["channels"] = loaded ? Json(f.info->channels) : Json(nullptr);
    o["tracker"] = loaded ? Json(f.info->tracker) : Json(nullptr);
  }
  o["hit"] = f.hit > 0 ? Json(f.hit) : Json(nullptr);
  return Line(o);
}

std::string SummaryLine(const Summary& s) {
  Json o;
  o["summary"] = true;
  o["file"] = s.file;
  o["member"] = OrNull(s.member);
  o["size"] = s.size;
  o["finds"] = s.finds;
  o["modules"] = s.modules;
  o["truncated"] = s.truncated;
  o["rejected"] = s.rejected;
  o["chance_matches"] = s.chance;
  o["duplicates"] = s.duplicates;
  if (s.with_info) o["not_loaded"] = s.not_loaded;
  if (s.range != nullptr) o["range"] = RangeObject(*s.range);
  return Line(o);
}

std::string_view KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kFailed:
      return "failed";
    case MessageKind::kSkipped:
      return "skipped";
    case MessageKind::kWarning:
      return "warning";
    case MessageKind::kNote:
      break;
  }
  return "note";
}

std::string MessageLine(std::string_view text, MessageKind kind, std::string_view file,
                        const Range* range) {
  Json o;
  o["message"] = text;
  o["kind"] = KindName(kind);
  o["file"] = file;
  if (range != nullptr) o["range"] = RangeObject(*range);
  return Line(o);
}

}  // namespace sonarex::cli::json
