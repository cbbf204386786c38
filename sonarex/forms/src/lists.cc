#include "src/lists.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#include "text/cp437.h"
#include "forms/error_text.h"

namespace sonarex::forms {

int ReadDirectory(const std::string& path, DirContents* out) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  DirContents c;
  const int fd = dirfd(dir);
  int err = 0;
  for (;;) {
    // Only readdir's own failure counts: the looks at each entry set errno
    // too (a dangling link last in the directory must not fail it).
    errno = 0;
    dirent* e = readdir(dir);
    if (e == nullptr) {
      err = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, 0) != 0) continue;  // a dangling link
    const bool hidden = name[0] == '.';
    if (S_ISDIR(st.st_mode)) {
      if (!hidden) c.dirs.push_back(std::move(name));
    } else if (S_ISREG(st.st_mode)) {
      const bool read_only = faccessat(fd, e->d_name, W_OK, 0) != 0;
      c.files.push_back({std::move(name), hidden, read_only});
    }
  }
  closedir(dir);
  if (err != 0) return err;
  std::sort(c.dirs.begin(), c.dirs.end());
  std::sort(c.files.begin(), c.files.end(),
            [](const DirContents::File& a, const DirContents::File& b) { return a.name < b.name; });
  *out = std::move(c);
  return 0;
}

std::string NormalPath(std::string_view base, std::string_view path) {
  std::string joined = !path.empty() && path[0] == '/'
                           ? std::string(path)
                           : std::string(base) + "/" + std::string(path);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= joined.size()) {
    std::size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string CurrentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(buf.find('\0'));
  return buf;
}

namespace {

bool Match(std::string_view p, std::string_view s) {
  // Iterative wildcard match with one backtracking point for the last '*'.
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && same(p[pi], s[si])))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchPattern(std::string_view patterns, std::string_view name) {
  std::size_t i = 0;
  while (i <= patterns.size()) {
    std::size_t j = patterns.find(';', i);
    if (j == std::string_view::npos) j = patterns.size();
    std::string_view p = patterns.substr(i, j - i);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (p == "*.*" || Match(p, name)) return true;
    i = j + 1;
  }
  return false;
}

namespace {

// A name as shown in `width` cells: cut with an ellipsis ("...") where it is
// longer.
std::string Fitted(std::string text, int width) {
  if (static_cast<int>(text.size()) <= width || width < 4) return text;
  return text.substr(0, static_cast<std::size_t>(width - 3)) + "...";
}

}  // namespace

