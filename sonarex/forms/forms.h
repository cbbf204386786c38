#pragma once

// The text-mode forms engine: windows described as data, controls, menus,
// focus and access keys, events bound to handlers, the message box and the
// input box, drawn on an 80 x 25 cell screen through a Backend.
//
// Rules the engine keeps:
// - Positions and sizes are character cells. A window's top/left count on the
//   screen; a control's count from the top-left cell of its container's
//   interior: the window's client area (inside the border, below the menu
//   bar) or a frame's inside (inside the frame's border).
// - Border: every window has the same double-line border. Its top line holds,
//   from the left, the window-menu box "[≡]", the caption (centred), and the
//   minimize and maximize boxes "[▼][▲]" at the right (as far as the window
//   has them; "[↕]" restores a maximized window). All three boxes answer
//   mouse clicks. Alt+Space (or Alt+-) or a click on "[≡]" opens the window
//   menu: Restore, Minimize, Maximize, Close. A minimized window stands as a
//   one-row bar "[caption]" on the bottom line; while it is the active one,
//   any key (but Alt+Space, its window menu) or a click anywhere restores it.
//   A maximized window fills the screen; its controls keep their places in
//   the client area. Maximize is offered (box and menu item) only for a
//   window smaller than the screen: for a full-screen one it could not act.
// - Key-help line: the active window's bottom border names the keys of what
//   has the focus, centred as the caption is in the top line: "Tab Next",
//   the arrows among buttons or check boxes, the focused control's keys
//   ("Enter OK", "Space Check", "\x18\x19 Move  Enter Open", a file list's
//   Enter only while a file is selected and its double click is bound;
//   ControlSpec::enter_help names what Enter does), Enter for the default
//   button and Esc for the cancel button, the window's own keys
//   (WindowSpec::key_help) and "F10 Menu"; the menus' keys while a menu is
//   up. Items that do not fit are left out, the least needed first. At 24
//   rows the main window's bottom line is not shown, and with it its line.
// - Menu bar: F10 enters it (arrows move, Enter or Down opens, a letter
//   chooses, Esc or F10 leaves); a click on a title opens its menu, a click
//   on an item chooses it, a click elsewhere closes the menu.
// - Colours: the focused control shows in white on black (a list: its
//   highlighted row, and a double-line border); a highlighted row of an
//   unfocused list in cyan; disabled controls in dark grey.
// - The active window's title line uses the application's active title
//   colours (SetActiveTitleColors, default background 1 text 15); every other
//   window's title line uses its own colours.
// - "&" in a caption marks the next character as the access key; "&&" shows a
//   single "&", and so does a single "&" after the one that marks the key.
//   The key is drawn in the highlight colour (text colour 15 on the
//   control's background, or 14 where that is the text colour).
// - Focus: when a window is shown, the focus goes to the first enabled,
//   visible tab stop in tab order, unless the program has set it with
//   Control::SetFocus. Tab / Shift+Tab move through the tab stops in tab index
//   order, cycling.
// - Access keys (Alt+letter, letters in either case): the window's controls
//   first. A button gets the focus and is clicked; a check box gets the focus
//   and toggles; a label or a frame passes the focus to the next tab stop after
//   it in tab order; a list gets the focus. When several controls share the
//   key, the first one after the focused control in tab order is chosen,
//   cycling. Only when no control has the key does it open the menu title with
//   that key. So in a window with a label "&File to scan:" and a menu "&File",
//   Alt+F reaches the label (and the list after it); F10 (or Alt alone, where
//   the terminal reports it) opens the menu bar, where F selects "&File".
//   In a dialog (a window without a menu bar: the message and input boxes
//   too) the letter alone does the same, unless the focused control takes
//   it (a text field takes every typed character).
// - Arrows on a button or a check box move the focus to the nearest button
//   (check box) in that direction: Up and Down in its column, Left and Right
//   in its row, else the next (Down, Right) or previous one in reading
//   order, round the ends. Tab order stays as it is.
// - Keys reach the focused control first (after its key typed handler, which
//   sees every key with a character code before the engine treats it); what
//   it leaves goes to the window: Tab, access keys, Enter for the default
//   button (unless the focus is on another button, which Enter then clicks),
//   Esc for the cancel button; then to the menu bar (F10).
// - Handlers run one at a time on the calling thread. A handler may show
//   modal windows and boxes; each runs its own nested event loop.
// - Drive and directory failures never end the program. A failure the user
//   caused (choosing a drive, opening a directory) is raised as the error
//   event of the list (Event::error holds the standard text; see
//   error_text.h); with no handler bound the engine shows it in a message box
//   of type 0 titled "Error". A failure of a call the program makes is
//   returned as a Status and raises no event. Either way the list keeps the
//   last directory that could be read, so linked lists stay in agreement.
//   A drive list checks that the new drive's directory can be read before it
//   takes the drive, so a drive that is not ready leaves all lists unchanged.
// - Closing the last shown window ends Run(); hidden loaded windows do not
//   keep the program running.
//
// Use:
//   std::string err;
//   auto backend = OpenTerminal(&err);
//   if (!backend) { std::fprintf(stderr, "%s\n", err.c_str()); return 1; }
//   Application app(std::move(backend));
//   WindowSpec desc{.name = "frmMain", .caption = "Main"};
//   desc.controls = {{.name = "lblHello", .kind = ControlKind::kLabel,
//                     .caption = "&Hello", .top = 1, .left = 2, .width = 20}};
//   desc.handlers = {{"frmMain", EventKind::kLoad, [](Event& e) { ... }}};
//   app.Load(desc).Show();
//   return app.Run();

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "forms/backend.h"
#include "forms/screen.h"

