#include "cli/module_check.h"

namespace sonarex::cli {

ModuleCheck CheckModule(const ModuleId& id, int64_t start, int64_t file_size,
                        const ReadAtFn& read) {
  (void)id;
  (void)read;
  ModuleCheck check;
  if (start < 0) {
    check.reason = "starts before the file";
    return check;
  }
  check.valid = true;
  check.length = file_size - start;
  return check;
}

}  // namespace sonarex::cli
