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

}  // namespace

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
