// Writes the starting corpus of fuzz_archive into the folder given as
// argument: small archives of every kind the reader takes, each holding a
// module (one also an archive inside it), compressed files, crunched files,
// and a few damaged ones.
#include <archive.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archives/testing/archive_writer.h"
#include "archives/testing/crunched_writer.h"
#include "modgen/modgen.h"

int main(int argc, char** argv) {
  using namespace sonarex;
  using testing::Bytes;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  int count = 0;
  bool ok = true;
  const auto seed = [&](const Bytes& bytes) {
    std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(count++), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ok = static_cast<bool>(out) && ok;
  };
  const Bytes song = modgen::BuildMod({"seed song", 1, 2, 64});
  const testing::Members one = {{"song.mod", song}};
  const testing::Members nested = {
      {"song.mod", song}, {"inner.zip", testing::Written(testing::kZipStored, one)}};
  const testing::WrittenKind kinds[] = {
      testing::kZip,
      testing::kZipStored,
      {"7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE},
      {"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
      testing::kTarGz,
      testing::kTarXz,
      {"tar.bz2", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_BZIP2},
      {"tar.zst", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_ZSTD},
      {"tar.lzma", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_LZMA},
      {"tar.Z", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_COMPRESS},
      {"cpio", ARCHIVE_FORMAT_CPIO_SVR4_NOCRC, ARCHIVE_FILTER_NONE},
      {"iso", ARCHIVE_FORMAT_ISO9660, ARCHIVE_FILTER_NONE},
      {"gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP},
      {"xz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_XZ},
      {"bz2", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_BZIP2},
  };
  for (const testing::WrittenKind& kind : kinds) {
    const bool raw = kind.format == ARCHIVE_FORMAT_RAW;
    const Bytes archive = testing::Written(kind, raw ? one : nested);
    seed(archive);
    Bytes cut = archive;  // cut short
    cut.resize(cut.size() * 2 / 3);
    seed(cut);
  }
  // Compressed content that begins with zero bytes, and a tar whose second
  // header fails its checksum.
  Bytes image(600, 0);
  image.insert(image.end(), song.begin(), song.end());
  seed(testing::Written({"gz", ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP}, {{"data", image}}));
  Bytes tar = testing::Written({"tar", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE},
                               {{"a.mod", song}, {"b.mod", song}});
  tar[512 + (song.size() + 511) / 512 * 512 + 148] ^= 1;
  seed(tar);
  seed(testing::Rar("song.mod", song));
  seed(testing::Lha("song.mod", song));
  seed(testing::Cab("song.mod", song));
  seed(testing::Ar(one));
  seed(testing::BinaryCpio("song.mod", song));
  seed(testing::PowerPacked(song));
  seed(testing::XpkStored(song));
  seed(testing::MmcmpStored(song));
  return ok ? 0 : 1;
}
