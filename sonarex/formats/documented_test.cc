// The lists of formats in the manual page, docs/formats.md and the README
// are those of the registry, from which --help and the command line take
// theirs: a format added to the registry fails here until it is documented.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formats/registry.h"

namespace sonarex::formats {
namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(SONAREX_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Page source with the roff escapes of these lists undone.
std::string Unescaped(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  return std::regex_replace(text, std::regex(R"(\\&)"), "");
}

// The text from `from` on, up to the next line that starts with `to`.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const size_t end = text.find("\n" + to, start + from.size());
  return text.substr(start + from.size(),
                     end == std::string::npos ? end : end - start - from.size());
}

std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The scan options of the registry, in the order of the IDs.
std::vector<std::string> Options() {
  std::vector<std::string> options;
  for (const Format* format : Registry()) {
    for (const Id& id : format->ids) {
      if (std::find(options.begin(), options.end(), id.option) == options.end())
        options.emplace_back(id.option);
    }
  }
  return options;
}

std::string OptionsOf(const Format& format) {
  std::string list;
  for (const Id& id : format.ids) {
    const std::string option(id.option);
    if (list.find(option) == std::string::npos) list += (list.empty() ? "" : ", ") + option;
  }
  return list;
}

std::vector<std::string> Extensions() {
  std::vector<std::string> extensions;
  for (const Format* format : Registry()) extensions.emplace_back(format->extension);
  return extensions;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

TEST(Documented, TheManualPageListsTheRegistrysFormatsOptionsAndExtensions) {
  const std::string page = Unescaped(ReadSource("dist/man/sonarex.1"));
  ASSERT_FALSE(page.empty());

  std::string formats;
  for (const Format* format : Registry()) {
    formats += ".TP\n.B " + std::string(format->type) + "\n" + std::string(format->description) +
               " (" + OptionsOf(*format) + ")\n";
  }
  EXPECT_EQ(Between(page, ".SH FORMATS\n", ".S") + "\n", formats);

  EXPECT_EQ(Matches(Between(page, ".SS Scan options\n", ".PP"), R"(\.TP\n\.B (\S+)\n)"), Options());

  std::string listed =
      Between(page, "The IDs to search for, a comma-separated list of scan options:\n", ".TP");
  listed = std::regex_replace(listed, std::regex(R"(\s+)"), " ");
  std::vector<std::string> off;  // the options searched only when asked for
  for (const Format* format : Registry()) {
    for (const Id& id : format->ids) {
      if (id.asked_for && std::find(off.begin(), off.end(), id.option) == off.end()) {
        off.emplace_back(id.option);
      }
    }
  }
  EXPECT_EQ(listed, Joined(Options()) + ", or all" +
                        (off.empty() ? " (the default)." : "; by default all but " + Joined(off) + "."));

  const std::vector<std::string> list = Matches(page, R"(with the format's extension \(([^)]*)\))");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(Matches(list[0], R"((\.[a-z0-9]+))"), Extensions());
}

TEST(Documented, TheFormatsPageAndTheReadmeListTheRegistrysFormats) {
  const std::string formats = ReadSource("docs/formats.md");
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(Matches(formats, R"(\n\| `([^`]+)` \|)"), Options());
  EXPECT_EQ(Matches(Between(formats, "the format's extension:", "\n"), R"((\.[a-z0-9]+))"),
            Extensions());
  // Each format has an entry among the header checks or the exact lengths.
  for (const Format* format : Registry()) {
    EXPECT_NE(formats.find("- " + std::string(format->type) + ":"), std::string::npos)
        << format->type << " has no entry of its own";
  }

  const std::string readme = ReadSource("README.md");
  EXPECT_NE(readme.find("(MOD, S3M, XM,\nIT and " + std::to_string(Registry().size() - 4) +
                        " more formats)"),
            std::string::npos)
      << "the README counts the formats";
}

}  // namespace
}  // namespace sonarex::formats
