#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "src/engine.h"

namespace sonarex::forms {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Shown(const ControlBase* c) {
  for (; c != nullptr; c = c->container()) {
    if (!c->visible()) return false;
  }
  return true;
}

// Title line boxes, counted from the window's left and right border columns.
constexpr int kBoxWidth = 3;

// One item of the key-help line: a key and what it does. When the line is
// too long for the border, the items of the lowest rank go first.
struct HelpItem {
  std::string key;
  std::string action;
  int rank;
};

// Items two blanks apart, each its key, a blank and its action.
void AddHelp(std::vector<HelpItem>& items, std::string_view text, int rank) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find("  ", i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(i, end - i);
    const std::size_t blank = item.find(' ');
    if (!item.empty()) {
      items.push_back({std::string(item.substr(0, blank)),
                       blank == std::string_view::npos ? "" : std::string(item.substr(blank + 1)),
                       rank});
    }
    i = text.find_first_not_of(' ', end);
    if (i == std::string_view::npos) break;
  }
}

int HelpWidth(const std::vector<HelpItem>& items) {
  int width = 0;
  for (const HelpItem& it : items) {
    width += static_cast<int>(it.key.size() + (it.action.empty() ? 0 : 1 + it.action.size()));
  }
  return width + 2 * std::max(0, static_cast<int>(items.size()) - 1);
}

// Ranks: what the focused control does first, then Enter and Esc of the
// window, its own keys and the menu bar, moving among a group, Tab.
constexpr int kRankControl = 5, kRankEnterEsc = 4, kRankWindow = 3, kRankMove = 2, kRankTab = 1;

}  // namespace

WindowImpl::WindowImpl(Application& app, const WindowSpec& desc)
    : app_(app), spec_(desc), caption_(desc.caption) {
  for (const ControlSpec& cs : spec_.controls) controls_.push_back(MakeControl(*this, cs));
  for (auto& c : controls_) {
    if (!c->desc().container.empty()) c->set_container(Lookup(c->desc().container));
    tab_order_.push_back(c.get());
  }
  std::stable_sort(tab_order_.begin(), tab_order_.end(), [](ControlBase* a, ControlBase* b) {
    return a->desc().tab_index < b->desc().tab_index;
  });
  for (const Binding& b : spec_.handlers) On(b.control, b.event, b.handler);
}

WindowImpl::~WindowImpl() { engine().Forget(this); }

Application::Impl& WindowImpl::engine() const { return app_.impl(); }

ControlBase* WindowImpl::Lookup(std::string_view name) const {
  for (const auto& c : controls_) {
    if (SameName(c->name(), name)) return c.get();
  }
  return nullptr;
}

Control* WindowImpl::Find(std::string_view name) { return Lookup(name); }

void WindowImpl::On(std::string_view control, EventKind event, Handler handler) {
  std::string key = SameName(control, spec_.name) ? std::string() : Lower(control);
  handlers_[{key, event}] = std::move(handler);
}

bool WindowImpl::Raise(Event& event) {
  std::string key = SameName(event.source, spec_.name) ? std::string() : Lower(event.source);
  auto it = handlers_.find({key, event.kind});
  if (it == handlers_.end() || !it->second) return false;
  Handler h = it->second;  // the handler may rebind itself
  h(event);
  return true;
}

bool WindowImpl::HasHandler(std::string_view control, EventKind kind) const {
  auto it = handlers_.find({SameName(control, spec_.name) ? std::string() : Lower(control), kind});
  return it != handlers_.end() && it->second;
}

bool WindowImpl::Raise(EventKind kind, ControlBase* control) {
  Event e{kind, app_, *this, control, control != nullptr ? control->name() : spec_.name};
  return Raise(e);
}

bool WindowImpl::RaiseNamed(EventKind kind, std::string_view source) {
  Event e{kind, app_, *this, nullptr, std::string(source)};
  return Raise(e);
}

void WindowImpl::RequestClose() {
  Event e{EventKind::kCloseRequest, app_, *this, nullptr, spec_.name};
  Raise(e);
  if (!e.cancel) Hide();
}

