// Feeds arbitrary bytes, as the JSON Lines of shards written elsewhere,
// through --merge (the input as one shard, and cut in two at its middle
// line) and through --plan's reading of a merged list. Neither may crash,
// every line merged out is one JSON object, and what goes to standard error
// holds no control character but its line ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/merge.h"
#include "cli/plan.h"

namespace {

void Merge(const std::vector<std::vector<std::string_view>>& shards) {
  using sonarex::cli::ShardMerge;
  std::string out, err;
  {
    ShardMerge merge([&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; });
    for (size_t s = 0; s < shards.size(); ++s) {
      int64_t number = 0;
      for (std::string_view line : shards[s]) merge.Take(line, "shard", ++number);
    }
    merge.Finish();
  }
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) std::abort();  // every line ends
    const auto o = nlohmann::json::parse(out.substr(at, end - at), nullptr, false);
    if (!o.is_object()) std::abort();
    at = end + 1;
  }
  for (const char c : err) {
    const auto b = static_cast<uint8_t>(c);
    if (c != '\n' && (b < 0x20 || b == 0x7F)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  Merge({lines});
  const auto half = static_cast<std::ptrdiff_t>(lines.size() / 2);
  Merge({{lines.begin(), lines.begin() + half}, {lines.begin() + half, lines.end()}});

  static const int fd = ::memfd_create("plan", 0);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  sonarex::cli::Plan plan;
  std::string error;
  if (!plan.Load("/proc/self/fd/" + std::to_string(fd), &error) && error.empty()) std::abort();
  return 0;
}
