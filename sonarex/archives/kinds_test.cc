#include "archives/kinds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace sonarex::archives {
namespace {

// The text of a file of the source tree with its line breaks as blanks, as
// a reader of the rendered page sees its sentences.
std::string SourceText(const std::string& name) {
  std::ifstream in(std::string(SONAREX_SOURCE_DIR) + "/" + name);
  std::string text(std::istreambuf_iterator<char>(in), {});
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

TEST(ArchiveKinds, TheManualAndTheDocsListEveryKindTheReaderTakes) {
  const std::string list = KindList();
  EXPECT_EQ(list.rfind("zip, 7z, ", 0), 0u) << list;
  for (const char* name : {"dist/man/sonarex.1", "docs/archives.md"}) {
    const std::string page = SourceText(name);
    ASSERT_FALSE(page.empty()) << name;
    EXPECT_NE(page.find("(" + list + ")"), std::string::npos)
        << name << " lists the archive kinds as (" << list << ")";
  }
}

TEST(ArchiveKinds, TheReadmeNamesEveryCrunchedKind) {
  const std::string readme = SourceText("README.md");
  for (const ArchiveKind& kind : ArchiveKinds()) {
    if (!kind.crunched) continue;
    EXPECT_NE(readme.find(kind.name), std::string::npos) << kind.name;
  }
}

TEST(ArchiveKinds, ALoneCompressedFileNamesItsMemberWithoutItsSuffix) {
  struct Case {
    std::string file, member;
  };
  const Case cases[] = {
      {"dir/song.mod.gz", "song.mod"}, {"song.mod.BZ2", "song.mod"}, {"a.tar.xz", "a.tar"},
      {"b.lzma", "b"},                 {"c.zst", "c"},               {"d.Z", "d"},
      {"e.tgz", "e"},                  {"song.mod", "song.mod.data"}, {".gz", ".gz.data"},
      {"dir/", "data"},                {"song.mod.pp", "song.mod"},   {"a.XPK", "a"},
      {"mod.intro", "mod.intro.data"},
  };
  for (const Case& c : cases) EXPECT_EQ(RawMemberName(c.file), c.member) << c.file;
}

}  // namespace
}  // namespace sonarex::archives
