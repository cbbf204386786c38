#pragma once

// Internal classes of the forms engine.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/forms.h"

namespace sonarex::forms {

class WindowImpl;

struct Rect {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
  bool Contains(int row, int col) const {
    return row >= top && row < top + height && col >= left && col < left + width;
  }
};

// A caption without its '&' marks, and the access key (lower case, 0 if none)
// with its position in the shown text.
struct ParsedCaption {
  std::string text;
  int key = 0;
  int key_pos = -1;
};
ParsedCaption ParseCaption(std::string_view caption);

// Colours the engine uses beside the windows' own.
inline constexpr std::uint8_t kFocusFg = kWhite;  // focused control, chosen menu item
inline constexpr std::uint8_t kFocusBg = kBlack;
inline constexpr std::uint8_t kMarkBg = kCyan;  // highlighted row of an unfocused list
// The colour of an access key's letter on text of colour `fg`.
// Disabled (dark grey) text shows no access key.
inline std::uint8_t HotColor(std::uint8_t fg) {
  if (fg == kDarkGray) return fg;
  return fg == kWhite ? std::uint8_t{kYellow} : std::uint8_t{kWhite};
}

// Drawing helpers. All clip at the screen's edges.
void FillRect(Screen& screen, const Rect& r, Cell cell);
// A box around `r` (its outer cells): single or double line.
void DrawBox(Screen& screen, const Rect& r, bool double_line, std::uint8_t fg, std::uint8_t bg);
// Writes a caption's text in `width` cells from (row, col), padding with
// blanks, the access key in its hot colour.
void DrawCaption(Screen& screen, int row, int col, int width, const ParsedCaption& caption,
                 std::uint8_t fg, std::uint8_t bg);
// Writes `text` in `width` cells, cut or padded with blanks.
void DrawText(Screen& screen, int row, int col, int width, std::string_view text, std::uint8_t fg,
              std::uint8_t bg);
// Case-insensitive comparison of names.
bool SameName(std::string_view a, std::string_view b);

// Common state of every control.
class ControlBase : public virtual Control {
 public:
  ControlBase(WindowImpl& window, const ControlSpec& desc);

  const std::string& name() const override { return spec_.name; }
  ControlKind kind() const override { return spec_.kind; }
  Window& window() const override;
  const std::string& caption() const override { return caption_; }
  void SetCaption(std::string_view caption) override;
  bool visible() const override { return visible_; }
  void SetVisible(bool visible) override;
  bool enabled() const override { return enabled_; }
  void SetEnabled(bool enabled) override;
  bool focused() const override;
  void SetFocus() override;

  const ControlSpec& desc() const { return spec_; }
  WindowImpl& owner() const { return window_; }
  ControlBase* container() const { return container_; }
  void set_container(ControlBase* c) { container_ = c; }
  int access_key() const { return parsed_.key; }
  const ParsedCaption& parsed() const { return parsed_; }

  // The control's rectangle on the screen, following its window and frame.
  Rect ScreenRect() const;
  // The control and every container it lies in are visible and enabled.
  bool Usable() const;
  bool CanFocus() const;
  // The text colour: the control's own, dark grey while it is disabled.
  std::uint8_t fg() const;
  std::uint8_t bg() const;

