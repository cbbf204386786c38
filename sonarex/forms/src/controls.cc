#include <algorithm>
#include <cctype>

#include "text/cp437.h"
#include "src/engine.h"
#include "src/lists.h"

namespace sonarex::forms {

ParsedCaption ParseCaption(std::string_view caption) {
  ParsedCaption p;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    char c = caption[i];
    // Only the first single '&' marks a key: a later one is shown as it is,
    // so that a path or name in a caption ("D&irectory: /mods/Rock&Roll")
    // keeps its own '&'.
    if (c == '&' && i + 1 < caption.size() && (p.key == 0 || caption[i + 1] == '&')) {
      ++i;
      c = caption[i];
      if (c != '&') {
        p.key = std::tolower(static_cast<unsigned char>(c));
        p.key_pos = static_cast<int>(p.text.size());
      }
    }
    p.text += c;
  }
  return p;
}

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

ControlBase::ControlBase(WindowImpl& window, const ControlSpec& desc)
    : window_(window),
      spec_(desc),
      caption_(desc.caption),
      parsed_(ParseCaption(desc.caption)),
      visible_(desc.visible),
      enabled_(desc.enabled) {}

Window& ControlBase::window() const { return window_; }

void ControlBase::SetCaption(std::string_view caption) {
  if (caption == caption_) return;
  caption_ = caption;
  parsed_ = ParseCaption(caption_);
  if (spec_.kind == ControlKind::kLabel) {
    window_.engine().ShowNow(*this);
  } else {
    Changed();
  }
}

void ControlBase::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (!visible && focused()) window_.FocusNext(false);
  Changed();
}

void ControlBase::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled && focused()) window_.FocusNext(false);
  Changed();
}

bool ControlBase::focused() const { return window_.focus() == this; }

void ControlBase::SetFocus() {
  if (CanFocus() || !window_.shown()) window_.SetFocusTo(this);
}

Rect ControlBase::ScreenRect() const {
  Rect base = window_.ClientRect();
  if (container_ != nullptr) {
    base = container_->ScreenRect();
    base.top += 1;  // inside the frame's border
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
  for (const ControlBase* c = this; c != nullptr; c = c->container_) {
    if (!c->enabled_) return kDarkGray;
  }
  return static_cast<std::uint8_t>(spec_.fore_color >= 0 ? spec_.fore_color
                                                         : window_.desc().fore_color);
}

std::uint8_t ControlBase::bg() const {
  return static_cast<std::uint8_t>(spec_.back_color >= 0 ? spec_.back_color
                                                         : window_.desc().back_color);
}

void ControlBase::Changed() { window_.engine().dirty = true; }

void ControlBase::Click() { window_.Raise(EventKind::kClick, this); }

void ControlBase::ReportError(std::string_view text) {
  Event e{EventKind::kError, window_.app(), window_, this, spec_.name};
  e.error = text;
  if (!window_.Raise(e)) window_.app().MessageBox(text, kMbTypeOk, "Error");
}

namespace {

// Cells that show a caption centred in `width`.
int CentredCol(int col, int width, const ParsedCaption& caption) {
  return col + std::max(0, (width - static_cast<int>(caption.text.size())) / 2);
}

class ButtonImpl : public ControlBase {
 public:
  using ControlBase::ControlBase;

  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    const std::uint8_t f = fg(), b = bg();
    FillRect(screen, r, {' ', f, b});
    int row = r.top + r.height / 2;
    int inner_left = r.left + 1, inner_width = r.width - 2;
    if (r.height >= 3) {
      DrawBox(screen, r, focused(), f, b);
    } else {
      screen.Put(row, r.left, {'[', f, b});
      screen.Put(row, r.left + r.width - 1, {']', f, b});
    }
    if (focused()) {
      DrawText(screen, row, inner_left, inner_width, "", kFocusFg, kFocusBg);
      DrawCaption(screen, row, CentredCol(inner_left, inner_width, parsed_),
                  std::min<int>(inner_width, parsed_.text.size()), parsed_, kFocusFg, kFocusBg);
    } else {
      DrawCaption(screen, row, CentredCol(inner_left, inner_width, parsed_),
                  std::min<int>(inner_width, parsed_.text.size()), parsed_, f, b);
    }
  }
  bool HandleKey(const Input& in) override {
    if (in.alt || (in.key != kKeyEnter && in.key != kKeySpace)) return false;
    Click();
    return true;
  }
  bool HandleMouse(const Input& in) override {
    if (in.action == MouseAction::kRelease) Click();
    return true;
  }
  void OnAccessKey() override { Click(); }
  bool TakesEnter() const override { return true; }
  std::string KeyHelp() const override { return EnterHelp(parsed_.text); }
  Cursor CursorAt() const override {
    Rect r = ScreenRect();
    return {false, r.top + r.height / 2, CentredCol(r.left + 1, r.width - 2, parsed_)};
  }
};

class LabelImpl : public ControlBase {
 public:
  using ControlBase::ControlBase;

  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    FillRect(screen, r, {' ', fg(), bg()});
    if (spec_.ellipsis && static_cast<int>(parsed_.text.size()) > r.width && r.width > 3) {
      ParsedCaption cut = parsed_;
      cut.text = cut.text.substr(0, static_cast<std::size_t>(r.width - 3)) + "...";
      DrawCaption(screen, r.top, r.left, r.width, cut, fg(), bg());
      return;
    }
    DrawCaption(screen, r.top, r.left, r.width, parsed_, fg(), bg());
  }
  bool HandleMouse(const Input& in) override {
    if (in.action == MouseAction::kRelease) Click();
    if (in.action == MouseAction::kDoubleClick) window_.Raise(EventKind::kDoubleClick, this);
    return true;
  }
};

