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

constexpr Format kXm = {"XM", ".xm", "", {}, CheckModule};

}  // namespace

const Format& Xm() { return kXm; }

}  // namespace sonarex::formats