void WindowImpl::Show() {
  Application::Impl& eng = engine();
  eng.CloseMenu();
  if (eng.popup != nullptr) eng.popup = nullptr;
  if (!shown_) {
    shown_ = true;
    if (!focus_set_by_program_ || focus_ == nullptr || !focus_->CanFocus()) FocusFirst();
    focus_set_by_program_ = false;
  }
  auto& z = eng.z_order;
  z.erase(std::remove(z.begin(), z.end(), this), z.end());
  z.push_back(this);
  eng.dirty = true;
}

void WindowImpl::ShowModal() {
  Show();
  Application::Impl& eng = engine();
  eng.modal.push_back(this);
  {
    struct Pop {
      Application::Impl& eng;
      WindowImpl* window;
      ~Pop() { std::erase(eng.modal, window); }
    } pop{eng, this};
    eng.RunLoop([this] { return !shown_; });
  }
  if (WindowImpl* below = eng.Active(); below != nullptr && below != this)
    below->Raise(EventKind::kActivate, nullptr);
}

void WindowImpl::Hide() {
  if (!shown_) return;
  shown_ = false;
  Application::Impl& eng = engine();
  if (eng.menu.window == this) eng.CloseMenu();
  if (eng.popup != nullptr && &eng.popup->owner() == this) eng.popup = nullptr;
  if (eng.pressed != nullptr && &eng.pressed->owner() == this) eng.pressed = nullptr;
  std::erase(eng.z_order, this);
  eng.dirty = true;
}

void WindowImpl::SetCaption(std::string_view caption) {
  caption_ = caption;
  engine().dirty = true;
}

void WindowImpl::SetState(WindowState state) {
  state_ = state;
  engine().dirty = true;
}

Rect WindowImpl::ScreenRect() const {
  switch (state_) {
    case WindowState::kMaximized:
      return Rect{0, 0, kScreenRows, kScreenCols};
    case WindowState::kMinimized: {
      const int slot = engine().MinimizedSlot(this);
      // Along the bottom row the terminal shows.
      const int row = std::max(kMinRows, engine().backend->ShownRows()) - 1;
      return Rect{row, std::min(slot * 20, kScreenCols - 20), 1, 20};
    }
    case WindowState::kNormal:
      break;
  }
  return Rect{spec_.top, spec_.left, spec_.height, spec_.width};
}

Rect WindowImpl::ClientRect() const {
  Rect r = state_ == WindowState::kMinimized
               ? Rect{spec_.top, spec_.left, spec_.height, spec_.width}
               : ScreenRect();
  int b = spec_.border ? 1 : 0;
  int m = has_menu() ? 1 : 0;
  return Rect{r.top + b + m, r.left + b, r.height - 2 * b - m, r.width - 2 * b};
}