namespace sonarex::forms {

enum class ControlKind {
  kButton,     // command button
  kLabel,      // left-aligned text, no border
  kCheckBox,   // "[X] caption"; value 0, 1 or 2 (grayed, "[-]")
  kFrame,      // captioned container with a single-line border
  kDriveList,  // drop-down of the mounted file systems
  kDirList,    // current directory, its ancestors and its subdirectories
  kFileList,   // the files of a directory that match a pattern
  kTextBox,    // one-line text field; scrolls when longer. Its caption is its text
               // in the locale's encoding, as a file name: every typed character is
               // kept as the terminal sent it, one the screen cannot show is shown
               // as a stand-in (cp437.h)
};

// File list attribute filter (FileList::attributes). On this platform a
// name starting with '.' is hidden, a regular file the user may not write is
// read-only, every other regular file is normal; no file is marked system or
// archive, and anything that is not a regular file (or a link to one) is
// never listed.
enum FileAttribute : int {
  kAttrNormal = 1,
  kAttrReadOnly = 2,
  kAttrHidden = 4,
  kAttrSystem = 8,
  kAttrArchive = 16,
};

// One row of a window's control table.
struct ControlSpec {
  std::string name{};  // looked up without regard to case
  ControlKind kind = ControlKind::kLabel;
  std::string caption{};    // CP437 bytes; for a drive list, dir list or file list unused
  std::string container{};  // "" for the window's client area, else a frame's name
  int top = 0;
  int left = 0;
  int height = 1;
  int width = 1;
  int tab_index = 0;
  bool tab_stop = false;
  bool visible = true;
  bool enabled = true;
  int back_color = -1;  // -1: the window's colours
  int fore_color = -1;
  // What Enter does on the control, as the key-help line names it ("Scan");
  // "" for the engine's word (a button's caption, "Open" for a list).
  std::string enter_help{};
  // Settings of single kinds.
  bool ellipsis = false;  // kLabel: a caption cut at the label's width ends in "..."
  bool default_button = false;  // kButton: Enter chooses it (see the rules above)
  bool cancel_button = false;   // kButton: Esc chooses it
  int value = 0;                // kCheckBox: 0, 1 or 2
  std::string pattern = "*.*";  // kFileList: patterns separated by ';', DOS style
  int attributes = kAttrNormal | kAttrReadOnly | kAttrArchive;  // kFileList
  std::string path{};  // kDirList, kFileList: starting directory; "" the current one
};

// An item of a drop-down menu. The caption "-" makes a separator line.
struct MenuItemSpec {
  std::string name{};
  std::string caption{};
  bool enabled = true;
  // A letter whose Alt chooses the item from the window (when no control or
  // menu title has that access key); the menu shows it ("Alt+X"). 0: none.
  char alt_key = 0;
};

// A title of the menu bar. A title without items is a command of its own:
// choosing it raises its click event.
struct MenuTitleSpec {
  std::string name{};
  std::string caption{};
  std::vector<MenuItemSpec> items{};
  bool enabled = true;
};

enum class EventKind {
  kLoad,          // the window, once, when it is loaded (before it is shown)
  kClick,         // button (also its access key, Enter as default, Space), check box
                  // (after the value changed), menu item or command title
  kDoubleClick,   // file list or dir list entry, label
  kChange,        // drive list drive, dir list path: by the user or the program
  kKeyPress,      // a key with a character code, to the focused control; Event::key
  kCloseRequest,  // the window menu's Close (or its box): see Event::cancel
  kActivate,      // the window is the active one again: a modal window above it closed
  kError,         // a drive or directory failure the user caused: Event::error
};
// A menu choice is the click event of the menu item or title.
inline constexpr EventKind kMenuChoice = EventKind::kClick;

class Application;
class Window;
class Control;

// What a handler gets.
struct Event {
  EventKind kind;
  Application& app;
  Window& window;
  Control* control;      // null for window events (load, close request)
  std::string source{};  // the control's (or the window's) name as given
  // kKeyPress: the character code (13 Enter, 27 Esc, 8 Backspace, 9 Tab, ...).
  // The handler may change it, or set it to 0 to swallow the key.
  int key = 0;
  // kCloseRequest: the window is hidden after the handler unless the handler
  // sets cancel; with no handler bound the window is hidden.
  bool cancel = false;
  std::string error{};  // kError: the standard failure text
};
using Handler = std::function<void(Event&)>;

// A handler bound to (control name, event). The window's own events (load,
// close request) take the window's name or "".
struct Binding {
  std::string control{};
  EventKind event = EventKind::kClick;
  Handler handler{};
};

// One window's description.
struct WindowSpec {
  std::string name{};
  std::string caption{};
  int top = 0;
  int left = 0;
  int height = 25;
  int width = 80;
  bool border = true;  // the one border style, with the caption in its top line
  bool window_menu = true;
  bool min_button = true;
  bool max_button = true;
  int back_color = kLightGray;
  int fore_color = kBlack;
  std::vector<MenuTitleSpec> menu{};  // empty: no menu bar
  // Keys of the window shown in its key-help line after the focused
  // control's: items two blanks apart, each its key, a blank and what it
  // does ("Alt+S Scan  Alt+X Exit").
  std::string key_help{};
  std::vector<ControlSpec> controls{};
  std::vector<Binding> handlers{};
};

// The result of a program's call that can fail on the file system.
struct Status {
  std::string error{};  // the standard failure text; empty on success
  bool ok() const { return error.empty(); }
};

// A control of a loaded window. Obtain one with Window::Find or Window::Get.
class Control {
 public:
  virtual ~Control() = default;
  virtual const std::string& name() const = 0;
  virtual ControlKind kind() const = 0;
  virtual Window& window() const = 0;