// Rows shown in a bordered box, one highlighted, scrolled to keep the
// highlight in view.
class ListBase : public ControlBase {
 public:
  using ControlBase::ControlBase;

  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    const std::uint8_t f = fg(), b = bg();
    FillRect(screen, r, {' ', f, b});
    DrawBox(screen, r, focused(), f, b);
    Rect in = Inner();
    for (int i = 0; i < in.height; ++i) {
      int row = top_ + i;
      if (row >= Rows()) break;
      std::uint8_t rf = f, rb = b;
      if (row == index_) {
        rf = focused() ? kFocusFg : f;
        rb = focused() ? kFocusBg : kMarkBg;
      }
      DrawText(screen, in.top + i, in.left, in.width, Fitted(RowText(row), in.width), rf, rb);
    }
    const int rows = Rows(), visible = in.height;
    if (rows > visible && visible >= 3) {
      const int col = r.left + r.width - 1;
      screen.Put(in.top, col, {0x1E, f, b});
      screen.Put(in.top + visible - 1, col, {0x1F, f, b});
      const int track = visible - 2;
      for (int i = 0; i < track; ++i) screen.Put(in.top + 1 + i, col, {0xB0, f, b});
      screen.Put(in.top + 1 + ThumbOffset(), col, {0xDB, f, b});
    }
  }

  bool HandleKey(const Input& in) override {
    if (in.alt || in.ctrl) return false;
    if (in.key > 32 && in.key < 256) {
      // A typed character moves to the next row whose name starts with it.
      const int n = Rows(), key = std::tolower(in.key);
      for (int step = 1; step <= n; ++step) {
        const int i = (std::max(index_, -1) + step) % n;
        const std::string name = RowName(i);
        if (!name.empty() && std::tolower(static_cast<unsigned char>(name[0])) == key) {
          MoveTo(i);
          break;
        }
      }
      return true;
    }
    const int page = std::max(1, Inner().height - 1);
    switch (in.key) {
      case kKeyUp:
        MoveTo(index_ < 0 ? 0 : index_ - 1);
        return true;
      case kKeyDown:
        MoveTo(index_ + 1);
        return true;
      case kKeyHome:
        MoveTo(0);
        return true;
      case kKeyEnd:
        MoveTo(Rows() - 1);
        return true;
      case kKeyPageUp:
        MoveTo(std::max(0, index_ - page));
        return true;
      case kKeyPageDown:
        MoveTo(index_ + page);
        return true;
      default:
        return false;
    }
  }

  bool HandleMouse(const Input& in) override {
    Rect r = ScreenRect(), inner = Inner();
    if (in.action == MouseAction::kWheelUp || in.action == MouseAction::kWheelDown) {
      ScrollBy(in.action == MouseAction::kWheelUp ? -3 : 3);
      return true;
    }
    if (in.action == MouseAction::kDrag) {
      if (dragging_) DragThumbTo(in.row);
      return true;
    }
    if (in.action == MouseAction::kRelease) dragging_ = false;
    if (in.action != MouseAction::kPress && in.action != MouseAction::kDoubleClick) return true;
    dragging_ = false;
    if (in.col == r.left + r.width - 1 && Rows() > inner.height) {  // the scroll bar
      if (inner.height >= 3 && in.row == inner.top + 1 + ThumbOffset()) {
        dragging_ = true;  // the view follows the pointer until the button is up
      } else if (in.row <= inner.top) {
        ScrollBy(-1);
      } else if (in.row >= inner.top + inner.height - 1) {
        ScrollBy(1);
      } else {
        ScrollBy(in.row < inner.top + inner.height / 2 ? -inner.height : inner.height);
      }
      return true;
    }
    if (!inner.Contains(in.row, in.col)) return true;
    const int row = top_ + in.row - inner.top;
    if (row >= Rows()) return true;
    MoveTo(row);
    if (in.action == MouseAction::kDoubleClick) Activate();
    return true;
  }

  std::pair<int, int> ParkCell() const override {
    const Rect in = Inner();
    const int row = index_ >= top_ && index_ < top_ + in.height ? index_ - top_ : 0;
    return {in.top + row, in.left};
  }

  void Highlight(int index) {
    index_ = std::clamp(index, -1, Rows() - 1);
    KeepVisible();
    Changed();
  }

 protected:
  virtual int Rows() const = 0;
  virtual std::string RowText(int row) const = 0;
  // The name a row shows, for the typed-character search.
  virtual std::string RowName(int row) const { return RowText(row); }
  // Enter or a double click on the highlighted row.
  virtual void Activate() {}

  Rect Inner() const {
    Rect r = ScreenRect();
    return {r.top + 1, r.left + 1, std::max(1, r.height - 2), std::max(1, r.width - 2)};
  }
  void MoveTo(int index) {
    if (Rows() == 0) return;
    index_ = std::clamp(index, 0, Rows() - 1);
    KeepVisible();
    Changed();
  }
  void KeepVisible() {
    const int visible = Inner().height;
    if (index_ >= 0 && index_ < top_) top_ = index_;
    if (index_ >= top_ + visible) top_ = index_ - visible + 1;
    top_ = std::clamp(top_, 0, std::max(0, Rows() - visible));
  }
  // The thumb's row within the scroll bar's track (below the up arrow).
  int ThumbOffset() const {
    const int visible = Inner().height, track = visible - 2;
    return (top_ * (track - 1)) / std::max(1, Rows() - visible);
  }
  // Scrolls so that the thumb stands on screen row `row`, as near as the
  // track allows.
  void DragThumbTo(int row) {
    const Rect inner = Inner();
    const int track = inner.height - 2, span = Rows() - inner.height;
    if (track < 1 || span <= 0) return;
    const int pos = std::clamp(row - inner.top - 1, 0, track - 1);
    const int top = track == 1 ? 0 : (pos * span + (track - 1) / 2) / (track - 1);
    if (top == top_) return;
    top_ = std::clamp(top, 0, span);
    Changed();
  }
  void ScrollBy(int delta) {
    top_ = std::clamp(top_ + delta, 0, std::max(0, Rows() - Inner().height));
    Changed();
  }

  int index_ = -1;
  int top_ = 0;
  bool dragging_ = false;  // the scroll-bar thumb is held
};