void WindowImpl::Draw(Screen& screen, bool active) const {
  const Application::Impl& eng = engine();
  const Rect r = ScreenRect();
  const std::uint8_t fg = static_cast<std::uint8_t>(spec_.fore_color);
  const std::uint8_t bg = static_cast<std::uint8_t>(spec_.back_color);
  const std::uint8_t tfg = active ? static_cast<std::uint8_t>(eng.title_fg) : fg;
  const std::uint8_t tbg = active ? static_cast<std::uint8_t>(eng.title_bg) : bg;
  if (state_ == WindowState::kMinimized) {
    DrawText(screen, r.top, r.left, r.width, "[" + caption_.substr(0, r.width - 2) + "]", tfg, tbg);
    return;
  }
  FillRect(screen, r, {' ', fg, bg});
  if (spec_.border) {
    DrawBox(screen, r, true, fg, bg);
    const int right = r.left + r.width - 1;
    for (int col = r.left; col <= right; ++col) {
      if (screen.Contains(r.top, col)) screen.at(r.top, col) = {screen.at(r.top, col).ch, tfg, tbg};
    }
    int free_left = r.left + 1, free_right = right - 1;
    if (spec_.window_menu) {
      screen.Write(r.top, r.left + 1, "[\xF0]", tfg, tbg);
      free_left += kBoxWidth;
    }
    if (CanMaximize()) {
      const char* glyph = state_ == WindowState::kMaximized ? "[\x12]" : "[\x1E]";
      screen.Write(r.top, free_right - kBoxWidth + 1, glyph, tfg, tbg);
      free_right -= kBoxWidth;
    }
    if (spec_.min_button) {
      screen.Write(r.top, free_right - kBoxWidth + 1, "[\x1F]", tfg, tbg);
      free_right -= kBoxWidth;
    }
    const int room = free_right - free_left + 1;
    std::string title = caption_.empty() ? "" : " " + caption_ + " ";
    if (static_cast<int>(title.size()) > room) title = title.substr(0, std::max(0, room));
    const int at = free_left + (room - static_cast<int>(title.size())) / 2;
    screen.Write(r.top, at, title, tfg, tbg);
    if (active) DrawKeyHelp(screen, r);
  }
  if (has_menu()) {
    const int row = r.top + (spec_.border ? 1 : 0);
    DrawText(screen, row, r.left + 1, r.width - 2, "", fg, bg);
    for (int t = 0; t < static_cast<int>(spec_.menu.size()); ++t) {
      const ParsedCaption p = ParseCaption(spec_.menu[t].caption);
      const bool mark = eng.menu.window == this && !eng.menu.window_menu && eng.menu.title == t;
      const std::uint8_t f = !spec_.menu[t].enabled ? std::uint8_t{kDarkGray}
                             : mark                 ? kFocusFg
                                                    : fg;
      const std::uint8_t b = mark ? kFocusBg : bg;
      const int col = eng.TitleCol(this, t);
      DrawText(screen, row, col, static_cast<int>(p.text.size()) + 2, "", f, b);
      DrawCaption(screen, row, col + 1, static_cast<int>(p.text.size()), p, f, b);
    }
  }
  // Frames first, so that the controls inside them stay visible.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : controls_) {
      if ((c->kind() == ControlKind::kFrame) == (pass == 0) && Shown(c.get())) c->Draw(screen);
    }
  }
}

void WindowImpl::SetKeyHelp(std::string_view text) {
  if (text == key_help_) return;
  key_help_ = text;
  Application::Impl& eng = engine();
  eng.dirty = true;
  if (shown_ && eng.Active() == this) eng.Present();
}

std::string WindowImpl::KeyHelpText() const {
  const Application::Impl& eng = engine();
  std::vector<HelpItem> items;
  if (!key_help_.empty()) {
    AddHelp(items, key_help_, kRankControl);
  } else if (eng.menu.window == this) {
    if (!eng.menu.window_menu && spec_.menu.size() > 1) AddHelp(items, "\x1B\x1A Menus", kRankMove);
    if (eng.menu.open && eng.MenuItemCount() > 0) AddHelp(items, "\x18\x19 Move", kRankMove);
    AddHelp(items, "Enter Choose  Esc Close", kRankControl);
  } else if (eng.popup != nullptr && &eng.popup->owner() == this) {
    AddHelp(items, "\x18\x19 Move  Enter Choose  Esc Close", kRankControl);
  } else {
    const ControlBase* f = focus_ != nullptr && focus_->CanFocus() ? focus_ : nullptr;
    int stops = 0;
    for (const ControlBase* c : tab_order_) stops += c->CanFocus() ? 1 : 0;
    if (stops > 1) AddHelp(items, "Tab Next", kRankTab);
    if (f != nullptr &&
        (f->kind() == ControlKind::kButton || f->kind() == ControlKind::kCheckBox)) {
      int group = 0;
      for (const ControlBase* c : tab_order_) group += c->kind() == f->kind() && c->CanFocus();
      if (group > 1) {
        AddHelp(items, f->kind() == ControlKind::kButton ? "\x1B\x1A Move" : "\x18\x19 Move",
                kRankMove);
      }
    }
    std::string enter_action;
    if (f != nullptr) {
      AddHelp(items, f->KeyHelp(), kRankControl);
      if (f->kind() == ControlKind::kButton) enter_action = f->parsed().text;
    }
    for (const ControlBase* c : tab_order_) {
      if (c->kind() != ControlKind::kButton || !c->Usable()) continue;
      if (c->desc().default_button && (f == nullptr || !f->TakesEnter()) && enter_action.empty()) {
        enter_action = c->parsed().text;
        AddHelp(items, "Enter " + enter_action, kRankEnterEsc);
      }
    }
    for (const ControlBase* c : tab_order_) {
      if (c->kind() == ControlKind::kButton && c->Usable() && c->desc().cancel_button &&
          c->parsed().text != enter_action) {
        AddHelp(items, "Esc " + c->parsed().text, kRankEnterEsc);
        break;
      }
    }
    AddHelp(items, spec_.key_help, kRankWindow);
    if (has_menu()) AddHelp(items, "F10 Menu", kRankWindow);
  }
  // Room: the bottom line less its corners, a line cell and a blank each side.
  const Rect r = ScreenRect();
  const int room = r.width - 6;
  while (!items.empty() && HelpWidth(items) > room) {
    auto least = items.begin();
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->rank <= least->rank) least = it;
    }
    items.erase(least);
  }
  std::string text;
  for (const HelpItem& it : items) {
    if (!text.empty()) text += "  ";
    text += it.key;
    if (!it.action.empty()) text += " " + it.action;
  }
  return text;
}