  // Draws the control into `screen`.
  virtual void Draw(Screen& screen) const = 0;
  // Handles a key while focused; true when used.
  virtual bool HandleKey(const Input&) { return false; }
  // Handles a mouse event inside ScreenRect(); true when used.
  virtual bool HandleMouse(const Input&) { return false; }
  // The access key was pressed (the window has done the focus rule).
  virtual void OnAccessKey() {}
  // Whether the control takes Enter itself (so the default button does not).
  virtual bool TakesEnter() const { return false; }
  // The keys it answers while focused, for the key-help line: items two
  // blanks apart, each its key, a blank and what it does ("Enter Open").
  virtual std::string KeyHelp() const { return {}; }
  // "Enter " and what Enter does: ControlSpec::enter_help, else `word`.
  std::string EnterHelp(std::string_view word) const {
    return "Enter " + (spec_.enter_help.empty() ? std::string(word) : spec_.enter_help);
  }
  // Where the text cursor stands while focused.
  virtual Cursor CursorAt() const { return {}; }
  // The cell a cursor that cannot be hidden stands on while the control is
  // focused: inside it, where its text starts.
  virtual std::pair<int, int> ParkCell() const {
    const Rect r = ScreenRect();
    return {r.top + r.height / 2, r.left + (r.height > 1 && r.width > 2 ? 1 : 0)};
  }
  // A drop-down the control has opened (the drive list): it takes all input
  // while open and is drawn above every window.
  virtual Rect PopupRect() const { return {}; }
  virtual void DrawPopup(Screen&) const {}
  virtual void PopupKey(const Input&) {}
  virtual void PopupMouse(const Input&) {}

  // Raises the click event.
  void Click();
  // Reports a failure the user caused: the error event, or a message box.
  void ReportError(std::string_view text);

 protected:
  void Changed();  // redraws the window's screen region soon (or now)

  WindowImpl& window_;
  ControlSpec spec_;
  std::string caption_;
  ParsedCaption parsed_;
  bool visible_;
  bool enabled_;
  ControlBase* container_ = nullptr;
};

class WindowImpl : public Window {
 public:
  WindowImpl(Application& app, const WindowSpec& desc);
  // Windows are removed from the engine's lists when destroyed (the message
  // and input boxes are destroyed when they close, also by an exception).
  ~WindowImpl() override;

  const std::string& name() const override { return spec_.name; }
  Application& app() const override { return app_; }
  Control* Find(std::string_view name) override;
  void On(std::string_view control, EventKind event, Handler handler) override;
  void Show() override;
  void ShowModal() override;
  void Hide() override;
  bool shown() const override { return shown_; }
  const std::string& caption() const override { return caption_; }
  void SetCaption(std::string_view caption) override;
  WindowState state() const override { return state_; }
  void SetState(WindowState state) override;
  Control* focus() const override { return focus_; }
  void SetKeyHelp(std::string_view text) override;
  ControlBase* focused_control() const { return focus_; }

  const WindowSpec& desc() const { return spec_; }
  Application::Impl& engine() const;
  ControlBase* Lookup(std::string_view name) const;
  // Raises an event for Event::source; returns false when no handler is bound.
  bool Raise(Event& event);
  bool Raise(EventKind kind, ControlBase* control);
  bool RaiseNamed(EventKind kind, std::string_view source);
  bool HasHandler(std::string_view control, EventKind kind) const;
  // The window menu's Close: the close request event, then hide.
  void RequestClose();
  ControlBase* ControlAt(int row, int col) const;
  bool AccessKey(int key);
  // An arrow on a button or a check box: the focus moves to the nearest
  // control of that kind in that direction. False when the key is not that.
  bool MoveAmong(ControlBase* from, int key);

  // The window's rectangle on the screen for its state.
  Rect ScreenRect() const;
  // The client area (inside the border, below the menu bar).
  Rect ClientRect() const;
  bool has_menu() const { return !spec_.menu.empty(); }
  // Maximize is offered where it changes the window: one smaller than the
  // screen (or one maximized, to restore).
  bool CanMaximize() const {
    return spec_.max_button && (state_ == WindowState::kMaximized || spec_.height < kScreenRows ||
                                spec_.width < kScreenCols);
  }

  void Draw(Screen& screen, bool active) const;
  // The key-help line of the active window, in its bottom border.
  void DrawKeyHelp(Screen& screen, const Rect& r) const;
  std::string KeyHelpText() const;
  // Routes a key the engine gave this window.
  void HandleKey(const Input& in);
  void HandleMouse(const Input& in);

  // Focus and tab order.
  void SetFocusTo(ControlBase* control);
  void FocusFirst();
  void FocusNext(bool backward);
  ControlBase* NextTabStopAfter(const ControlBase* control) const;
  const std::vector<ControlBase*>& tab_order() const { return tab_order_; }
  std::vector<std::unique_ptr<ControlBase>>& controls() { return controls_; }

