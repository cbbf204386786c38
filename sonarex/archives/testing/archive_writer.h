#pragma once

// Archives of every kind the reader takes, written for tests: by
// libarchive's own writers where it has one, laid out by hand where it has
// none.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sonarex::testing {

using Bytes = std::vector<uint8_t>;
using Members = std::vector<std::pair<std::string, Bytes>>;

// An archive written by libarchive: `format` an archive_write_set_format_*
// code, `filter` an archive_write_add_filter_* code.
struct WrittenKind {
  const char* label;
  int format;
  int filter;
  const char* options = nullptr;  // archive_write_set_options
};
Bytes Written(const WrittenKind& kind, const Members& members);

extern const WrittenKind kZip;
extern const WrittenKind kZipStored;
extern const WrittenKind kTarGz;
extern const WrittenKind kTarXz;

// libarchive reads these kinds but cannot write them: minimal stored
// (uncompressed) archives of one member, laid out by hand.
Bytes Rar(const std::string& name, const Bytes& data);
Bytes Lha(const std::string& name, const Bytes& data);
Bytes Cab(const std::string& name, const Bytes& data);
// An ar archive, the outer layer of a Debian package.
Bytes Ar(const Members& members);
// An old binary cpio archive in little-endian order.
Bytes BinaryCpio(const std::string& name, const Bytes& data);

}  // namespace sonarex::testing
