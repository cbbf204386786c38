#include "cli/cli_texts.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "archives/kinds.h"
#include "find/module_ids.h"
#include "files/file_error.h"
#include "formats/registry.h"

namespace sonarex::cli::texts {

namespace {

void Replace(std::string& text, std::string_view key, const std::string& value) {
  const size_t at = text.find(key);
  if (at != std::string::npos) text.replace(at, key.size(), value);
}

// Every scan option name and "all", comma-separated.
std::string Options() {
  std::string text;
  for (std::string_view name : OptionNames()) text += std::string(name) + ", ";
  return text + "all";
}

// `text` broken at blanks into lines of at most 80 columns, each indented
// by `indent` blanks; the first begins with `first` instead, padded to the
// indent.
std::string Wrapped(const std::string& text, size_t indent, const std::string& first = "") {
  std::string out;
  std::string line = first;
  line.resize(std::max(indent, first.size()), ' ');
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (line.size() > indent && line.size() + 1 + word.size() > 80) {
      out += line + "\n";
      line.assign(indent, ' ');
    }
    if (line.size() > indent) line += ' ';
    line += word;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::string Help() {
  std::string text(kHelp);
  std::string types;
  std::string formats;
  for (const formats::Format* format : formats::Registry()) {
    if (format->ids.empty()) continue;
    types += (types.empty() ? "" : ", ") + std::string(format->type);
    std::vector<std::string_view> options;
    for (const formats::Id& id : format->ids) {
      if (std::find(options.begin(), options.end(), id.option) == options.end()) {
        options.push_back(id.option);
      }
    }
    std::string line = "  " + std::string(format->type);
    line.resize(std::max<size_t>(line.size() + 1, 7), ' ');
    line += std::string(format->description) + " (";
    for (size_t i = 0; i < options.size(); ++i) {
      line += (i > 0 ? ", " : "") + std::string(options[i]);
    }
    formats += line + ")\n";
  }
  std::string no_archives(kNoArchivesHelp);
  Replace(no_archives, "%s", archives::KindList());
  Replace(text, "%no-archives%", Wrapped(no_archives, 23, "  --no-archives"));
  Replace(text, "%types%", types);
  Replace(text, "%options%", Wrapped(Options(), 23));
  std::string off;
  for (size_t j = 0; j < OptionNames().size(); ++j) {
    if ((DefaultOptions() >> j & 1u) == 0) off += (off.empty() ? "" : ", ") + std::string(OptionNames()[j]);
  }
  Replace(text, "%default%",
          Wrapped(off.empty() ? "(default: all)" : "(default: all but " + off + ")", 23));
  Replace(text, "%short%", ShortIdFormats());
  Replace(text, "%formats%", formats);
  return text;
}

std::string Fill(std::string_view pattern, const std::string& value) {
  std::string out(pattern);
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::string FailureText(int err, const std::string& name) {
  if (err == ENOMEM) return std::string(kNoMemory);
  return std::string(FileErrorText(FileErrorFromErrno(err, name)));
}

std::string UnknownScanOption() { return "unknown scan option '%s' (" + Options() + ")"; }

}  // namespace sonarex::cli::texts
