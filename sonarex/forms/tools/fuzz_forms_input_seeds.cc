// Writes the starting corpus of fuzz_forms_input into the folder given.

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  int n = 0;
  for (const std::string& sample : sonarex::forms::testing::SampleInputs()) {
    // The fuzzer reads a control byte before each run of up to 16 bytes.
    std::string seed;
    for (std::size_t i = 0; i < sample.size(); i += 16) {
      const std::string part = sample.substr(i, 16);
      seed += static_cast<char>(0x80 | (part.size() - 1));
      seed += part;
    }
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(++n);
    std::ofstream out(path, std::ios::binary);
    out << seed;
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