void WindowImpl::DrawKeyHelp(Screen& screen, const Rect& r) const {
  const std::string text = KeyHelpText();
  if (text.empty()) return;
  const std::uint8_t fg = static_cast<std::uint8_t>(spec_.fore_color);
  const std::uint8_t bg = static_cast<std::uint8_t>(spec_.back_color);
  const int row = r.top + r.height - 1;
  const int width = static_cast<int>(text.size()) + 2;
  int col = r.left + (r.width - width) / 2;
  screen.Put(row, col++, {' ', fg, bg});
  // Each item's key stands out as an access key does.
  bool in_key = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ') {
      in_key = false;
    } else if (i >= 2 && text[i - 1] == ' ' && text[i - 2] == ' ') {
      in_key = true;
    }
    screen.Put(row, col++, {static_cast<std::uint8_t>(c), in_key ? HotColor(fg) : fg, bg});
  }
  screen.Put(row, col, {' ', fg, bg});
}

ControlBase* WindowImpl::ControlAt(int row, int col) const {
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
      const ControlBase* c = it->get();
      if ((c->kind() == ControlKind::kFrame) != (pass == 1) || !Shown(c)) continue;
      if (c->ScreenRect().Contains(row, col)) return c->Usable() ? it->get() : nullptr;
    }
  }
  return nullptr;
}

void WindowImpl::HandleKey(const Input& original) {
  Application::Impl& eng = engine();
  Input in = original;
  const bool window_menu_key = in.alt && (in.key == kKeySpace || in.key == '-');
  if (state_ == WindowState::kMinimized) {
    // Any key brings the window back (it would act on it), Alt+Space opens
    // its window menu.
    if (window_menu_key && spec_.window_menu) {
      eng.OpenWindowMenu(this);
    } else {
      SetState(WindowState::kNormal);
    }
    return;
  }
  ControlBase* f = focus_ != nullptr && focus_->CanFocus() ? focus_ : nullptr;
  const int code = in.alt || in.ctrl ? 0 : CharCode(in.key);
  if (f != nullptr && code != 0 && code != kKeyTab) {
    Event e{EventKind::kKeyPress, app_, *this, f, f->name()};
    e.key = code;
    if (Raise(e)) {
      // The handler may have closed this window or opened another one.
      if (!shown_ || eng.Active() != this || eng.popup != nullptr || eng.menu.window != nullptr)
        return;
      if (e.key == 0) return;
      if (e.key != code) {  // changed by the handler: the new key, not what was typed
        in.key = e.key;
        in.text = 0;
      }
      f = focus_ != nullptr && focus_->CanFocus() ? focus_ : nullptr;
    }
  }
  if (f != nullptr && f->HandleKey(in)) return;
  if (in.ctrl) return;
  if (f != nullptr && !in.alt && MoveAmong(f, in.key)) return;
  // In a dialog (a window without a menu bar) a letter the focused control
  // leaves is an access key, as with Alt: a text field takes every letter.
  if (!in.alt && !has_menu() && in.key > 32 && in.key < 256 && AccessKey(std::tolower(in.key)))
    return;
  if (!in.alt && (in.key == kKeyTab || in.key == kKeyBackTab)) {
    FocusNext(in.key == kKeyBackTab || in.shift);
    return;
  }
  if (!in.alt && (in.key == kKeyEnter || in.key == kKeyEsc)) {
    for (ControlBase* c : tab_order_) {
      const bool wanted = in.key == kKeyEnter ? c->desc().default_button : c->desc().cancel_button;
      if (c->kind() == ControlKind::kButton && wanted && c->Usable()) {
        c->Click();
        return;
      }
    }
    return;
  }
  if (window_menu_key) {
    if (spec_.window_menu) eng.OpenWindowMenu(this);
    return;
  }
  if ((in.key == kKeyF10 && !in.alt) || in.key == kKeyAltAlone) {
    if (has_menu()) eng.EnterMenu(this, 0, false);
    return;
  }
  if (in.alt && in.key > 32 && in.key < 256) {
    const int key = std::tolower(in.key);
    if (AccessKey(key)) return;
    for (int t = 0; t < static_cast<int>(spec_.menu.size()); ++t) {
      if (ParseCaption(spec_.menu[t].caption).key == key && spec_.menu[t].enabled) {
        if (spec_.menu[t].items.empty()) {
          RaiseNamed(EventKind::kClick, spec_.menu[t].name);
        } else {
          eng.EnterMenu(this, t, true);
        }
        return;
      }
    }
    for (const MenuTitleSpec& title : spec_.menu) {
      for (const MenuItemSpec& item : title.items) {
        if (title.enabled && item.enabled && item.alt_key != 0 &&
            std::tolower(static_cast<unsigned char>(item.alt_key)) == key) {
          RaiseNamed(EventKind::kClick, item.name);
          return;
        }
      }
    }
  }
}

