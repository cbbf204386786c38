/*
 * Turns the system's mount table into a list of drives and remembers a current directory for each.
 * ParseMounts filters, merges and sorts the table, and SystemDrives feeds it the live one.
 * RefreshDrives replaces the stored list, and DriveOf returns an index into it that holds only
 * until the next refresh.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "src/engine.h"
#include "src/lists.h"

namespace sonarex::forms {
namespace {

// File systems no user picks a file from.
constexpr std::array<std::string_view, 24> kPseudo = {
    "proc",     "sysfs",      "cgroup",    "cgroup2",    "devpts",          "devtmpfs",
    "mqueue",   "debugfs",    "tracefs",   "securityfs", "pstore",          "bpf",
    "configfs", "fusectl",    "hugetlbfs", "autofs",     "binfmt_misc",     "efivarfs",
    "nsfs",     "rpc_pipefs", "selinuxfs", "ramfs",      "fuse.gvfsd-fuse", "squashfs",
};

// The test for '/' keeps "/media2" from counting as part of "/media".
bool Under(std::string_view path, std::string_view top) {
  return path == top ||
         (path.size() > top.size() && path.substr(0, top.size()) == top && path[top.size()] == '/');
}

// Mount table fields escape blanks and a few other bytes as \ooo.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0 + 4 * 8 + 0 = 32, a blank. A first digit of at most 3 keeps the value within
    // a byte. A backslash too near the end is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string Drive::text() const { return mount_point + " [" + source + "]"; }

std::vector<Drive> ParseMounts(std::string_view mounts) {
  std::vector<Drive> drives;
  std::istringstream in{std::string(mounts)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, mount_point, type;
    if (!(fields >> source >> mount_point >> type)) continue;
    // Done after the split, as a decoded blank would otherwise break the field in two.
    mount_point = Unescape(mount_point);
    source = Unescape(source);
    if (mount_point.empty() || mount_point[0] != '/') continue;
    // Types must match exactly. tmpfs is not in the list, so one mounted on /tmp still counts as a
    // drive.
    if (std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end()) continue;
    if (Under(mount_point, "/proc") || Under(mount_point, "/sys") || Under(mount_point, "/dev") ||
        Under(mount_point, "/run") || Under(mount_point, "/snap"))
      continue;
    std::size_t slash = source.rfind('/');
    // "/dev/sda1" becomes "sda1" and "/dev/mapper/root" becomes "root"; a network source such as
    // "server:/share" is kept whole.
    if (source.rfind("/dev/", 0) == 0 && slash != std::string::npos)
      source = source.substr(slash + 1);
    if (source.empty() || source == "none") source = type;
    // Brought to one form before the search, so that two spellings of a path count as the same
    // mount point.
    mount_point = NormalPath("/", mount_point);
    auto same = std::find_if(drives.begin(), drives.end(),
                             [&](const Drive& d) { return d.mount_point == mount_point; });
    if (same != drives.end()) {
      same->source = source;  // the later mount hides the earlier one
    } else {
      drives.push_back({mount_point, source});
    }
  }
  // Guarantees a root entry even for an empty table or when the root's own line was filtered out.
  if (std::none_of(drives.begin(), drives.end(),
                   [](const Drive& d) { return d.mount_point == "/"; }))
    drives.push_back({"/", "root"});
  std::sort(drives.begin(), drives.end(),
            [](const Drive& a, const Drive& b) { return a.mount_point < b.mount_point; });
  return drives;
}

std::vector<Drive> SystemDrives() {
  std::ifstream f("/proc/self/mounts");
  // If the file cannot be read, the text stays empty and the list holds just "/".
  std::stringstream ss;
  ss << f.rdbuf();
  std::vector<Drive> drives = ParseMounts(ss.str());
  // Files bind-mounted on their own (as containers do with /etc/hosts) are no drives.
  std::erase_if(drives, [](const Drive& d) {
    struct stat st;
    // A mount point that stat cannot reach is kept; only one known to be no directory is dropped.
    return stat(d.mount_point.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  });
  return drives;
}

const std::vector<Drive>& Application::Impl::RefreshDrives() {
  drives = drive_source ? drive_source() : std::vector<Drive>{};
  // The list is never empty after this, whatever the source returned.
  if (drives.empty()) drives.push_back({"/", "root"});
  return drives;
}

int Application::Impl::DriveOf(std::string_view path) const {
  int best = -1;
  for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
    const std::string& m = drives[i].mount_point;
    // Under() does not see "/home" as below "/", since no second slash follows, so the root is
    // tested on its own. For "/home/a", the root matches first and the longer "/home" then
    // replaces it.
    if ((m == "/" || Under(path, m)) && (best < 0 || m.size() > drives[best].mount_point.size()))
      best = i;
  }
  return best;
}

// Prefers the remembered directory, then the process's current one if it lies on this drive, then
// the mount point.
std::string Application::Impl::DriveDir(const Drive& drive) const {
  auto it = drive_dirs.find(drive.mount_point);
  if (it != drive_dirs.end()) return it->second;
  const std::string cwd = CurrentDirectory();
  int d = DriveOf(cwd);
  if (d >= 0 && drives[d].mount_point == drive.mount_point) return cwd;
  return drive.mount_point;
}

void Application::Impl::NoteDriveDir(const std::string& path) {
  // With no list yet, DriveOf would find nothing and the path would be lost.
  if (drives.empty()) RefreshDrives();
  const int d = DriveOf(path);
  // Keyed by mount point, not index, so the entry survives a refresh that reorders the list.
  if (d >= 0) drive_dirs[drives[d].mount_point] = path;
}

}  // namespace sonarex::forms
