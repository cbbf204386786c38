// Writes the starting corpus of fuzz_merge into the folder given as
// argument: shards as --list --json writes them (finds, duplicates, a
// truncated find, messages, a file in --range parts, --info's keys).
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "cli/json_lines.h"

int main(int argc, char** argv) {
  using namespace sonarex::cli;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  int count = 0;
  bool ok = true;
  const auto seed = [&](const std::string& text) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(count++), std::ios::binary);
    out << text;
    ok = static_cast<bool>(out) && ok;
  };
  const std::optional<std::string> none, member = "inner/song.mod";
  const std::string sha(64, 'a');
  const FindPlace first{"a.dat", std::nullopt, 100, 1};
  const ModuleInfo info{true, 12.5, 4, "ProTracker"};
  const auto find = [&](std::string_view file, const std::optional<std::string>* m,
                        int64_t offset, std::string_view status, int64_t hit, bool dup,
                        bool with_info) {
    json::Find f;
    f.file = file;
    f.member = m;
    f.offset = offset;
    f.length = status == "rejected" ? -1 : 2000;
    f.type = "MOD";
    f.status = status;
    f.title = "Song \x1b[2J";
    f.reason = status == "rejected" ? "bad sample" : "";
    if (status != "rejected") f.sha256 = sha;
    f.duplicate_of = dup ? &first : nullptr;
    f.with_info = with_info;
    f.info = with_info ? &info : nullptr;
    f.hit = hit;
    return json::FindLine(f);
  };
  const auto summary = [&](std::string_view file, const std::optional<std::string>* m,
                           int64_t finds, const json::Range* range) {
    json::Summary s;
    s.file = file;
    s.member = m;
    s.size = 5000;
    s.finds = finds;
    s.modules = finds;
    s.range = range;
    return json::SummaryLine(s);
  };
  seed(find("a.dat", &none, 100, "ok", 1, false, false) + find("a.dat", &none, 3000, "ok", 2, true, false) +
       summary("a.dat", &none, 2, nullptr) +
       find("b.zip", &member, 0, "truncated", 1, false, true) + summary("b.zip", &member, 1, nullptr) +
       json::MessageLine("b.zip: damaged after member 1: x", json::MessageKind::kFailed, "b.zip",
                         nullptr));
  const json::Range head{0, 2500}, tail{2500, -1};
  seed(find("c.img", &none, 100, "ok", 1, false, false) + summary("c.img", &none, 1, &head) +
       find("c.img", &none, 3000, "rejected", 1, false, false) +
       json::MessageLine("c.img: skipped", json::MessageKind::kSkipped, "c.img", &tail) +
       summary("c.img", &none, 1, &tail));
  seed(json::MessageLine("x: libarchive cannot be loaded", json::MessageKind::kWarning, "x",
                         nullptr));
  return ok ? 0 : 1;
}