// Makes every drive list of `window` show the drive that holds `path`.
void FollowDrive(WindowImpl& window, const std::string& path);

class DirListImpl : public ListBase, public DirList {
 public:
  DirListImpl(WindowImpl& w, const ControlSpec& s) : ListBase(w, s) {
    path_ = NormalPath(
        "/", s.path.empty() ? CurrentDirectory() : NormalPath(CurrentDirectory(), s.path));
    DirContents c;
    ReadDirectory(path_, &c);  // an unreadable start shows the path alone
    Build(c);
    w.engine().NoteDriveDir(path_);
  }

  const std::string& path() const override { return path_; }
  Status SetPath(std::string_view text) override {
    if (text.empty()) return {"Bad file name"};
    Application::Impl& eng = window_.engine();
    std::string target;
    for (const Drive& d : eng.RefreshDrives()) {
      if (d.text() == text) target = eng.DriveDir(d);
    }
    if (target.empty()) target = NormalPath(path_, text);
    DirContents c;
    if (int err = ReadDirectory(target, &c))
      return {std::string(ErrorText(err, ErrorSubject::kDirectory))};
    const bool changed = target != path_;
    path_ = target;
    Build(c);
    eng.NoteDriveDir(path_);
    FollowDrive(window_, path_);
    Changed();
    if (changed) window_.Raise(EventKind::kChange, this);
    return {};
  }
  int count() const override { return Rows(); }
  std::string entry(int index) const override {
    return index >= 0 && index < Rows() ? rows_[index].path : std::string();
  }
  int list_index() const override { return index_; }
  void SetListIndex(int index) override { Highlight(std::max(0, index)); }
  int current_index() const override { return current_; }
  Status Refresh() override {
    DirContents c;
    if (int err = ReadDirectory(path_, &c))
      return {std::string(ErrorText(err, ErrorSubject::kDirectory))};
    Build(c);
    Changed();
    return {};
  }

  bool HandleKey(const Input& in) override {
    if (!in.alt && in.key == kKeyEnter) {
      Activate();
      return true;
    }
    return ListBase::HandleKey(in);
  }
  bool TakesEnter() const override { return true; }
  std::string KeyHelp() const override { return "\x18\x19 Move  " + EnterHelp("Open"); }

 protected:
  int Rows() const override { return static_cast<int>(rows_.size()); }
  std::string RowText(int row) const override { return rows_[row].text; }
  // The text after the indent and the folder mark.
  std::string RowName(int row) const override {
    const std::string& t = rows_[row].text;
    const std::size_t mark = t.find_first_not_of(' ');
    return mark == std::string::npos ? std::string() : t.substr(mark + 1);
  }
  void Activate() override {
    if (index_ < 0) return;
    Status s = SetPath(rows_[index_].path);
    if (!s.ok()) ReportError(s.error);
  }

 private:
  struct Row {
    std::string path;
    std::string text;
  };

