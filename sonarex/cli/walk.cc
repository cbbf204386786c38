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

#include "cli/cli_texts.h"

namespace sonarex::cli {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

class Walker {
 public:
  Walker(const std::function<void(const WalkEntry&)>& visit, const WalkOptions& options)
      : visit_(visit), options_(options) {}

  // The folder open as `fd` (taken over), reached as `path`.
  void Folder(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
      visit_({.path = path, .error = S_ISDIR(st.st_mode) || st.st_mode == 0 ? errno : ENOTDIR});
      ::close(fd);
      return;
    }
    if (!seen_.insert({st.st_dev, st.st_ino}).second) {
      visit_({.path = path, .skipped = true, .why = texts::kFolderSeenBefore.data()});
      ::close(fd);
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      visit_({.path = path, .error = errno});
      ::close(fd);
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

  // A file the walk opened as `fd` (taken over), or the entry it turned out
  // to be.
  void File(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      visit_({.path = path, .error = errno});
    } else if (S_ISDIR(st.st_mode)) {
      visit_({.path = path, .skipped = true, .why = texts::kChangedDuringWalk.data()});
    } else if (!S_ISREG(st.st_mode)) {
      visit_({.path = path, .skipped = true, .why = texts::kSpecialFile.data()});
    } else {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      visit_({.path = path, .size = static_cast<int64_t>(st.st_size), .fd = fd});
    }
    ::close(fd);
  }

 private:
  void Entry(int dir_fd, const std::string& path, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      visit_({.path = path, .error = errno});
      return;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (link) {
      struct stat target {};
      if (::fstatat(dir_fd, name.c_str(), &target, 0) != 0) {
        visit_({.path = path, .error = errno});
        return;
      }
      if (S_ISDIR(target.st_mode)) {
        visit_({.path = path, .skipped = true, .why = texts::kLinkToFolder.data()});
        return;
      }
      st = target;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      visit_({.path = path, .skipped = true, .why = texts::kSpecialFile.data()});
      return;
    }
    if (options_.after_look) options_.after_look(dir_fd, name);
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !options_.open_files) {
      visit_({.path = path, .size = static_cast<int64_t>(st.st_size)});
      return;
    }
    // A folder is never opened through a link, nor is a file the look saw
    // as no link: a link that took the entry's place is passed over. A
    // link to a file is followed, and what the descriptor is decides.
    const int flags = kOpenFlags | (folder ? O_DIRECTORY : 0) | (link ? 0 : O_NOFOLLOW);
    const int fd = ::openat(dir_fd, name.c_str(), flags);
    if (fd < 0) {
      // O_NOFOLLOW fails with ELOOP on a link, or with ENOTDIR beside O_DIRECTORY.
      const int err = errno;
      struct stat now {};
      if (!link && (err == ELOOP || err == ENOTDIR) &&
          ::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)) {
        visit_({.path = path, .skipped = true, .why = texts::kReplacedByLink.data()});
      } else {
        visit_({.path = path, .error = err});
      }
    } else if (folder) {
      Folder(fd, path);
    } else {
      File(fd, path);
    }
  }

  const std::function<void(const WalkEntry&)>& visit_;
  const WalkOptions& options_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

void WalkFolder(const std::string& root, const std::function<void(const WalkEntry&)>& visit,
                const WalkOptions& options) {
  Walker walker(visit, options);
  // The root is the user's own name: a link to a folder is followed.
  const int fd = ::open(root.c_str(), kOpenFlags);
  if (fd < 0) {
    walker.Visit({.path = root, .error = errno});
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    walker.Folder(fd, root);
  } else if (options.open_files) {
    walker.File(fd, root);
  } else {
    walker.Visit({.path = root, .size = static_cast<int64_t>(st.st_size)});
    ::close(fd);
  }
}

}  // namespace sonarex::cli