class FrameImpl : public ControlBase {
 public:
  using ControlBase::ControlBase;

  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    FillRect(screen, r, {' ', fg(), bg()});
    DrawBox(screen, r, false, fg(), bg());
    if (!parsed_.text.empty() && r.width > 4) {
      int width = std::min<int>(parsed_.text.size() + 2, r.width - 2);
      DrawText(screen, r.top, r.left + 1, width, "", fg(), bg());
      DrawCaption(screen, r.top, r.left + 2, width - 2, parsed_, fg(), bg());
    }
  }
};

class CheckBoxImpl : public ControlBase, public CheckBox {
 public:
  CheckBoxImpl(WindowImpl& w, const ControlSpec& s) : ControlBase(w, s), value_(s.value) {}

  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    const std::uint8_t f = fg(), b = bg();
    FillRect(screen, r, {' ', f, b});
    static constexpr std::uint8_t kMarks[] = {' ', 'X', 0xB1};
    screen.Write(r.top, r.left, "[ ]", f, b);
    screen.Put(r.top, r.left + 1, {kMarks[value_ >= 0 && value_ <= 2 ? value_ : 0], f, b});
    int width = std::min<int>(r.width - 4, parsed_.text.size());
    if (focused()) {
      DrawCaption(screen, r.top, r.left + 4, width, parsed_, kFocusFg, kFocusBg);
    } else {
      DrawCaption(screen, r.top, r.left + 4, r.width - 4, parsed_, f, b);
    }
  }
  bool HandleKey(const Input& in) override {
    if (in.alt || in.key != kKeySpace) return false;
    Toggle();
    return true;
  }
  bool HandleMouse(const Input& in) override {
    if (in.action == MouseAction::kRelease) Toggle();
    return true;
  }
  void OnAccessKey() override { Toggle(); }
  std::string KeyHelp() const override { return value_ == 0 ? "Space Check" : "Space Uncheck"; }
  Cursor CursorAt() const override {
    Rect r = ScreenRect();
    return {false, r.top, r.left + 1};
  }

  int value() const override { return value_; }
  void SetValue(int value) override {
    if (value == value_) return;
    value_ = value;
    Changed();
  }

 private:
  void Toggle() {
    value_ = value_ == 0 ? 1 : 0;
    Changed();
    Click();
  }

  int value_;
};

// The field's text is kept as its characters, each with the bytes that
// make it in the caption (the locale's encoding, as typed) and the cell that
// shows it: a character the screen cannot show is kept, shown as a stand-in.
class TextBoxImpl : public ControlBase {
 public:
  // A starting text stands selected, so that a name typed anew replaces it.
  TextBoxImpl(WindowImpl& w, const ControlSpec& s) : ControlBase(w, s) {
    parsed_ = {};
    chars_ = text::SplitName(caption_);
    cursor_ = static_cast<int>(chars_.size());
    selected_ = !caption_.empty();
  }