bool WindowImpl::MoveAmong(ControlBase* from, int key) {
  const ControlKind kind = from->kind();
  if ((kind != ControlKind::kButton && kind != ControlKind::kCheckBox) ||
      (key != kKeyUp && key != kKeyDown && key != kKeyLeft && key != kKeyRight))
    return false;
  std::vector<ControlBase*> group;
  for (ControlBase* c : tab_order_) {
    if (c->kind() == kind && c->CanFocus()) group.push_back(c);
  }
  if (group.size() < 2) return false;
  auto reading = [](const ControlBase* a, const ControlBase* b) {
    const Rect ra = a->ScreenRect(), rb = b->ScreenRect();
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  };
  std::stable_sort(group.begin(), group.end(), reading);
  const Rect at = from->ScreenRect();
  const bool forward = key == kKeyDown || key == kKeyRight;
  const bool vertical = key == kKeyUp || key == kKeyDown;
  // The nearest one in that direction: below or above in the same column,
  // or beside in the same row.
  ControlBase* best = nullptr;
  int best_distance = 0, best_offset = 0;
  for (ControlBase* c : group) {
    const Rect r = c->ScreenRect();
    int distance = 0, offset = 0;
    if (vertical) {
      if (r.left >= at.left + at.width || at.left >= r.left + r.width) continue;
      distance = forward ? r.top - at.top : at.top - r.top;
      offset = std::abs(r.left - at.left);
    } else {
      if (r.top != at.top) continue;
      distance = forward ? r.left - at.left : at.left - r.left;
    }
    if (distance <= 0) continue;
    if (best == nullptr || distance < best_distance ||
        (distance == best_distance && offset < best_offset)) {
      best = c;
      best_distance = distance;
      best_offset = offset;
    }
  }
  // Else the next or the previous one in reading order, round the end.
  if (best == nullptr) {
    const auto n = static_cast<std::ptrdiff_t>(group.size());
    const std::ptrdiff_t i = std::find(group.begin(), group.end(), from) - group.begin();
    if (i == n) return false;
    best = group[static_cast<std::size_t>((i + (forward ? 1 : n - 1)) % n)];
  }
  SetFocusTo(best);
  return true;
}

