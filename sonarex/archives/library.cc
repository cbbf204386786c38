#include "archives/library.h"

#include "util/shared_library.h"

namespace sonarex::archives {

const ArchiveLibrary* Library(std::string* error) {
  return util::LoadedTable<ArchiveLibrary>("libarchive.so.13", "SONAREX_LIBARCHIVE", error);
}

}  // namespace sonarex::archives