  void Build(const DirContents& c) {
    rows_.clear();
    // The root, each ancestor and the current directory, one level deeper each.
    std::string so_far;
    int level = 0;
    auto add = [&](const std::string& path, std::string_view name, int lvl, std::uint8_t mark) {
      std::string text(std::min(lvl, 12), ' ');
      text += static_cast<char>(mark);
      text += text::FileNameToText(name);
      rows_.push_back({path, text});
    };
    // Open folders show a down-pointing mark, the subdirectories one that
    // points right; a terminal that shows neither gets "-" and "+".
    const Backend& term = *window_.engine().backend;
    const std::uint8_t open = term.ShowsGlyph(kOpenMark) ? kOpenMark : '-';
    const std::uint8_t closed = term.ShowsGlyph(kClosedMark) ? kClosedMark : '+';
    add("/", "/", level++, open);
    std::size_t i = 1;
    while (i < path_.size()) {
      std::size_t j = path_.find('/', i);
      if (j == std::string::npos) j = path_.size();
      add(path_.substr(0, j), std::string_view(path_).substr(i, j - i), level++, open);
      i = j + 1;
    }
    current_ = Rows() - 1;
    for (const std::string& d : c.dirs)
      add(path_ == "/" ? "/" + d : path_ + "/" + d, d, level, closed);
    index_ = current_;
    top_ = 0;
    KeepVisible();
  }

  static constexpr std::uint8_t kOpenMark = 0x1F;    // ▼
  static constexpr std::uint8_t kClosedMark = 0x10;  // ►

  std::string path_;
  std::vector<Row> rows_;
  int current_ = 0;
};

class FileListImpl : public ListBase, public FileList {
 public:
  FileListImpl(WindowImpl& w, const ControlSpec& s) : ListBase(w, s) {
    path_ = s.path.empty() ? CurrentDirectory() : NormalPath(CurrentDirectory(), s.path);
    Fill();
  }

  const std::string& path() const override { return path_; }
  Status SetPath(std::string_view text) override {
    if (text.empty()) return {"Bad file name"};
    std::string target = NormalPath(path_, text);
    DirContents c;
    if (int err = ReadDirectory(target, &c))
      return {std::string(ErrorText(err, ErrorSubject::kDirectory))};
    path_ = target;
    Filter(c);
    return {};
  }
  const std::string& pattern() const override { return spec_.pattern; }
  void SetPattern(std::string_view pattern) override {
    spec_.pattern = pattern;
    Fill();
  }
  int attributes() const override { return spec_.attributes; }
  void SetAttributes(int attributes) override {
    spec_.attributes = attributes;
    Fill();
  }
  std::string file_name() const override { return index_ >= 0 ? names_[index_] : std::string(); }
  void SetFileName(std::string_view name) override {
    auto it = std::find(names_.begin(), names_.end(), name);
    Highlight(it == names_.end() ? -1 : static_cast<int>(it - names_.begin()));
  }
  int count() const override { return Rows(); }
  std::string entry(int index) const override {
    return index >= 0 && index < Rows() ? names_[index] : std::string();
  }
  int list_index() const override { return index_; }
  void SetListIndex(int index) override { Highlight(index); }
  // Keeps the selected file, and the rows in view, where it is still listed.
  Status Refresh() override {
    const std::string selected = file_name();
    const int top = top_;
    if (Status s = SetPath(path_); !s.ok()) return s;
    auto it = std::find(names_.begin(), names_.end(), selected);
    if (!selected.empty() && it != names_.end()) {
      top_ = top;
      Highlight(static_cast<int>(it - names_.begin()));
    }
    return {};
  }

  bool HandleKey(const Input& in) override {
    // Enter on a file is its double click.
    if (!in.alt && !in.ctrl && in.key == kKeyEnter && index_ >= 0) {
      Activate();
      return true;
    }
    return ListBase::HandleKey(in);
  }
  bool TakesEnter() const override { return index_ >= 0; }
  std::string KeyHelp() const override {
    return window_.HasHandler(spec_.name, EventKind::kDoubleClick) && index_ >= 0
               ? "\x18\x19 Select  " + EnterHelp("Open")
               : "\x18\x19 Select";
  }

 protected:
  int Rows() const override { return static_cast<int>(names_.size()); }
  std::string RowText(int row) const override { return text::FileNameToText(names_[row]); }
  void Activate() override { window_.Raise(EventKind::kDoubleClick, this); }

