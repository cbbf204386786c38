// Writes the starting corpus of fuzz_module_check into the folder given as
// argument: a small module of every ID, alone, cut short and inside other
// bytes.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/ids.h"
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
  for (const cli::ModuleId& id : cli::ModuleIds()) {
    const std::vector<uint8_t> module = modgen::BuildCarrying(id.bytes, small);
    ok = seed(module) && ok;
    // MODs of other IDs differ in their channel count only.
    if (id.format == cli::Format::kMod && id.bytes != "M.K." && id.bytes != "FLT8") continue;
    std::vector<uint8_t> cut(module.begin(),
                             module.begin() + static_cast<long>(module.size() * 2 / 3));
    ok = seed(cut) && ok;
    std::vector<uint8_t> inside(333, 0x69);
    inside.insert(inside.end(), module.begin(), module.end());
    inside.insert(inside.end(), 50, 0xFE);
    ok = seed(inside) && ok;
  }
  ok = seed({'i', 'f', 'J', 'N', 'M', 'T', 'M', 0x10}) && ok;
  return ok ? 0 : 1;
}
