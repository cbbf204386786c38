#include "demo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modgen/modgen.h"
#include "find/module_ids.h"
#include "modgen/it.h"
#include "modgen/xm.h"

namespace sonarex::demo {
namespace {

// First bytes of the identification strings of every format, each once.
// Filler without them cannot hold an ID, nor start one that runs into a
// module.
const std::string& IdStarts() {
  static const std::string starts = [] {
    std::string chars;
    for (const ModuleId& id : ModuleIds()) {
      if (chars.find(id.bytes[0]) == std::string::npos) chars += id.bytes[0];
    }
    return chars;
  }();
  return starts;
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
    if (IdStarts().find(c) != std::string::npos) c = '\0';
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
  using Builder = std::vector<uint8_t> (*)(const modgen::ModuleOptions&);
  struct Entry {
    const char* type;
    Builder build;
    const char* title;
    int64_t offset;
  };
  // The first MOD's ID lies in the third 32000-byte block, as in the typical
  // run; every other module sits far from the others.
  const Entry entries[] = {
      {"MOD", [](const modgen::ModuleOptions& o) { return modgen::BuildMod(o); }, "Cavern Theme",
       66000},
      {"S3M", modgen::BuildS3m, "Boss Battle", 400000},
      {"669", [](const modgen::ModuleOptions& o) { return modgen::Build669(o); },
       "Title Screen Music", 900000},
      {"XM", [](const modgen::ModuleOptions& o) { return modgen::BuildXm(o); }, "Forest Path",
       1200000},
      {"MTM", modgen::BuildMtm, "Ending Credits", 1500000},
      {"IT", [](const modgen::ModuleOptions& o) { return modgen::BuildIt(o); }, "Night Sky",
       1800000},
      {"FAR", modgen::BuildFar, "Shop Jingle", 2100000},
      {"STM", [](const modgen::ModuleOptions& o) { return modgen::BuildStm(o); },
       "Underwater Level", 2600000},
      {"MOD", [](const modgen::ModuleOptions& o) { return modgen::BuildMod(o, "8CHN"); },
       "Space Race", 3000000},
  };
  std::vector<PlacedModule> modules;
  for (const Entry& e : entries) {
    modgen::ModuleOptions options{
        .title = e.title, .patterns = 2, .samples = 4, .sample_length = 4096};
    std::vector<uint8_t> bytes = e.build(options);
    modules.push_back({.type_code = e.type,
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