  void SetCaption(std::string_view caption) override {
    if (caption == caption_) return;
    caption_ = caption;
    chars_ = text::SplitName(caption_);
    cursor_ = static_cast<int>(chars_.size());
    selected_ = false;
    Changed();
  }
  void Draw(Screen& screen) const override {
    Rect r = ScreenRect();
    Scroll();
    FillRect(screen, r, {' ', kWhite, kBlue});
    const std::uint8_t fg = selected_ ? kBlue : kWhite, bg = selected_ ? kWhite : kBlue;
    for (int i = 0; i < r.width && scroll_ + i < static_cast<int>(chars_.size()); ++i)
      screen.Put(r.top, r.left + i, {chars_[scroll_ + i].cell, fg, bg});
  }
  bool HandleKey(const Input& in) override {
    if (in.alt || in.ctrl) return false;
    // Every typed character is text, whatever its CP437 code; a key code
    // from 32 on stands for its CP437 character.
    const bool typed = in.text != 0 || (in.key >= 32 && in.key <= 255 && in.key != 127);
    if (selected_) {
      switch (in.key) {
        case kKeyLeft:
        case kKeyRight:
        case kKeyHome:
        case kKeyEnd:
          selected_ = false;
          break;
        case kKeyBackspace:
        case kKeyDelete:
          Clear();
          return true;
        default:
          if (!typed) return false;
          break;
      }
      if (typed) Clear();
    }
    const int size = static_cast<int>(chars_.size());
    if (typed) {
      const char32_t cp =
          in.text != 0 ? in.text : text::Cp437ToUnicode(static_cast<std::uint8_t>(in.key));
      chars_.insert(chars_.begin() + cursor_++, text::TypedChar(cp));
    } else {
      switch (in.key) {
        case kKeyLeft:
          cursor_ = std::max(0, cursor_ - 1);
          break;
        case kKeyRight:
          cursor_ = std::min(size, cursor_ + 1);
          break;
        case kKeyHome:
          cursor_ = 0;
          break;
        case kKeyEnd:
          cursor_ = size;
          break;
        case kKeyBackspace:
          if (cursor_ == 0) return true;
          chars_.erase(chars_.begin() + --cursor_);
          break;
        case kKeyDelete:
          if (cursor_ < size) chars_.erase(chars_.begin() + cursor_);
          break;
        default:
          return false;
      }
    }
    TextChanged();
    return true;
  }
  bool HandleMouse(const Input& in) override {
    if (in.action == MouseAction::kPress || in.action == MouseAction::kDoubleClick) {
      selected_ = false;
      Scroll();
      cursor_ = std::min<int>(chars_.size(), scroll_ + in.col - ScreenRect().left);
      Changed();
    }
    return true;
  }
  Cursor CursorAt() const override {
    Scroll();
    Rect r = ScreenRect();
    return {true, r.top, r.left + cursor_ - scroll_};
  }

 private:
  // Keeps the cursor inside the field.
  void Scroll() const {
    const int width = std::max(1, spec_.width);
    if (cursor_ < scroll_) scroll_ = cursor_;
    if (cursor_ >= scroll_ + width) scroll_ = cursor_ - width + 1;
  }

  void TextChanged() {
    caption_.clear();
    for (const text::TextChar& c : chars_) caption_ += c.bytes;
    Changed();
  }

  void Clear() {
    chars_.clear();
    cursor_ = 0;
    selected_ = false;
    TextChanged();
  }

  std::vector<text::TextChar> chars_;
  int cursor_ = 0;
  mutable int scroll_ = 0;
  bool selected_ = false;
};

}  // namespace

std::unique_ptr<ControlBase> MakeControl(WindowImpl& window, const ControlSpec& desc) {
  switch (desc.kind) {
    case ControlKind::kButton:
      return std::make_unique<ButtonImpl>(window, desc);
    case ControlKind::kLabel:
      return std::make_unique<LabelImpl>(window, desc);
    case ControlKind::kFrame:
      return std::make_unique<FrameImpl>(window, desc);
    case ControlKind::kCheckBox:
      return std::make_unique<CheckBoxImpl>(window, desc);
    case ControlKind::kTextBox:
      return std::make_unique<TextBoxImpl>(window, desc);
    case ControlKind::kDriveList:
      return MakeDriveList(window, desc);
    case ControlKind::kDirList:
      return MakeDirList(window, desc);
    case ControlKind::kFileList:
      return MakeFileList(window, desc);
  }
  return std::make_unique<LabelImpl>(window, desc);
}

}  // namespace sonarex::forms
