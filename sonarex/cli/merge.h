#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonarex::cli {

// Merges the JSON Lines of `--list --json` runs (shards: runs over parts of
// one list of inputs, or over --range parts of a file) into the lines of one
// run over all of them, given in the order the one run would have scanned
// them: the finds as they come, each module's duplicate_of the first copy in
// that order, the first truncated find of each file alone hashed, the hit
// numbers of a file's later parts counted on from its earlier ones, and the
// summaries of a file split by ranges combined into one. Standard error gets
// what the one run writes there: the messages the shards recorded (a file
// that failed in one part is not scanned on in its later parts, and a
// warning is given once) and the run's closing line.
class ShardMerge {
 public:
  using Sink = std::function<void(std::string_view)>;
  // `out` gets the merged lines, `err` the lines for standard error (each
  // ending in a newline), filtered for a terminal of an 8-bit character
  // set when `eight_bit`.
  ShardMerge(Sink out, Sink err, bool eight_bit = false);
  ~ShardMerge();
  ShardMerge(const ShardMerge&) = delete;
  ShardMerge& operator=(const ShardMerge&) = delete;

  // The next line of a shard, without its newline; `shard` names the shard
  // in errors.
  void Take(std::string_view line, std::string_view shard, int64_t line_number);
  // After the last line: the run's closing line; the exit status of the one
  // run (1 when something failed or the shards do not fit together).
  int Finish();

 private:
  class State;
  std::unique_ptr<State> state_;
};

// Merges the shards named (one or more files, "-" for standard input) onto
// standard output and standard error; the exit status.
int MergeShardFiles(const std::vector<std::string>& shards);

}  // namespace sonarex::cli