  // Button, label, check box, frame. Setting a label's caption shows it on the
  // terminal before the call returns; setting the text it already has costs
  // next to nothing.
  virtual const std::string& caption() const = 0;
  virtual void SetCaption(std::string_view caption) = 0;

  virtual bool visible() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool focused() const = 0;
  // Gives this control the focus (or, for a window not shown, the focus it
  // gets when shown).
  virtual void SetFocus() = 0;
};

class CheckBox : public virtual Control {
 public:
  virtual int value() const = 0;  // 0 unchecked, 1 checked, 2 grayed
  virtual void SetValue(int value) = 0;
};

// A mounted file system the user may pick.
struct Drive {
  std::string mount_point{};  // "/", "/home", "/media/usb"
  std::string source{};       // the device or file system name ("sda2", "tmpfs")
  // The drive's text: mount point, blank, source in brackets ("/home [sda2]").
  std::string text() const;
};

class DriveList : public virtual Control {
 public:
  // The current drive as text (Drive::text()). Setting the path of a
  // directory list to this text opens the drive's current directory: at
  // first its mount point, or the process's current directory for the drive
  // that holds it, then the last directory a directory list opened on it.
  virtual std::string drive() const = 0;
  // Chooses a drive by its text or by any path on it; raises the change event
  // when the drive differs. Fails ("Path not found", ...) when the drive's
  // current directory cannot be read, keeping the old drive.
  virtual Status SetDrive(std::string_view drive) = 0;
  virtual int count() const = 0;
  virtual std::string entry(int index) const = 0;  // the text of drive `index`
  virtual int list_index() const = 0;              // the current drive's index
};

// Rows, top to bottom: the root, every ancestor of the current directory, the
// current directory (each drawn as an open folder, indented one step per
// level), then its subdirectories sorted by name. The arrows, Home, End,
// PgUp, PgDn and single clicks move only the highlight (list_index); Enter
// and a double click open the highlighted row, which sets the path.
class DirList : public virtual Control {
 public:
  // The current directory, absolute, without a trailing '/' (except "/").
  virtual const std::string& path() const = 0;
  // Opens a directory (absolute, or relative to the current path; ".." works),
  // or the current directory of a drive given as drive text. Raises the
  // change event when the path differs. On failure keeps the old path and
  // list and returns the standard text.
  virtual Status SetPath(std::string_view path) = 0;
  virtual int count() const = 0;
  // The full path of the directory on row `index` (0 <= index < count()).
  virtual std::string entry(int index) const = 0;
  // The highlighted row; after the path changes, the current directory's row.
  virtual int list_index() const = 0;
  virtual void SetListIndex(int index) = 0;
  // The current directory's row.
  virtual int current_index() const = 0;
  // Reads the directory again.
  virtual Status Refresh() = 0;
};

// The regular files of `path` whose names match the pattern and the
// attribute filter, sorted by name (byte order). The arrows, Home, End, PgUp,
// PgDn, a typed letter (next name starting with it) and clicks select a file;
// the list scrolls to keep the selection in view.
class FileList : public virtual Control {
 public:
  virtual const std::string& path() const = 0;
  // Lists another directory; the selection is cleared. On failure keeps the
  // old path and list and returns the standard text.
  virtual Status SetPath(std::string_view path) = 0;
  virtual const std::string& pattern() const = 0;
  virtual void SetPattern(std::string_view pattern) = 0;  // refills the list
  virtual int attributes() const = 0;
  virtual void SetAttributes(int attributes) = 0;  // refills the list
  // The selected file's name (no directory), or "" when none is selected.
  virtual std::string file_name() const = 0;
  // Selects the file of that name, if listed; "" clears the selection.
  virtual void SetFileName(std::string_view name) = 0;
  virtual int count() const = 0;
  virtual std::string entry(int index) const = 0;  // the name on row `index`
  virtual int list_index() const = 0;              // -1 when no file is selected
  virtual void SetListIndex(int index) = 0;
  virtual Status Refresh() = 0;
};

enum class WindowState { kNormal, kMinimized, kMaximized };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& name() const = 0;
  virtual Application& app() const = 0;

