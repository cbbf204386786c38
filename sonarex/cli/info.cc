#include "cli/info.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "util/shared_library.h"

namespace sonarex::cli {

namespace {

// libopenmpt's C interface, opened for --info only: the library and its
// decoders take milliseconds to load, which every other run would pay.
#define SONAREX_OPENMPT_FUNCTIONS(X)     \
  X(openmpt_module_create_from_memory2)  \
  X(openmpt_module_destroy)              \
  X(openmpt_module_get_duration_seconds) \
  X(openmpt_module_get_num_channels)     \
  X(openmpt_module_get_metadata)         \
  X(openmpt_free_string)

static_assert(OPENMPT_API_VERSION_MAJOR == 0, "libopenmpt 0.x is libopenmpt.so.0");

struct OpenmptLibrary {
// decltype takes each pointer's type from the library's header, and the :: reaches the function
// behind the member of the same name.
#define SONAREX_POINTER(name) decltype(&::name) name = nullptr;
  SONAREX_OPENMPT_FUNCTIONS(SONAREX_POINTER)
#undef SONAREX_POINTER

  template <typename Resolve>
  void ForEach(Resolve resolve) {
#define SONAREX_RESOLVE(name) name = reinterpret_cast<decltype(name)>(resolve(#name));
    SONAREX_OPENMPT_FUNCTIONS(SONAREX_RESOLVE)
#undef SONAREX_RESOLVE
  }
};

const OpenmptLibrary* Library(std::string* error) {
  return util::LoadedTable<OpenmptLibrary>("libopenmpt.so.0", "SONAREX_LIBOPENMPT", error);
}

// The player's warnings are not shown.
void Silent(const char*, void*) {}

}  // namespace

bool InfoAvailable(std::string* error) { return Library(error) != nullptr; }

ModuleInfo LoadInfo(std::span<const uint8_t> bytes) {
  ModuleInfo info;
  const OpenmptLibrary* mpt = Library(nullptr);
  if (mpt == nullptr) return info;
  int error = OPENMPT_ERROR_OK;
  openmpt_module* module = mpt->openmpt_module_create_from_memory2(
      bytes.data(), bytes.size(), Silent, nullptr, nullptr, nullptr, &error, nullptr, nullptr);
  // A player out of memory has not found the module wanting: the scan of
  // the file fails as when its own memory runs out.
  if (module == nullptr && error == OPENMPT_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  if (module == nullptr) return info;
  info.duration_seconds = mpt->openmpt_module_get_duration_seconds(module);
  info.channels = mpt->openmpt_module_get_num_channels(module);
  if (const char* tracker = mpt->openmpt_module_get_metadata(module, "tracker")) {
    info.tracker = tracker;
    mpt->openmpt_free_string(tracker);
  }
  mpt->openmpt_module_destroy(module);
  info.loaded = true;
  return info;
}

std::string DurationText(double seconds) {
  // With 0.0 as first argument, max gives 0 for a negative or NaN duration; 204.6 rounds to 205
  // and prints as 3:25.
  const long long total = std::llround(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

}  // namespace sonarex::cli
