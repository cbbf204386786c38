// An install into a temporary prefix holds both programs, their manual
// pages and sonarex's decruncher; the pages render, and they name exactly the options the programs'
// usage texts name. The Debian package holds the same, stripped, with the
// files Debian requires, and lintian finds no error in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "archives/testing/crunched_writer.h"
#include "modgen/modgen.h"

namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Prefix {
 public:
  Prefix() {
    std::string pattern = (fs::temp_directory_path() / "modtools-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Prefix() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell command line; its output is captured.
Output Shell(const Prefix& where, const std::string& command) {
  const fs::path out = where.path() / ".out", err = where.path() / ".err";
  const int status = std::system(
      ("(" + command + ") </dev/null >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  Output o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return o;
}

bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The options a text names: words that begin with one or two dashes and a
// letter ("--list", "-o", "-B").
std::set<std::string> Options(const std::string& text) {
  std::set<std::string> found;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const bool starts =
        i == 0 || std::string_view(" \t\n[|(,\"'").find(text[i - 1]) != std::string_view::npos;
    if (!starts || text[i] != '-') continue;
    size_t j = i + 1;
    if (text[j] == '-') ++j;
    if (j >= text.size() || !std::isalpha(static_cast<unsigned char>(text[j]))) continue;
    while (j < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '-')) {
      ++j;
    }
    found.insert(text.substr(i, j - i));
  }
  return found;
}

// `text` with every run of blanks and line breaks made one blank.
std::string Words(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(prefix_.path().empty());
    const Output install =
        Shell(prefix_, "'" MODTOOLS_CMAKE "' --install '" MODTOOLS_BUILD_DIR "' --prefix '" +
                           prefix_.path().string() + "'");
    ASSERT_EQ(install.status, 0) << install.out << install.err;
  }
  fs::path Bin(const std::string& name) const { return prefix_.path() / "bin" / name; }
  fs::path Page(const std::string& name) const {
    return prefix_.path() / "share" / "man" / "man1" / (name + ".1.gz");
  }
  Output Render(const std::string& name) const {
    return Shell(prefix_, "LC_ALL=C MANWIDTH=80 man --warnings -l '" + Page(name).string() + "'");
  }

  Prefix prefix_;
};

TEST_F(Install, PutsBothProgramsAndTheirPagesUnderThePrefix) {
  for (const char* program : {"sonarex", "patsweep"}) {
    EXPECT_EQ(::access(Bin(program).c_str(), X_OK), 0) << program;
    EXPECT_TRUE(fs::is_regular_file(Page(program))) << program;
  }
  const Output version = Shell(prefix_, "'" + Bin("sonarex").string() + "' --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "sonarex 2.15\n");
  // The installed program finds its decruncher beside it.
  EXPECT_TRUE(fs::is_regular_file(prefix_.path() / "lib/sonarex/sonarex-decruncher.so"));
  const fs::path crunched = prefix_.path() / "song.mod.pp";
  {
    const auto bytes = sonarex::testing::PowerPacked(sonarex::modgen::BuildMod({}));
    std::ofstream(crunched, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  }
  const Output list =
      Shell(prefix_, "'" + Bin("sonarex").string() + "' --list '" + crunched.string() + "'");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("song.mod.pp:song.mod ("), std::string::npos) << list.out << list.err;
}

TEST_F(Install, ThePagesRenderAndNameTheOptionsOfTheUsageTexts) {
  if (!Have("man")) GTEST_SKIP() << "man is not installed (Debian package man-db)";
  struct Case {
    std::string program;
    std::string usage;  // the command line that prints its usage text
  };
  const Case cases[] = {
      {"sonarex", "'" + Bin("sonarex").string() + "' --help"},
      {"patsweep", "'" + Bin("patsweep").string() + "' --help"},
  };
  for (const auto& c : cases) {
    const Output page = Render(c.program);
    EXPECT_EQ(page.status, 0) << c.program << page.err;
    EXPECT_EQ(page.err, "") << c.program;  // no formatting warnings
    EXPECT_NE(page.out.find("NAME"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("OPTIONS"), std::string::npos) << page.out;
    const Output usage = Shell(prefix_, c.usage);
    EXPECT_FALSE(usage.out.empty()) << c.usage;
    EXPECT_EQ(Options(page.out), Options(usage.out)) << c.program;
  }

  // sonarex's formats, which its usage text takes from the format registry.
  const std::string help = Shell(prefix_, "'" + Bin("sonarex").string() + "' --help").out;
  const std::string page = Words(Render("sonarex").out);
  const std::string heading = "Formats and the scan options of their IDs:\n";
  size_t at = help.find(heading);
  ASSERT_NE(at, std::string::npos) << help;
  int formats = 0;
  for (at += heading.size(); at < help.size() && help[at] != '\n'; ++formats) {
    const size_t end = help.find('\n', at);
    const std::string line = Words(help.substr(at, end - at)).substr(1);
    EXPECT_NE(page.find(line), std::string::npos) << line;
    at = end + 1;
  }
  EXPECT_GE(formats, 6);
}

// The package cpack makes in the prefix, or an empty path (with the reason
// recorded as a failure).
fs::path MakePackage(const Prefix& prefix) {
  const fs::path packages = prefix.path() / "packages";
  const Output pack = Shell(prefix, "'" MODTOOLS_CPACK "' -G DEB --config '" MODTOOLS_BUILD_DIR
                                    "/CPackConfig.cmake' -B '" +
                                        packages.string() + "'");
  EXPECT_EQ(pack.status, 0) << pack.out << pack.err;
  fs::path deb;
  for (const auto& e : fs::directory_iterator(packages)) {
    if (e.path().extension() == ".deb") deb = e.path();
  }
  EXPECT_FALSE(deb.empty()) << pack.out;
  return deb;
}

TEST_F(Install, CPackMakesADebianPackageOfBoth) {
  if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  const fs::path deb = MakePackage(prefix_);
  ASSERT_FALSE(deb.empty());
  const Output contents = Shell(prefix_, "dpkg-deb -c '" + deb.string() + "'");
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* file :
       {"./usr/bin/sonarex", "./usr/bin/patsweep", "./usr/share/man/man1/sonarex.1.gz",
        "./usr/share/man/man1/patsweep.1.gz", "./usr/share/doc/modtools/copyright",
        "./usr/share/doc/modtools/changelog.gz", "./usr/lib/sonarex/sonarex-decruncher.so"}) {
    EXPECT_NE(contents.out.find(std::string(file) + "\n"), std::string::npos) << contents.out;
  }
  const Output depends = Shell(prefix_, "dpkg-deb -f '" + deb.string() + "' Depends");
  // sonarex opens these when it needs them: they are not linked.
  EXPECT_NE(depends.out.find("libopenmpt"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libarchive"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libancient"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("libncursesw"), std::string::npos) << depends.out;

  // The programs are stripped: no symbol table, no debug information.
  if (!Have("readelf")) GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
  const fs::path unpacked = prefix_.path() / "unpacked";
  ASSERT_EQ(Shell(prefix_, "dpkg-deb -x '" + deb.string() + "' '" + unpacked.string() + "'").status,
            0);
  for (const char* program : {"bin/sonarex", "bin/patsweep", "lib/sonarex/sonarex-decruncher.so"}) {
    const Output sections =
        Shell(prefix_, "readelf -S -W '" + (unpacked / "usr" / program).string() + "'");
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << program;
    EXPECT_EQ(sections.out.find(" .debug_"), std::string::npos) << program;
  }
}

TEST_F(Install, LintianFindsNoErrorInThePackage) {
  if (!Have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  if (!Have("lintian")) GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
  const fs::path deb = MakePackage(prefix_);
  ASSERT_FALSE(deb.empty());
  const Output lint = Shell(prefix_, "lintian --fail-on error '" + deb.string() + "'");
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

}  // namespace
