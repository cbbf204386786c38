#pragma once

// Internal classes of the forms engine.

#include <map>
#include <memory>
#include <string>
#include <string_view>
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
// Case-insensitive comparison of names.
bool SameName(std::string_view a, std::string_view b);

// Common state of every control.
class ControlBase : public virtual Control {
 public:
  ControlBase(WindowImpl& window, const ControlSpec& spec);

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

  const ControlSpec& spec() const { return spec_; }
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
  // Where the text cursor stands while focused.
  virtual Cursor CursorAt() const { return {}; }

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
  WindowImpl(Application& app, const WindowSpec& spec);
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

  const WindowSpec& spec() const { return spec_; }
  Application::Impl& engine() const;
  ControlBase* Lookup(std::string_view name) const;
  // Raises an event; returns false when no handler is bound.
  bool Raise(Event& event);
  bool Raise(EventKind kind, ControlBase* control);

  // The window's rectangle on the screen for its state.
  Rect ScreenRect() const;
  // The client area (inside the border, below the menu bar).
  Rect ClientRect() const;
  bool has_menu() const { return !spec_.menu.empty(); }

  void Draw(Screen& screen, bool active) const;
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
  bool shown_ = false;
  WindowState state_ = WindowState::kNormal;
};

// Creates the control object for a spec row.
std::unique_ptr<ControlBase> MakeControl(WindowImpl& window, const ControlSpec& spec);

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
  std::function<std::vector<Drive>()> drive_source;
  // Each drive keeps its own current directory, by mount point.
  std::map<std::string, std::string> drive_dirs;

  Impl(Application& a, std::unique_ptr<Backend> b);
  WindowImpl* Active() const;
  void Compose();
  void Present();
  void RunLoop(const std::function<bool()>& done);
  void Dispatch(const Input& in);
};

}  // namespace sonarex::forms
