#include "interactive_scan/scan_command.h"

#include "files/numbered_files.h"
#include "interactive_scan/extraction.h"
#include "interactive_scan/scan_pass.h"

namespace sonarex {

ScanEnd RunScanCommand(ScanUser& user, std::string_view dir_path, std::string_view file_name,
                       FileSystem& fs) {
  NumberedFiles files(fs);  // closes whatever is still open on every way out
  ScanContext ctx(user, files, ProgramFinds());
  try {
    if (ScanPass(ctx, FormScanFileName(dir_path, file_name)) == ScanPassEnd::kFinds) {
      ExtractFinds(ctx, std::string(dir_path), file_name);
    }
  } catch (const ScanAborted&) {
    files.CloseAll();
    return ScanEnd::kAborted;
  }
  files.CloseAll();
  return ScanEnd::kFinished;
}

}  // namespace sonarex
