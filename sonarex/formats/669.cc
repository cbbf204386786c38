#include "formats/module_view.h"
#include "formats/registry.h"

namespace sonarex::formats {

namespace {

// Not described yet: no IDs, so nothing is searched.
Check CheckModule(const Id&, int64_t, int64_t, const ReadAtFn&) {
  Check out;
  out.reason = "format not described";
  return out;
}

constexpr Format kComposer669 = {"669", ".669", "", {}, CheckModule};

}  // namespace

const Format& Composer669() { return kComposer669; }

}  // namespace sonarex::formats
