// Writes the starting corpus of fuzz_module_check into the folder given as
// argument: a small module of every ID, alone, cut short and inside other
// bytes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "find/module_ids.h"
#include "modgen/modgen.h"

int main(int argc, char** argv) {
  using namespace sonarex;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  int count = 0;
  const auto seed = [&](const std::vector<uint8_t>& bytes) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(count++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  };
  const modgen::ModuleOptions small{"seed song", 1, 2, 64};
  bool ok = true;
  std::set<std::pair<const formats::Format*, int>> kinds;
  std::vector<uint8_t> short_ids;
  for (const ModuleId& id : ModuleIds()) {
    if (HasShortId(id)) short_ids.insert(short_ids.end(), id.bytes.begin(), id.bytes.end());
    const std::vector<uint8_t> module = modgen::BuildCarrying(id.bytes, small);
    if (module.empty()) continue;  // no builder writes this ID
    ok = seed(module) && ok;
    // Further IDs of a format and variant (a MOD's channel count) add nothing
    // to the cut and embedded forms.
    if (!kinds.emplace(id.format, id.id->variant).second) continue;
    std::vector<uint8_t> cut(module.begin(),
                             module.begin() + static_cast<long>(module.size() * 2 / 3));
    ok = seed(cut) && ok;
    std::vector<uint8_t> inside(333 + module.size() + 50, 0xFE);
    std::fill_n(inside.begin(), 333, uint8_t{0x69});
    std::copy(module.begin(), module.end(), inside.begin() + 333);
    ok = seed(inside) && ok;
  }
  short_ids.push_back(0x10);
  ok = seed(short_ids) && ok;
  return ok ? 0 : 1;
}