bool WindowImpl::AccessKey(int key) {
  const int n = static_cast<int>(tab_order_.size());
  if (n == 0) return false;
  auto at = std::find(tab_order_.begin(), tab_order_.end(), focus_);
  const int start = at == tab_order_.end() ? -1 : static_cast<int>(at - tab_order_.begin());
  for (int step = 1; step <= n; ++step) {
    ControlBase* c = tab_order_[(start + step + n) % n];
    if (c->access_key() != key || !c->Usable()) continue;
    switch (c->kind()) {
      case ControlKind::kLabel:
      case ControlKind::kFrame:
        if (ControlBase* next = NextTabStopAfter(c)) SetFocusTo(next);
        return true;
      case ControlKind::kButton:
      case ControlKind::kCheckBox:
        if (c->CanFocus()) SetFocusTo(c);
        c->OnAccessKey();
        return true;
      default:
        if (c->CanFocus()) SetFocusTo(c);
        return true;
    }
  }
  return false;
}

void WindowImpl::HandleMouse(const Input& in) {
  Application::Impl& eng = engine();
  const Rect r = ScreenRect();
  if (in.action == MouseAction::kRelease) {
    ControlBase* p = eng.pressed;
    eng.pressed = nullptr;
    if (p != nullptr && &p->owner() == this && ControlAt(in.row, in.col) == p) p->HandleMouse(in);
    return;
  }
  const bool press = in.action == MouseAction::kPress || in.action == MouseAction::kDoubleClick;
  if (state_ == WindowState::kMinimized) {
    if (press) SetState(WindowState::kNormal);
    return;
  }
  if (press && spec_.border && in.row == r.top) {
    const int right = r.left + r.width - 1;
    int box_right = right - 1;
    if (spec_.window_menu && in.col >= r.left + 1 && in.col < r.left + 1 + kBoxWidth) {
      eng.OpenWindowMenu(this);
      return;
    }
    if (CanMaximize()) {
      if (in.col > box_right - kBoxWidth && in.col <= box_right) {
        SetState(state_ == WindowState::kMaximized ? WindowState::kNormal
                                                   : WindowState::kMaximized);
        return;
      }
      box_right -= kBoxWidth;
    }
    if (spec_.min_button && in.col > box_right - kBoxWidth && in.col <= box_right) {
      SetState(WindowState::kMinimized);
    }
    return;
  }
  if (press && has_menu() && in.row == r.top + (spec_.border ? 1 : 0)) {
    eng.MenuBarPress(this, in.col);
    return;
  }
  ControlBase* c = ControlAt(in.row, in.col);
  if (c == nullptr) return;
  if (press) {
    if (c->CanFocus() && focus_ != c) SetFocusTo(c);
    eng.pressed = c;
  }
  c->HandleMouse(in);
}

void WindowImpl::SetFocusTo(ControlBase* control) {
  focus_ = control;
  if (!shown_) focus_set_by_program_ = true;
  engine().dirty = true;
}

void WindowImpl::FocusFirst() {
  focus_ = nullptr;
  for (ControlBase* c : tab_order_) {
    if (c->CanFocus()) {
      focus_ = c;
      break;
    }
  }
  engine().dirty = true;
}

void WindowImpl::FocusNext(bool backward) {
  const int n = static_cast<int>(tab_order_.size());
  auto at = std::find(tab_order_.begin(), tab_order_.end(), focus_);
  if (at == tab_order_.end()) {
    FocusFirst();
    return;
  }
  const int start = static_cast<int>(at - tab_order_.begin());
  for (int step = 1; step <= n; ++step) {
    ControlBase* c = tab_order_[((start + (backward ? -step : step)) % n + n) % n];
    if (c->CanFocus()) {
      SetFocusTo(c);
      return;
    }
  }
  if (!focus_->CanFocus()) focus_ = nullptr;
}

ControlBase* WindowImpl::NextTabStopAfter(const ControlBase* control) const {
  const int n = static_cast<int>(tab_order_.size());
  auto at = std::find(tab_order_.begin(), tab_order_.end(), control);
  const int start = at == tab_order_.end() ? -1 : static_cast<int>(at - tab_order_.begin());
  for (int step = 1; step <= n; ++step) {
    ControlBase* c = tab_order_[(start + step + n) % n];
    if (c->CanFocus()) return c;
  }
  return nullptr;
}

}  // namespace sonarex::forms
