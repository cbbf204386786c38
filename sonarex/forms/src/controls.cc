#include <cctype>

#include "src/engine.h"

namespace sonarex::forms {

ParsedCaption ParseCaption(std::string_view caption) {
  ParsedCaption p;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    char c = caption[i];
    if (c == '&' && i + 1 < caption.size()) {
      ++i;
      c = caption[i];
      if (c != '&' && p.key == 0) {
        p.key = std::tolower(static_cast<unsigned char>(c));
        p.key_pos = static_cast<int>(p.text.size());
      }
    }
    p.text += c;
  }
  return p;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

ControlBase::ControlBase(WindowImpl& window, const ControlSpec& spec)
    : window_(window),
      spec_(spec),
      caption_(spec.caption),
      parsed_(ParseCaption(spec.caption)),
      visible_(spec.visible),
      enabled_(spec.enabled) {}

Window& ControlBase::window() const { return window_; }

void ControlBase::SetCaption(std::string_view caption) {
  if (caption == caption_) return;
  caption_ = caption;
  parsed_ = ParseCaption(caption_);
  Changed();
}

void ControlBase::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Changed();
}

void ControlBase::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}

bool ControlBase::focused() const { return window_.focus() == this; }

void ControlBase::SetFocus() { window_.SetFocusTo(this); }

Rect ControlBase::ScreenRect() const {
  Rect base = container_ != nullptr ? container_->ScreenRect() : window_.ClientRect();
  if (container_ != nullptr) {
    base.top += 1;
    base.left += 1;
  }
  return Rect{base.top + spec_.top, base.left + spec_.left, spec_.height, spec_.width};
}

bool ControlBase::Usable() const {
  for (const ControlBase* c = this; c != nullptr; c = c->container_) {
    if (!c->visible_ || !c->enabled_) return false;
  }
  return true;
}

bool ControlBase::CanFocus() const { return spec_.tab_stop && Usable(); }

std::uint8_t ControlBase::fg() const {
  return static_cast<std::uint8_t>(spec_.fore_color >= 0 ? spec_.fore_color
                                                         : window_.spec().fore_color);
}

std::uint8_t ControlBase::bg() const {
  return static_cast<std::uint8_t>(spec_.back_color >= 0 ? spec_.back_color
                                                         : window_.spec().back_color);
}

void ControlBase::Changed() { window_.engine().dirty = true; }

namespace {

class PlainControl : public ControlBase {
 public:
  using ControlBase::ControlBase;
  void Draw(Screen&) const override {}
};

class CheckBoxImpl : public ControlBase, public CheckBox {
 public:
  CheckBoxImpl(WindowImpl& w, const ControlSpec& s) : ControlBase(w, s), value_(s.value) {}
  void Draw(Screen&) const override {}
  int value() const override { return value_; }
  void SetValue(int value) override {
    if (value == value_) return;
    value_ = value;
    Changed();
  }

 private:
  int value_;
};

class DriveListImpl : public ControlBase, public DriveList {
 public:
  using ControlBase::ControlBase;
  void Draw(Screen&) const override {}
  std::string drive() const override { return "/"; }
  Status SetDrive(std::string_view) override { return {}; }
  int count() const override { return 0; }
  std::string entry(int) const override { return {}; }
  int list_index() const override { return 0; }
};

class DirListImpl : public ControlBase, public DirList {
 public:
  using ControlBase::ControlBase;
  void Draw(Screen&) const override {}
  const std::string& path() const override { return path_; }
  Status SetPath(std::string_view path) override {
    path_ = path;
    return {};
  }
  int count() const override { return 0; }
  std::string entry(int) const override { return {}; }
  int list_index() const override { return 0; }
  void SetListIndex(int) override {}
  int current_index() const override { return 0; }
  Status Refresh() override { return {}; }

 private:
  std::string path_;
};

class FileListImpl : public ControlBase, public FileList {
 public:
  using ControlBase::ControlBase;
  void Draw(Screen&) const override {}
  const std::string& path() const override { return path_; }
  Status SetPath(std::string_view path) override {
    path_ = path;
    return {};
  }
  const std::string& pattern() const override { return spec_.pattern; }
  void SetPattern(std::string_view pattern) override { spec_.pattern = pattern; }
  int attributes() const override { return spec_.attributes; }
  void SetAttributes(int attributes) override { spec_.attributes = attributes; }
  std::string file_name() const override { return {}; }
  void SetFileName(std::string_view) override {}
  int count() const override { return 0; }
  std::string entry(int) const override { return {}; }
  int list_index() const override { return -1; }
  void SetListIndex(int) override {}
  Status Refresh() override { return {}; }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<ControlBase> MakeControl(WindowImpl& window, const ControlSpec& spec) {
  switch (spec.kind) {
    case ControlKind::kCheckBox:
      return std::make_unique<CheckBoxImpl>(window, spec);
    case ControlKind::kDriveList:
      return std::make_unique<DriveListImpl>(window, spec);
    case ControlKind::kDirList:
      return std::make_unique<DirListImpl>(window, spec);
    case ControlKind::kFileList:
      return std::make_unique<FileListImpl>(window, spec);
    default:
      return std::make_unique<PlainControl>(window, spec);
  }
}

}  // namespace sonarex::forms
