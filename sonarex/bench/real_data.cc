#include "bench/real_data.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace sonarex::bench {

namespace fs = std::filesystem;

bool WriteRealData(const std::string& name, int64_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  int64_t written = 0;
  for (const char* root : {"/usr/lib", "/usr/share"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && written < size; it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      while (in && written < size) {
        in.read(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(
                                  static_cast<int64_t>(chunk.size()), size - written)));
        out.write(chunk.data(), in.gcount());
        written += in.gcount();
      }
    }
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + name);
  return written == size;
}

}  // namespace sonarex::bench