 private:
  Application& app_;
  WindowSpec spec_;
  std::string caption_;
  std::vector<std::unique_ptr<ControlBase>> controls_;
  std::vector<ControlBase*> tab_order_;                            // every control, by tab index
  std::map<std::pair<std::string, EventKind>, Handler> handlers_;  // lower-case name
  ControlBase* focus_ = nullptr;
  bool focus_set_by_program_ = false;
  std::string key_help_;  // the program's line in place of the engine's
  bool shown_ = false;
  WindowState state_ = WindowState::kNormal;
};

// Creates the control object for a row of the control table.
std::unique_ptr<ControlBase> MakeControl(WindowImpl& window, const ControlSpec& desc);

// Reads the drives from a mounts table in the format of /proc/self/mounts.
std::vector<Drive> ParseMounts(std::string_view mounts);
// The drives of this machine.
std::vector<Drive> SystemDrives();

struct Application::Impl {
  Application& app;
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<WindowImpl>> windows;
  std::vector<WindowImpl*> z_order;  // shown windows, the active one last
  std::vector<WindowImpl*> modal;    // modal windows, innermost last
  int title_bg = kBlue;
  int title_fg = kWhite;
  Screen screen;
  bool dirty = true;
  ControlBase* pressed = nullptr;  // the control a mouse press went to
  ControlBase* popup = nullptr;    // an open drop-down list
  struct Menu {
    WindowImpl* window = nullptr;  // null: no menu is active
    bool window_menu = false;
    int title = 0;
    bool open = false;
    int item = -1;
  } menu;
  std::vector<Drive> drives;  // the last list read from drive_source
  std::function<std::vector<Drive>()> drive_source;
  // Each drive keeps its own current directory, by mount point.
  std::map<std::string, std::string> drive_dirs;

  Impl(Application& a, std::unique_ptr<Backend> b);
  ~Impl();
  WindowImpl* Active() const;
  void Compose();
  void Present();
  // A label's caption changed: draws it on the terminal at once, cheaply
  // when nothing covers it.
  void ShowNow(ControlBase& control);
  void RunLoop(const std::function<bool()>& done);
  void Dispatch(const Input& in);
  void Forget(WindowImpl* window);
  // Minimized windows stand as one-row bars along the bottom line.
  int MinimizedSlot(const WindowImpl* window) const;

  // Menus: the menu bar of a window and the window menu.
  void EnterMenu(WindowImpl* window, int title, bool open);
  void OpenWindowMenu(WindowImpl* window);
  void CloseMenu();
  void MenuKey(const Input& in);
  void MenuMouse(const Input& in);
  void MenuBarPress(WindowImpl* window, int col);
  void DrawMenu(Screen& screen) const;
  int TitleCol(const WindowImpl* window, int title) const;
  int TitleAt(const WindowImpl* window, int col) const;
  Rect MenuRect() const;
  int MenuItemCount() const;
  bool MenuItemUsable(int item) const;
  int MenuItemKey(int item) const;
  // "Alt+X" for an item with an Alt key, and the room the menu keeps for it.
  std::string MenuShortcut(int item) const;
  int MenuShortcutWidth() const;
  void ChooseMenuItem(int item);

  // Drives and their current directories.
  const std::vector<Drive>& RefreshDrives();
  // The drive holding `path` (the longest mount point above it); -1 if none.
  int DriveOf(std::string_view path) const;
  std::string DriveDir(const Drive& drive) const;
  // Remembers `path` as the current directory of the drive holding it.
  void NoteDriveDir(const std::string& path);
};

}  // namespace sonarex::forms

namespace sonarex::forms {

// Splits a message into lines at CR, LF and CR LF, and breaks every line
// longer than `width` at its last blank that fits (the blank is dropped),
// or hard at `width` where a line has no blank.
std::vector<std::string> BreakLines(std::string_view text, int width);

}  // namespace sonarex::forms
