#include "demo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/mod.h"
#include "modgen/modgen.h"
#include "scan/signatures.h"

namespace sonarex::demo {
namespace {

// First bytes of the identification strings the interactive scan looks
// for, each once. Filler without them cannot hold an ID, nor start one that
// runs into a module.
struct IdStarts {
  std::array<char, kSignatureCount> chars{};
  size_t size = 0;
  constexpr std::string_view view() const { return {chars.data(), size}; }
};
constexpr IdStarts MakeIdStarts() {
  IdStarts starts;
  for (const Signature& s : kSignatures) {
    if (starts.view().find(s.id[0]) == std::string_view::npos)
      starts.chars[starts.size++] = s.id[0];
  }
  return starts;
}
constexpr IdStarts kIdStartChars = MakeIdStarts();
constexpr std::string_view kIdStarts = kIdStartChars.view();

// The interactive scan's first 8-channel MOD signature.
constexpr std::string_view EightChannelModId() {
  for (const Signature& s : kSignatures) {
    if (s.option == kScanOptions[2]) return s.id;
  }
  return {};
}

constexpr int64_t kFileSize = 3 * 1024 * 1024 + 12345;

// A small xorshift generator: the same bytes with every standard library.
struct Filler {
  uint32_t state = 0x50a2e7u;
  char Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<char>(state >> 24);
  }
};

void AppendFiller(std::string& out, int64_t count, Filler& rng) {
  for (int64_t i = 0; i < count; ++i) {
    char c = rng.Next();
    if (kIdStarts.find(c) != std::string_view::npos) c = '\0';
    out += c;
  }
}

}  // namespace

DemoFile LayOutDemoFile(std::vector<PlacedModule> modules) {
  DemoFile file;
  Filler rng;
  file.bytes.reserve(static_cast<size_t>(kFileSize));
  for (PlacedModule& m : modules) {
    AppendFiller(file.bytes, m.offset - static_cast<int64_t>(file.bytes.size()), rng);
    file.bytes += m.bytes;
  }
  AppendFiller(file.bytes, kFileSize - static_cast<int64_t>(file.bytes.size()), rng);
  file.modules = std::move(modules);
  return file;
}

DemoFile BuildDemoFile() {
  using modgen::Format;
  struct Entry {
    Format format;
    const char* title;
    int64_t offset;
    std::string_view mod_id = formats::mod::kProTrackerId.bytes;
  };
  // The first MOD's ID lies in the third 32000-byte block, as in the typical
  // run; every other module sits in a block of its own.
  const Entry entries[] = {
      {Format::kMod, "Cavern Theme", 66000},
      {Format::kS3m, "Boss Battle", 400000},
      {Format::k669, "Title Screen Music", 900000},
      {Format::kMtm, "Ending Credits", 1500000},
      {Format::kFar, "Shop Jingle", 2100000},
      {Format::kStm, "Underwater Level", 2600000},
      {Format::kMod, "Space Race", 3000000, EightChannelModId()},
  };
  std::vector<PlacedModule> modules;
  for (const Entry& e : entries) {
    modgen::ModuleOptions options{
        .title = e.title, .patterns = 2, .samples = 4, .sample_length = 4096};
    std::vector<uint8_t> bytes = e.format == Format::kMod ? modgen::BuildMod(options, e.mod_id)
                                                          : modgen::Build(e.format, options);
    modules.push_back({.type_code = std::string(modgen::FormatName(e.format)),
                       .bytes = std::string(bytes.begin(), bytes.end()),
                       .offset = e.offset});
  }
  return LayOutDemoFile(std::move(modules));
}

std::string WriteDemoFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir + ": " + ec.message();
  DemoFile demo = BuildDemoFile();
  fs::path target = fs::path(dir) / kDemoFileName;
  if (std::ifstream old(target, std::ios::binary); old) {
    std::string bytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (bytes == demo.bytes) return "";
  }
  fs::path temp = fs::path(dir) / (std::string(kDemoFileName) + ".part");
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + temp.string() + ": " + std::strerror(errno);
  const char* p = demo.bytes.data();
  size_t left = demo.bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string err = std::strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      unlink(temp.c_str());
      return "cannot write " + temp.string() + ": " + err;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    std::string err = std::strerror(errno);
    unlink(temp.c_str());
    return "cannot write " + temp.string() + ": " + err;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    unlink(temp.c_str());
    return "cannot rename " + temp.string() + ": " + ec.message();
  }
  return "";
}

}  // namespace sonarex::demo
