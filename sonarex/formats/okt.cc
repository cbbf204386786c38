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

constexpr Format kOkt = {"OKT", ".okt", "", {}, CheckModule};

}  // namespace

const Format& Okt() { return kOkt; }

}  // namespace sonarex::formats