 private:
  void Fill() {
    DirContents c;
    ReadDirectory(path_, &c);  // an unreadable directory lists nothing
    Filter(c);
  }
  void Filter(const DirContents& c) {
    const int a = spec_.attributes;
    names_.clear();
    for (const DirContents::File& f : c.files) {
      if (f.hidden && !(a & kAttrHidden)) continue;
      if (f.read_only ? !(a & kAttrReadOnly) : !(a & (kAttrNormal | kAttrArchive))) continue;
      if (MatchPattern(spec_.pattern, f.name)) names_.push_back(f.name);
    }
    index_ = -1;
    top_ = 0;
    Changed();
  }

  std::string path_;
  std::vector<std::string> names_;
};

class DriveListImpl : public ControlBase, public DriveList {
 public:
  DriveListImpl(WindowImpl& w, const ControlSpec& s) : ControlBase(w, s) {
    Application::Impl& eng = window_.engine();
    drives_ = eng.RefreshDrives();
    cur_ = std::max(0, eng.DriveOf(s.path.empty() ? CurrentDirectory()
                                                  : NormalPath(CurrentDirectory(), s.path)));
  }

  std::string drive() const override { return cur_ < count() ? drives_[cur_].text() : "/"; }
  Status SetDrive(std::string_view text) override {
    Reload();
    int i = -1;
    for (int k = 0; k < count(); ++k) {
      if (drives_[k].text() == text) i = k;
    }
    if (i < 0 && !text.empty() && text[0] == '/')
      i = window_.engine().DriveOf(NormalPath("/", text));
    if (i < 0) return {"Path not found"};
    return Take(i);
  }
  int count() const override { return static_cast<int>(drives_.size()); }
  std::string entry(int index) const override {
    return index >= 0 && index < count() ? drives_[index].text() : std::string();
  }
  int list_index() const override { return cur_; }

  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    const std::uint8_t f = focused() ? kFocusFg : fg(), b = focused() ? kFocusBg : bg();
    DrawText(screen, r.top, r.left, r.width - 1, Fitted(text::FileNameToText(drive()), r.width - 1), f, b);
    screen.Put(r.top, r.left + r.width - 1, {0x19, fg(), bg()});
  }
  bool HandleKey(const Input& in) override {
    const bool opens = in.key == kKeyDown || in.key == kKeyUp || in.key == kKeyF4 ||
                       (!in.alt && (in.key == kKeyEnter || in.key == kKeySpace));
    if (!opens || in.ctrl || (in.alt && in.key != kKeyDown)) return false;
    Open();
    return true;
  }
  bool HandleMouse(const Input& in) override {
    if (in.action == MouseAction::kPress) Open();
    return true;
  }
  bool TakesEnter() const override { return true; }
  std::string KeyHelp() const override { return EnterHelp("Drives"); }

  Rect PopupRect() const override {
    Rect r = ScreenRect();
    int width = r.width;
    for (const Drive& d : drives_) width = std::max<int>(width, d.text().size() + 2);
    width = std::min(width, kScreenCols);
    int height = std::min(count() + 2, 12);
    int top = r.top + 1;
    if (top + height > kScreenRows) top = std::max(0, r.top - height);
    int left = std::min(r.left, kScreenCols - width);
    return {top, left, height, width};
  }
  void DrawPopup(Screen& screen) const override {
    Rect p = PopupRect();
    FillRect(screen, p, {' ', fg(), bg()});
    DrawBox(screen, p, false, fg(), bg());
    for (int i = 0; i < p.height - 2 && popup_top_ + i < count(); ++i) {
      int k = popup_top_ + i;
      bool mark = k == popup_index_;
      DrawText(screen, p.top + 1 + i, p.left + 1, p.width - 2, Fitted(text::FileNameToText(drives_[k].text()), p.width - 2),
               mark ? kFocusFg : fg(), mark ? kFocusBg : bg());
    }
  }
  void PopupKey(const Input& in) override {
    const int visible = PopupRect().height - 2;
    switch (in.key) {
      case kKeyUp:
        Mark(popup_index_ - 1);
        break;
      case kKeyDown:
        Mark(popup_index_ + 1);
        break;
      case kKeyHome:
      case kKeyPageUp:
        Mark(in.key == kKeyHome ? 0 : popup_index_ - visible);
        break;
      case kKeyEnd:
      case kKeyPageDown:
        Mark(in.key == kKeyEnd ? count() - 1 : popup_index_ + visible);
        break;
      case kKeyEnter:
        Choose(popup_index_);
        break;
      case kKeyEsc:
      case kKeyTab:
      case kKeyBackTab:
      case kKeyF4:
        Close();
        break;
      default:
        break;
    }
  }
  void PopupMouse(const Input& in) override {
    Rect p = PopupRect();
    if (in.action == MouseAction::kWheelUp || in.action == MouseAction::kWheelDown) {
      Mark(popup_index_ + (in.action == MouseAction::kWheelUp ? -1 : 1));
      return;
    }
    if (in.action != MouseAction::kPress && in.action != MouseAction::kDoubleClick) return;
    Rect inner{p.top + 1, p.left + 1, p.height - 2, p.width - 2};
    if (!p.Contains(in.row, in.col)) {
      Close();
    } else if (inner.Contains(in.row, in.col) && popup_top_ + in.row - inner.top < count()) {
      Choose(popup_top_ + in.row - inner.top);
    }
  }

  // Shows the drive holding `path` without raising the change event: the
  // directory list has moved there itself.
  void Follow(const std::string& path) {
    Application::Impl& eng = window_.engine();
    drives_ = eng.RefreshDrives();
    const int d = eng.DriveOf(path);
    if (d >= 0 && d != cur_) {
      cur_ = d;
      Changed();
    }
  }

 private:

  void Reload() {
    std::string mount = cur_ < count() ? drives_[cur_].mount_point : "/";
    drives_ = window_.engine().RefreshDrives();
    cur_ = 0;
    for (int k = 0; k < count(); ++k) {
      if (drives_[k].mount_point == mount) cur_ = k;
    }
  }
  void Open() {
    Reload();
    popup_index_ = cur_;
    popup_top_ = 0;
    Mark(cur_);
    window_.engine().popup = this;
  }
  void Close() {
    if (window_.engine().popup == this) window_.engine().popup = nullptr;
    Changed();
  }
  void Mark(int index) {
    if (count() == 0) return;
    popup_index_ = std::clamp(index, 0, count() - 1);
    const int visible = PopupRect().height - 2;
    if (popup_index_ < popup_top_) popup_top_ = popup_index_;
    if (popup_index_ >= popup_top_ + visible) popup_top_ = popup_index_ - visible + 1;
    Changed();
  }
  void Choose(int index) {
    Close();
    Status s = Take(index);
    if (!s.ok()) ReportError(s.error);
  }
  // Makes drive `index` current once its directory proves readable.
  Status Take(int index) {
    if (index < 0 || index >= count()) return {"Path not found"};
    if (index == cur_) return {};
    DirContents c;
    const std::string dir = window_.engine().DriveDir(drives_[index]);
    if (int err = ReadDirectory(dir, &c))
      return {std::string(ErrorText(err, ErrorSubject::kDirectory))};
    cur_ = index;
    Changed();
    window_.Raise(EventKind::kChange, this);
    return {};
  }

  std::vector<Drive> drives_;
  int cur_ = 0;
  int popup_index_ = 0;
  int popup_top_ = 0;
};

void FollowDrive(WindowImpl& window, const std::string& path) {
  for (const auto& c : window.controls()) {
    if (auto* drive = dynamic_cast<DriveListImpl*>(c.get())) drive->Follow(path);
  }
}

std::unique_ptr<ControlBase> MakeDriveList(WindowImpl& window, const ControlSpec& desc) {
  return std::make_unique<DriveListImpl>(window, desc);
}
std::unique_ptr<ControlBase> MakeDirList(WindowImpl& window, const ControlSpec& desc) {
  return std::make_unique<DirListImpl>(window, desc);
}
std::unique_ptr<ControlBase> MakeFileList(WindowImpl& window, const ControlSpec& desc) {
  return std::make_unique<FileListImpl>(window, desc);
}

}  // namespace sonarex::forms
