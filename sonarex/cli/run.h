#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archives/archive_reader.h"
#include "cli/byte_source.h"
#include "cli/id_search.h"
#include "cli/judge.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "cli/report.h"
#include "cli/settings.h"
#include "cli/summary.h"
#include "cli/writer.h"

namespace sonarex::cli {

// A --list or --extract run over the files of the settings: each file (and
// each file under a folder, with -r) is opened, its bytes searched for the
// IDs while an archive's members are unpacked beside them, each hit judged,
// and the members of an archive scanned in turn, as things of their own.
// What it finds goes to `reporter`; the progress bar to `out`.
class Run {
 public:
  // `plan` with --plan; the files are those of `fs`.
  Run(const Settings& settings, Output& out, Reporter& reporter, const Plan* plan = nullptr,
      FileSystem& fs = FileSystem::Real());

  // Scans every file; the exit status.
  int Scan();
  // The limits every archive is read with (the fuzzer's are small); the
  // run's temporary files and the outer archive's inflation are its own.
  void SetArchiveLimits(const archives::ArchiveLimits& limits) { archive_limits_ = limits; }

 private:
  int ScanFiles();
  // Scans the file `name` (`given`: opened by the walk; it stays open, -1:
  // none), and its members when it is an archive; whether all could be read.
  bool ScanEntry(const std::string& name, int given);
  // Scans a thing, then its members when it is an archive; whether all of
  // it was read. A member comes with the `hits` the unpacking found in it,
  // and without its bytes when they were `dropped` as not needed.
  bool ScanThing(Thing& thing, const std::vector<find::IdHit>* hits = nullptr, bool dropped = false,
                 const archives::MemberNotes* notes = nullptr);
  // ScanThing, and when memory runs out meanwhile, a failure of the thing
  // with that reason.
  bool ScanGuarded(Thing& thing, const std::vector<find::IdHit>* hits = nullptr,
                   bool dropped = false, const archives::MemberNotes* notes = nullptr);
  // The search of a thing's bytes, for the finds that start in [from, to):
  // 0 or the errno of a failed read.
  int SearchThing(Thing& thing, int64_t from, int64_t to, archives::ArchiveReader* archive,
                  const std::vector<find::IdHit>* hits, const archives::MemberNotes* notes);
  // The members of the archive `thing`; whether all could be read.
  bool ScanMembers(const Thing& thing, archives::ArchiveReader& archive);
  // The limits of the archive opened now: the run's temporary files, and
  // what the archive it lies in inflates.
  archives::ArchiveLimits Limits();
  // The look at each member of an archive at `depth` as it is unpacked.
  archives::MemberLook LookAtMembers(int depth, bool settle = false) const;
  // The bar: `done` bytes of the thing at `depth` are done.
  void Progress(int depth, int64_t done);

  const Settings& s_;
  FileSystem& fs_;
  Output& out_;
  Reporter& reporter_;
  std::unique_ptr<ModuleWriter> writer_;  // --extract
  Judge judge_;
  const IdSearch search_;
  RunCounts run_;
  bool run_bar_ = false;  // one bar for the whole run, of many files
  int64_t run_done_ = 0;  // the bytes of the files scanned before this one
  // The part of the thing its bar covers.
  int64_t bar_from_ = 0;
  int64_t bar_size_ = 0;
  bool warned_no_archives_ = false;
  archives::ArchiveLimits archive_limits_;
  archives::TempUse temp_use_;                   // the run's temporary files
  std::vector<archives::ArchiveReader*> outer_;  // the archives whose members are scanned
  bool warned_no_crunch_library_ = false;
};

}  // namespace sonarex::cli
