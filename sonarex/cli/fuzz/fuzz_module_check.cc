// Feeds arbitrary bytes, as a scanned file, through the header check of
// every ID at a few starts: where the ID first occurs, the file's first byte,
// its middle, just before its end and before the file. A check must never
// crash, and a valid one must have a length and say truncated exactly when
// the module runs past the end of the file; and a cheap pre-test that turns
// the start down must not come before a check that accepts it. A whole
// packed module the check accepts depacks to a MOD of its exact length, or
// is turned down with a reason.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include <string>
#include <vector>

#include "find/module_ids.h"
#include "formats/format.h"
#include "formats/mod.h"
#include "formats/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sonarex;
  using sonarex::formats::Check;
  using sonarex::formats::ReadAtFn;
  const auto file_size = static_cast<int64_t>(size);
  const ReadAtFn read = [&](int64_t offset, std::span<uint8_t> out) {
    if (offset < 0) std::abort();  // the checks never read before the file
    for (size_t i = 0; i < out.size(); ++i) {
      const uint64_t at = static_cast<uint64_t>(offset) + i;
      out[i] = at < size ? data[at] : 0;
    }
    return true;
  };
  for (const ModuleId& id : ModuleIds()) {
    int64_t found = -1;
    if (const void* p =
            size > 0 ? ::memmem(data, size, id.bytes.data(), id.bytes.size()) : nullptr) {
      found = static_cast<const uint8_t*>(p) - data;
    }
    const int64_t starts[] = {found - id.offset, 0, file_size / 2, file_size - 100, -7};
    for (int64_t start : starts) {
      const Check check = id.format->check(*id.id, start, file_size, read);
      if (check.valid != check.reason.empty()) std::abort();
      if (check.valid &&
          (check.length <= 0 || check.truncated != (start + check.length > file_size))) {
        std::abort();
      }
      if (!check.valid && check.length != -1) std::abort();
      if (check.valid && !check.truncated && start >= 0 && id.format->depack != nullptr) {
        std::vector<uint8_t> mod;
        std::string reason;
        const auto module = std::span(data + start, static_cast<size_t>(check.length));
        if (id.format->depack(module, &mod, &reason)) {
          if (mod.size() < 1084) std::abort();
          const formats::Id* mod_id =
              formats::mod::FindId(std::string_view(reinterpret_cast<const char*>(&mod[1080]), 4));
          if (mod_id == nullptr) std::abort();
          const Check as_mod = formats::Mod().check(
              *mod_id, 0, static_cast<int64_t>(mod.size()),
              [&](int64_t offset, std::span<uint8_t> out) {
                for (size_t i = 0; i < out.size(); ++i) {
                  const uint64_t at = static_cast<uint64_t>(offset) + i;
                  out[i] = at < mod.size() ? mod[at] : 0;
                }
                return true;
              });
          if (!as_mod.valid || as_mod.length != static_cast<int64_t>(mod.size())) std::abort();
        } else if (reason.empty()) {
          std::abort();
        }
      }
      if (check.valid && id.format->plausible != nullptr && start < file_size) {
        const auto head = std::span(data + start, size - static_cast<size_t>(start));
        for (size_t n : {size_t{0}, size_t{40}, size_t{200}, head.size()}) {
          if (!id.format->plausible(*id.id, head.first(std::min(n, head.size())))) std::abort();
        }
      }
    }
  }
  return 0;
}
