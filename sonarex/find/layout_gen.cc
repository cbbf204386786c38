// Writes the C++ source of the finder's layout for the format registry's
// IDs (RegistryLayout), made once at build time so that no program start
// makes it: layout_gen OUTPUT.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "find/module_ids.h"

namespace {

// `s` as a C++ string literal: printable bytes as they are, the others in
// octal (never taken with the digit after them, as a hex escape would be).
std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += c;
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", b);
      out += octal;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: layout_gen OUTPUT\n";
    return 2;
  }
  const std::vector<std::string> ids = sonarex::ModuleIdStrings();
  const sonarex::find::Finder finder(ids, sonarex::ModuleIdProbes());
  std::string ids_text, buckets, anchors;
  for (size_t i = 0; i < ids.size(); ++i) {
    ids_text += "    {" + Literal(ids[i]) + ", " + std::to_string(ids[i].size()) + "},\n";
    buckets += std::to_string(finder.bucket(static_cast<int>(i))) + ", ";
    anchors += std::to_string(finder.anchor(static_cast<int>(i))) + ", ";
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << "// Made by layout_gen at build time from the format registry's IDs.\n"
         "#include \"find/module_ids.h\"\n\n"
         "namespace sonarex {\n\n"
         "namespace {\n\n"
         "constexpr std::string_view kIds[] = {\n"
      << ids_text << "};\n"
      << "constexpr uint8_t kBuckets[] = {" << buckets << "};\n"
      << "constexpr uint8_t kAnchors[] = {" << anchors << "};\n"
      << "constexpr find::LayoutTable kLayout{kIds, " << finder.fingerprint_bytes()
      << ", kBuckets, kAnchors};\n\n"
         "}  // namespace\n\n"
         "const find::LayoutTable* RegistryLayout() { return &kLayout; }\n\n"
         "}  // namespace sonarex\n";
  out.close();
  if (!out) {
    std::cerr << "layout_gen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
