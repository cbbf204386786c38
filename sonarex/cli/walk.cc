#include "cli/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

namespace sonarex::cli {

namespace {

class Walker {
 public:
  explicit Walker(const std::function<void(const WalkEntry&)>& visit) : visit_(visit) {}

  void Folder(const std::string& path, const struct stat& st) {
    if (!seen_.insert({st.st_dev, st.st_ino}).second) {
      visit_({.path = path, .skipped = true, .why = "a folder seen before"});
      return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
      visit_({.path = path, .error = errno});
      if (fd >= 0) ::close(fd);
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
      errno = 0;
    }
    const int read_error = errno;
    std::sort(names.begin(), names.end());
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (const auto& name : names) Entry(::dirfd(dir), prefix + name, name);
    ::closedir(dir);
    if (read_error != 0) visit_({.path = path, .error = read_error});
  }

  void Visit(const WalkEntry& e) { visit_(e); }

 private:
  void Entry(int dir_fd, const std::string& path, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      visit_({.path = path, .error = errno});
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (::fstatat(dir_fd, name.c_str(), &target, 0) != 0) {
        visit_({.path = path, .error = errno});
        return;
      }
      if (S_ISDIR(target.st_mode)) {
        visit_({.path = path, .skipped = true, .why = "a link to a folder"});
        return;
      }
      st = target;
    }
    if (S_ISDIR(st.st_mode)) {
      Folder(path, st);
    } else if (S_ISREG(st.st_mode)) {
      visit_({.path = path, .size = static_cast<int64_t>(st.st_size)});
    } else {
      visit_({.path = path, .skipped = true, .why = "a special file"});
    }
  }

  const std::function<void(const WalkEntry&)>& visit_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

void WalkFolder(const std::string& root, const std::function<void(const WalkEntry&)>& visit) {
  Walker walker(visit);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) {
    walker.Visit({.path = root, .error = errno});
  } else if (!S_ISDIR(st.st_mode)) {
    walker.Visit({.path = root, .size = static_cast<int64_t>(st.st_size)});
  } else {
    walker.Folder(root, st);
  }
}

}  // namespace sonarex::cli