  // The control of that name, compared without regard to case; null if none.
  virtual Control* Find(std::string_view name) = 0;
  // As Find, cast to the kind asked for; throws std::out_of_range when the
  // window has no such control and std::invalid_argument when its kind
  // differs. Example: win.Get<DirList>("dirBox").path().
  template <class T = Control>
  T& Get(std::string_view name);

  // Binds a handler to (control name, event); replaces an earlier one.
  virtual void On(std::string_view control, EventKind event, Handler handler) = 0;

  // Shows the window without waiting.
  virtual void Show() = 0;
  // Shows the window and runs the event loop for it alone until it is hidden;
  // then gives the focus back where it was and returns.
  virtual void ShowModal() = 0;
  virtual void Hide() = 0;
  virtual bool shown() const = 0;

  virtual const std::string& caption() const = 0;
  virtual void SetCaption(std::string_view caption) = 0;
  virtual WindowState state() const = 0;
  virtual void SetState(WindowState state) = 0;
  // The focused control, or null.
  virtual Control* focus() const = 0;
  // A key-help line of the program's in place of the engine's while `text`
  // is not empty ("Esc Stop" during a long step); shown at once.
  virtual void SetKeyHelp(std::string_view text) = 0;
};

// The engine. One per program; it owns the windows and the backend.
class Application {
 public:
  explicit Application(std::unique_ptr<Backend> backend);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Loads a window from its description without showing it, then raises its
  // load event. Loading a name that is already loaded returns that window.
  Window& Load(const WindowSpec& desc);
  // The loaded window of that name (without regard to case), or null.
  Window* Find(std::string_view name);

