#include <algorithm>
#include <array>
#include <cctype>

#include "src/engine.h"

namespace sonarex::forms {
namespace {

struct WindowMenuItem {
  const char* caption;
  WindowState state;  // the state it sets; Close sets none
  bool close;
};
constexpr std::array<WindowMenuItem, 4> kWindowMenu = {{
    {"&Restore", WindowState::kNormal, false},
    {"Mi&nimize", WindowState::kMinimized, false},
    {"Ma&ximize", WindowState::kMaximized, false},
    {"&Close", WindowState::kNormal, true},
}};

}  // namespace

Application::Impl::Impl(Application& a, std::unique_ptr<Backend> b)
    : app(a), backend(std::move(b)), drive_source(SystemDrives) {}

// Windows reach back into the engine when destroyed: destroy them while the
// rest of it still stands.
Application::Impl::~Impl() { windows.clear(); }

WindowImpl* Application::Impl::Active() const {
  if (!modal.empty()) return modal.back();
  return z_order.empty() ? nullptr : z_order.back();
}

void Application::Impl::Forget(WindowImpl* window) {
  if (std::erase(z_order, window) > 0) dirty = true;
  std::erase(modal, window);
  if (menu.window == window) menu = {};
  if (popup != nullptr && &popup->owner() == window) popup = nullptr;
  if (pressed != nullptr && &pressed->owner() == window) pressed = nullptr;
}

int Application::Impl::MinimizedSlot(const WindowImpl* window) const {
  int slot = 0;
  for (const auto& w : windows) {
    if (w.get() == window) return slot;
    if (w->shown() && w->state() == WindowState::kMinimized) ++slot;
  }
  return slot;
}

void Application::Impl::Compose() {
  screen.Fill(Cell{' ', kLightGray, kBlack});
  const WindowImpl* active = Active();
  for (WindowImpl* w : z_order) w->Draw(screen, w == active);
  DrawMenu(screen);
  if (popup != nullptr) popup->DrawPopup(screen);
}

namespace {

// The text cursor of the focused control. A hidden cursor names the cell a
// terminal that cannot hide it parks it on: the chosen menu item, the open
// drop-down, or the focused control.
Cursor CursorOf(const Application::Impl& eng) {
  const WindowImpl* w = eng.Active();
  if (eng.menu.window != nullptr) {
    if (eng.menu.open && eng.MenuItemCount() > 0) {
      const Rect r = eng.MenuRect();
      return {false, r.top + 1 + std::max(0, eng.menu.item), r.left + 1};
    }
    const WindowImpl* m = eng.menu.window;
    return {false, m->ScreenRect().top + (m->desc().border ? 1 : 0),
            eng.TitleCol(m, eng.menu.title)};
  }
  if (eng.popup != nullptr) {
    const Rect r = eng.popup->PopupRect();
    return {false, r.top + 1, r.left + 1};
  }
  if (w == nullptr || w->focused_control() == nullptr) return {};
  if (w->state() == WindowState::kMinimized) {
    const Rect r = w->ScreenRect();
    return {false, r.top, r.left};
  }
  const ControlBase& c = *w->focused_control();
  Cursor cursor = c.CursorAt();
  if (!cursor.visible) {
    const auto [row, col] = c.ParkCell();
    cursor.row = row;
    cursor.col = col;
  }
  return cursor;
}

}  // namespace

void Application::Impl::Present() {
  Compose();
  dirty = false;
  backend->Present(screen, CursorOf(*this));
}

void Application::Impl::ShowNow(ControlBase& control) {
  WindowImpl& w = control.owner();
  if (!w.shown() || w.state() == WindowState::kMinimized) {
    dirty = true;
    return;
  }
  // Nothing above the label: draw its cells alone. Otherwise compose all.
  if (dirty || z_order.back() != &w || popup != nullptr || menu.window != nullptr) {
    Present();
    return;
  }
  for (const ControlBase* c = &control; c != nullptr; c = c->container()) {
    if (!c->visible()) return;
  }
  control.Draw(screen);
  backend->Present(screen, CursorOf(*this));
}

void Application::Impl::RunLoop(const std::function<bool()>& done) {
  while (!done()) {
    if (dirty) Present();
    Dispatch(backend->WaitInput());
  }
}

void Application::Impl::Dispatch(const Input& in) {
  if (in.type == Input::Type::kResize) {
    dirty = true;
    return;
  }
  if (menu.window != nullptr) {
    in.type == Input::Type::kKey ? MenuKey(in) : MenuMouse(in);
    return;
  }
  if (popup != nullptr) {
    in.type == Input::Type::kKey ? popup->PopupKey(in) : popup->PopupMouse(in);
    return;
  }
  WindowImpl* active = Active();
  if (active == nullptr) return;
  if (in.type == Input::Type::kKey) {
    active->HandleKey(in);
    return;
  }
  if (in.action == MouseAction::kDrag) {
    // A drag belongs to the control the button went down on, wherever the
    // pointer has moved since (a scroll-bar thumb follows it).
    if (pressed != nullptr && &pressed->owner() == active && pressed->Usable())
      pressed->HandleMouse(in);
    return;
  }
  if (in.action == MouseAction::kRelease) {
    // Only the active window's control may complete a click: a press in a
    // window that a modal box has covered since does nothing.
    if (pressed != nullptr && &pressed->owner() == active) active->HandleMouse(in);
    pressed = nullptr;
    return;
  }
  WindowImpl* target = nullptr;
  for (auto it = z_order.rbegin(); it != z_order.rend() && target == nullptr; ++it) {
    if ((*it)->ScreenRect().Contains(in.row, in.col)) target = *it;
  }
  // The active window minimized (a modal dialog, or the main window gone to
  // its bar): a press anywhere brings it back, as nothing else can act.
  if (active->state() == WindowState::kMinimized && target != active &&
      (in.action == MouseAction::kPress || in.action == MouseAction::kDoubleClick)) {
    active->SetState(WindowState::kNormal);
    return;
  }
  if (target == nullptr) return;
  // While a modal window is up, the others take no input.
  if (!modal.empty() && target != modal.back()) return;
  if (target != z_order.back() && in.action == MouseAction::kPress) target->Show();
  target->HandleMouse(in);
}

// Menus.

int Application::Impl::TitleCol(const WindowImpl* window, int title) const {
  int col = window->ScreenRect().left + 1;
  for (int t = 0; t < title; ++t) {
    col += static_cast<int>(ParseCaption(window->desc().menu[t].caption).text.size()) + 2;
  }
  return col;
}

int Application::Impl::TitleAt(const WindowImpl* window, int col) const {
  const auto& titles = window->desc().menu;
  for (int t = 0; t < static_cast<int>(titles.size()); ++t) {
    const int start = TitleCol(window, t);
    if (col >= start &&
        col < start + static_cast<int>(ParseCaption(titles[t].caption).text.size()) + 2)
      return t;
  }
  return -1;
}

int Application::Impl::MenuItemCount() const {
  if (menu.window == nullptr) return 0;
  if (menu.window_menu) return static_cast<int>(kWindowMenu.size());
  return static_cast<int>(menu.window->desc().menu[menu.title].items.size());
}

bool Application::Impl::MenuItemUsable(int item) const {
  if (item < 0 || item >= MenuItemCount()) return false;
  const WindowImpl* w = menu.window;
  if (menu.window_menu) {
    const WindowMenuItem& m = kWindowMenu[item];
    if (m.close) return true;
    if (m.state == WindowState::kMinimized && !w->desc().min_button) return false;
    if (m.state == WindowState::kMaximized && !w->CanMaximize()) return false;
    return w->state() != m.state;
  }
  const MenuItemSpec& m = w->desc().menu[menu.title].items[item];
  return m.enabled && m.caption != "-";
}

int Application::Impl::MenuItemKey(int item) const {
  if (menu.window_menu) return ParseCaption(kWindowMenu[item].caption).key;
  return ParseCaption(menu.window->desc().menu[menu.title].items[item].caption).key;
}

Rect Application::Impl::MenuRect() const {
  const WindowImpl* w = menu.window;
  const Rect r = w->ScreenRect();
  int width = 0;
  const int n = MenuItemCount();
  for (int i = 0; i < n; ++i) {
    const std::string caption =
        menu.window_menu ? kWindowMenu[i].caption : w->desc().menu[menu.title].items[i].caption;
    width = std::max<int>(width, ParseCaption(caption).text.size());
  }
  width += 4 + MenuShortcutWidth();
  int top = r.top + 1;
  int left = menu.window_menu ? r.left + 1 : TitleCol(w, menu.title);
  if (!menu.window_menu && w->desc().border) top = r.top + 2;
  if (menu.window_menu && w->state() == WindowState::kMinimized) top = r.top - n - 2;
  left = std::clamp(left, 0, kScreenCols - width);
  top = std::clamp(top, 0, std::max(0, kScreenRows - n - 2));
  return {top, left, n + 2, width};
}

void Application::Impl::DrawMenu(Screen& s) const {
  if (menu.window == nullptr || !menu.open || MenuItemCount() == 0) return;
  const WindowImpl* w = menu.window;
  const std::uint8_t fg = static_cast<std::uint8_t>(w->desc().fore_color);
  const std::uint8_t bg = static_cast<std::uint8_t>(w->desc().back_color);
  const Rect r = MenuRect();
  FillRect(s, r, {' ', fg, bg});
  DrawBox(s, r, false, fg, bg);
  for (int i = 0; i < MenuItemCount(); ++i) {
    const int row = r.top + 1 + i;
    const std::string caption =
        menu.window_menu ? kWindowMenu[i].caption : w->desc().menu[menu.title].items[i].caption;
    if (caption == "-") {
      s.Put(row, r.left, {0xC3, fg, bg});
      for (int c = 1; c < r.width - 1; ++c) s.Put(row, r.left + c, {0xC4, fg, bg});
      s.Put(row, r.left + r.width - 1, {0xB4, fg, bg});
      continue;
    }
    const bool mark = i == menu.item;
    const std::uint8_t f = !MenuItemUsable(i) ? std::uint8_t{kDarkGray} : mark ? kFocusFg : fg;
    const std::uint8_t b = mark ? kFocusBg : bg;
    DrawText(s, row, r.left + 1, r.width - 2, "", f, b);
    DrawCaption(s, row, r.left + 2, r.width - 4, ParseCaption(caption), f, b);
    if (const std::string shortcut = MenuShortcut(i); !shortcut.empty())
      s.Write(row, r.left + r.width - 2 - static_cast<int>(shortcut.size()), shortcut, f, b);
  }
}

std::string Application::Impl::MenuShortcut(int item) const {
  if (menu.window == nullptr || menu.window_menu) return {};
  const char key = menu.window->desc().menu[menu.title].items[item].alt_key;
  if (key == 0) return {};
  return std::string("Alt+") + static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
}

int Application::Impl::MenuShortcutWidth() const {
  int width = 0;
  for (int i = 0; i < MenuItemCount(); ++i) {
    const int w = static_cast<int>(MenuShortcut(i).size());
    if (w > 0) width = std::max(width, w + 2);
  }
  return width;
}

void Application::Impl::EnterMenu(WindowImpl* window, int title, bool open) {
  menu = {window, false, title, open, -1};
  for (int i = 0; i < MenuItemCount() && menu.item < 0; ++i) {
    if (MenuItemUsable(i)) menu.item = i;
  }
  dirty = true;
}

void Application::Impl::OpenWindowMenu(WindowImpl* window) {
  menu = {window, true, 0, true, -1};
  for (int i = 0; i < MenuItemCount() && menu.item < 0; ++i) {
    if (MenuItemUsable(i)) menu.item = i;
  }
  dirty = true;
}

void Application::Impl::CloseMenu() {
  if (menu.window != nullptr) dirty = true;
  menu = {};
}

void Application::Impl::ChooseMenuItem(int item) {
  if (!MenuItemUsable(item)) return;
  WindowImpl* w = menu.window;
  const bool window_menu = menu.window_menu;
  const std::string name = window_menu ? "" : w->desc().menu[menu.title].items[item].name;
  CloseMenu();
  if (!window_menu) {
    Present();  // the menu is gone before the command runs
    w->RaiseNamed(EventKind::kClick, name);
  } else if (kWindowMenu[item].close) {
    w->RequestClose();
  } else {
    w->SetState(kWindowMenu[item].state);
  }
}

void Application::Impl::MenuKey(const Input& in) {
  WindowImpl* w = menu.window;
  const int n = MenuItemCount();
  auto step = [&](int delta) {
    for (int k = 1; k <= n; ++k) {
      int i = ((menu.item < 0 ? (delta > 0 ? -1 : 0) : menu.item) + delta * k) % n;
      if (i < 0) i += n;
      if (MenuItemUsable(i)) {
        menu.item = i;
        break;
      }
    }
    dirty = true;
  };
  if (in.key == kKeyEsc || in.key == kKeyF10 || in.key == kKeyAltAlone) {
    CloseMenu();
    return;
  }
  const auto& titles = w->desc().menu;
  const bool command = !menu.window_menu && titles[menu.title].items.empty();
  switch (in.key) {
    case kKeyLeft:
    case kKeyRight:
      if (!menu.window_menu) {
        const int count = static_cast<int>(titles.size());
        EnterMenu(w, (menu.title + (in.key == kKeyLeft ? count - 1 : 1)) % count, menu.open);
      }
      return;
    case kKeyDown:
      if (!menu.open && !command) {
        EnterMenu(w, menu.title, true);
      } else if (n > 0) {
        step(1);
      }
      return;
    case kKeyUp:
      if (menu.open && n > 0) step(-1);
      return;
    case kKeyEnter:
      if (command) {
        const std::string name = titles[menu.title].name;
        CloseMenu();
        w->RaiseNamed(EventKind::kClick, name);
      } else if (!menu.open) {
        EnterMenu(w, menu.title, true);
      } else {
        ChooseMenuItem(menu.item);
      }
      return;
    default:
      break;
  }
  if (in.key <= 32 || in.key >= 256) return;
  const int key = std::tolower(in.key);
  if (menu.open && n > 0) {
    for (int i = 0; i < n; ++i) {
      if (MenuItemUsable(i) && MenuItemKey(i) == key) {
        ChooseMenuItem(i);
        return;
      }
    }
  }
  if (menu.window_menu) return;
  for (int t = 0; t < static_cast<int>(titles.size()); ++t) {
    if (titles[t].enabled && ParseCaption(titles[t].caption).key == key) {
      if (titles[t].items.empty()) {
        CloseMenu();
        w->RaiseNamed(EventKind::kClick, titles[t].name);
      } else {
        EnterMenu(w, t, true);
      }
      return;
    }
  }
}

void Application::Impl::MenuMouse(const Input& in) {
  if (in.action != MouseAction::kPress && in.action != MouseAction::kDoubleClick) return;
  WindowImpl* w = menu.window;
  if (menu.open && MenuItemCount() > 0) {
    const Rect r = MenuRect();
    if (r.Contains(in.row, in.col)) {
      const int item = in.row - r.top - 1;
      if (item >= 0 && item < MenuItemCount()) ChooseMenuItem(item);
      return;
    }
  }
  const Rect wr = w->ScreenRect();
  if (!menu.window_menu && w->has_menu() && in.row == wr.top + (w->desc().border ? 1 : 0)) {
    const int t = TitleAt(w, in.col);
    if (t >= 0 && !(t == menu.title && menu.open)) {
      CloseMenu();
      MenuBarPress(w, in.col);
      return;
    }
  }
  CloseMenu();
}

void Application::Impl::MenuBarPress(WindowImpl* window, int col) {
  const int t = TitleAt(window, col);
  if (t < 0 || !window->desc().menu[t].enabled) return;
  if (window->desc().menu[t].items.empty()) {
    window->RaiseNamed(EventKind::kClick, window->desc().menu[t].name);
  } else {
    EnterMenu(window, t, true);
  }
}

// The application.

Application::Application(std::unique_ptr<Backend> backend)
    : impl_(std::make_unique<Impl>(*this, std::move(backend))) {}

Application::~Application() {
  impl_->windows.clear();
  impl_->backend->Restore();
}

Window& Application::Load(const WindowSpec& desc) {
  if (Window* w = Find(desc.name)) return *w;
  impl_->windows.push_back(std::make_unique<WindowImpl>(*this, desc));
  WindowImpl& w = *impl_->windows.back();
  w.Raise(EventKind::kLoad, nullptr);
  return w;
}

Window* Application::Find(std::string_view name) {
  for (auto& w : impl_->windows) {
    if (SameName(w->name(), name)) return w.get();
  }
  return nullptr;
}

int Application::Run() {
  int status = 0;
  try {
    impl_->RunLoop([this] { return impl_->z_order.empty(); });
  } catch (const QuitRequest& q) {
    status = q.status;
  } catch (...) {
    impl_->backend->Restore();
    throw;
  }
  impl_->backend->Restore();
  return status;
}

void Application::Quit(int status) { throw QuitRequest{status}; }

void Application::SetActiveTitleColors(int back_color, int fore_color) {
  impl_->title_bg = back_color & 15;
  impl_->title_fg = fore_color & 15;
  Redraw();
}

void Application::Redraw() { impl_->Present(); }

void Application::SetDriveSource(std::function<std::vector<Drive>()> source) {
  impl_->drive_source = std::move(source);
}

Backend& Application::backend() { return *impl_->backend; }

}  // namespace sonarex::forms
