#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/duplicates.h"
#include "cli/info.h"

// The JSON Lines of `--list --json`: one object per find and one summary
// object per scanned file, each on one line, keys always in the same order.
namespace sonarex::cli::json {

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
};
std::string SummaryLine(const Summary& summary);

}  // namespace sonarex::cli::json
