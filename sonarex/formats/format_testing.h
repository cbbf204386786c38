#pragma once

// Helpers shared by the format tests.

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "formats/format.h"

#ifdef SONAREX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace sonarex::formats::testing {

// The check of `format`'s ID number `id_index` on a module whose first byte
// is at `start` of the in-memory file `file`.
inline Check CheckInMemory(const Format& format, size_t id_index, std::span<const uint8_t> file,
                           int64_t start) {
  const ReadAtFn read = [file](int64_t offset, std::span<uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) {
      const int64_t at = offset + static_cast<int64_t>(i);
      out[i] =
          at >= 0 && at < static_cast<int64_t>(file.size()) ? file[static_cast<size_t>(at)] : 0;
    }
    return true;
  };
  return format.check(format.ids[id_index], start, static_cast<int64_t>(file.size()), read);
}

// What a module player makes of some bytes.
struct PlayerView {
  bool available = false;  // a player is built in
  bool loaded = false;
  std::string type;  // the player's short type name ("xm", "it", ...)
  std::string title;
  double duration = 0;
};

inline PlayerView LoadInPlayer(std::span<const uint8_t> bytes) {
  PlayerView view;
#ifdef SONAREX_HAVE_OPENMPT
  view.available = true;
  openmpt_module* mod = openmpt_module_create_from_memory2(
      bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (mod == nullptr) return view;
  view.loaded = true;
  auto meta = [mod](const char* key) {
    const char* value = openmpt_module_get_metadata(mod, key);
    std::string text = value != nullptr ? value : "";
    openmpt_free_string(value);
    return text;
  };
  view.type = meta("type");
  view.title = meta("title");
  view.duration = openmpt_module_get_duration_seconds(mod);
  openmpt_module_destroy(mod);
#else
  (void)bytes;
#endif
  return view;
}

}  // namespace sonarex::formats::testing
