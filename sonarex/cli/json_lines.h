#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/duplicates.h"
#include "cli/info.h"

// The JSON Lines of `--list --json`: one object per find, one summary
// object per scanned file and one per message the run writes on standard
// error, each on one line, keys always in the same order.
namespace sonarex::cli::json {

// The bytes of a file a --range run scanned: [start, end), end -1 for the
// end of the file.
struct Range {
  int64_t start = 0;
  int64_t end = -1;
};

struct Find {
  std::string_view file;
  const std::optional<std::string>* member = nullptr;
  int64_t offset = 0;
  int64_t length = -1;  // -1: none
  std::string_view type;
  std::string_view status;  // "ok", "truncated", "rejected"
  std::string_view title;   // UTF-8
  std::string_view reason;  // of a rejected find
  std::optional<std::string> sha256;
  const FindPlace* duplicate_of = nullptr;
  bool with_info = false;            // --info: the player's keys are written
  const ModuleInfo* info = nullptr;  // null: not loaded (a rejected find)
  int64_t hit = 0;                   // its hit number in the file; 0: none
};
std::string FindLine(const Find& find);

struct Summary {
  std::string_view file;
  const std::optional<std::string>* member = nullptr;
  int64_t size = 0;
  int64_t finds = 0;
  int64_t modules = 0;
  int64_t truncated = 0;
  int64_t rejected = 0;
  int64_t chance = 0;
  int64_t duplicates = 0;
  bool with_info = false;
  int64_t not_loaded = 0;
  const Range* range = nullptr;  // --range: the part of the file scanned
};
std::string SummaryLine(const Summary& summary);

// What a message on standard error stands for in the run's counts.
enum class MessageKind { kFailed, kSkipped, kWarning, kNote };
// `text` follows "sonarex: " on standard error; `file` is the file on the
// command line or in a folder that it is about.
std::string MessageLine(std::string_view text, MessageKind kind, std::string_view file,
                        const Range* range);
std::string_view KindName(MessageKind kind);

// An object as a line of its own, as every line above is written.
std::string Line(const nlohmann::ordered_json& object);

// A line of such a run read back (--merge, --plan, from files written by
// others): the object, or a discarded value when the line is not one of
// the lines above: no JSON object with a "file", nested deeper than they
// are, or a key of theirs that holds another kind of value (a count that
// is no whole number from 0 to 2^62, a name that is no string).
nlohmann::ordered_json ReadLine(std::string_view line);
// The string or whole number at `key` of such a line; "" or `otherwise`
// where it holds none (null, or no such key).
std::string StringAt(const nlohmann::ordered_json& o, const char* key);
int64_t IntAt(const nlohmann::ordered_json& o, const char* key, int64_t otherwise);

}  // namespace sonarex::cli::json