  // Runs the event loop until Quit() or until no window is shown. Returns the
  // exit status (0 when the last window was hidden).
  int Run();
  // Ends the program from anywhere inside Run(), also from inside modal
  // loops and boxes: unwinds to Run() by throwing QuitRequest, and Run()
  // returns `status` after restoring the terminal. Outside Run() (say, in a
  // load handler run by Load before Run) QuitRequest reaches the caller of
  // Load. Do not catch QuitRequest in handlers.
  [[noreturn]] void Quit(int status = 0);

  // The modal message box. `type`: bits 0-2 the button set (0 OK; 1 OK,
  // Cancel; 2 Abort, Retry, Ignore; 3 Yes, No, Cancel; 4 Yes, No; 5 Retry,
  // Cancel; above 5 as 0), bits 8-9 the button focused at first (a number
  // not below the count of buttons means the first). Returns 1 OK, 2 Cancel,
  // 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No. Esc chooses Cancel in sets 1, 3
  // and 5, OK in set 0, nothing in 2 and 4. CR, LF and CR LF break lines;
  // longer lines break at a blank.
  int MessageBox(std::string_view text, int type = 0, std::string_view title = "");
  // The modal input box: returns the field's text on OK (possibly empty), ""
  // on Cancel or Esc. Without a position it stands centred. The prompt and
  // the title are CP437; the field's text, `initial` and the answer are in
  // the locale's encoding, as typed (a name that goes to the file system as
  // it is). A starting text stands selected: the first key that types or
  // deletes replaces all of it, a cursor key or a click keeps it.
  std::string InputBox(std::string_view prompt, std::string_view title = "",
                       std::string_view initial = "", std::optional<int> top = std::nullopt,
                       std::optional<int> left = std::nullopt);
  // The input box with more buttons after OK and Cancel, in that order, their
  // captions marking access keys ("Save &all"). The button chosen: kMbOk,
  // kMbCancel (also Esc) or kMbMoreButtons + i for more[i]; the text is the
  // field's on every button but Cancel, "" on Cancel.
  struct InputAnswer {
    int button = 0;
    std::string text;
  };
  InputAnswer InputBoxWithButtons(std::string_view prompt, std::string_view title,
                                  std::string_view initial, const std::vector<std::string>& more);

  // The system-wide colours of the active window's title line; redraws.
  void SetActiveTitleColors(int back_color, int fore_color = kWhite);

  // Draws the screen now (the engine also does so whenever it waits for
  // input and when a label's caption changes).
  void Redraw();

  // The drives the drive lists offer. By default they are read from
  // /proc/self/mounts, leaving out pseudo file systems; tests may set their own.
  void SetDriveSource(std::function<std::vector<Drive>()> source);

  Backend& backend();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Thrown by Application::Quit; caught by Application::Run.
struct QuitRequest {
  int status = 0;
};

// Message box button numbers and types (the same numbers as the program's).
enum MessageBoxResult : int {
  kMbOk = 1,
  kMbCancel = 2,
  kMbAbort = 3,
  kMbRetry = 4,
  kMbIgnore = 5,
  kMbYes = 6,
  kMbNo = 7,
  kMbMoreButtons = 100,  // the first of an input box's further buttons
};
enum MessageBoxType : int {
  kMbTypeOk = 0,
  kMbTypeOkCancel = 1,
  kMbTypeAbortRetryIgnore = 2,
  kMbTypeYesNoCancel = 3,
  kMbTypeYesNo = 4,
  kMbTypeRetryCancel = 5,
  kMbDefaultButton2 = 0x100,
  kMbDefaultButton3 = 0x200,
};

template <class T>
T& Window::Get(std::string_view name) {
  Control* c = Find(name);
  if (c == nullptr) throw std::out_of_range("no control named " + std::string(name));
  if constexpr (std::is_same_v<T, Control>) {
    return *c;
  } else {
    T* t = dynamic_cast<T*>(c);
    if (t == nullptr)
      throw std::invalid_argument("control " + std::string(name) + " is of another kind");
    return *t;
  }
}

}  // namespace sonarex::forms
