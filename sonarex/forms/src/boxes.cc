// The message box and the input box, built as ordinary windows.

#include <algorithm>
#include <array>

#include "src/engine.h"

namespace sonarex::forms {
namespace {

// Widest text line a message box shows: the screen less border and margins.
constexpr int kMessageWidth = kScreenCols - 6;
constexpr int kInputBoxWidth = 66;
constexpr int kInputFieldWidth = kInputBoxWidth - 6;

struct ButtonDef {
  const char* caption;
  int result;
};
struct ButtonSet {
  std::array<ButtonDef, 3> buttons;
  int count;
  int esc_result;  // 0: Esc does nothing
};
constexpr std::array<ButtonSet, 6> kButtonSets = {{
    {{{{"OK", kMbOk}}}, 1, kMbOk},
    {{{{"OK", kMbOk}, {"Cancel", kMbCancel}}}, 2, kMbCancel},
    {{{{"&Abort", kMbAbort}, {"&Retry", kMbRetry}, {"&Ignore", kMbIgnore}}}, 3, 0},
    {{{{"&Yes", kMbYes}, {"&No", kMbNo}, {"Cancel", kMbCancel}}}, 3, kMbCancel},
    {{{{"&Yes", kMbYes}, {"&No", kMbNo}}}, 2, 0},
    {{{{"&Retry", kMbRetry}, {"Cancel", kMbCancel}}}, 2, kMbCancel},
}};

// Message text shows literally: an '&' in it marks no access key.
std::string Literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

int ButtonWidth(std::string_view caption) {
  return std::max<int>(10, ParseCaption(caption).text.size() + 4);
}

// One label per line of text, from the second row of the client area on,
// two cells in from the border.
void AddTextLines(WindowSpec& desc, const std::vector<std::string>& lines, int width) {
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    desc.controls.push_back({.name = "lbl" + std::to_string(i),
                             .kind = ControlKind::kLabel,
                             .caption = Literal(lines[i]),
                             .top = 1 + i,
                             .left = 2,
                             .width = width,
                             .tab_index = i});
  }
}

// A window the engine shows modally and drops when it closes.
int RunBox(Application& app, const WindowSpec& desc, int focus, int* result) {
  WindowImpl box(app, desc);
  box.Raise(EventKind::kLoad, nullptr);
  if (focus >= 0) {
    std::string name = "cmd" + std::to_string(focus);
    if (ControlBase* c = box.Lookup(name)) c->SetFocus();
  }
  box.ShowModal();
  return *result;
}

// The input box: the prompt's lines, the field, then OK, Cancel and the
// `more` buttons in one row.
Application::InputAnswer RunInputBox(Application& app, std::string_view prompt,
                                     std::string_view title, std::string_view initial,
                                     const std::vector<std::string>& more, std::optional<int> top,
                                     std::optional<int> left) {
  std::vector<std::string> lines = BreakLines(prompt, kInputFieldWidth);
  const int max_lines = kScreenRows - 9;
  if (static_cast<int>(lines.size()) > max_lines) lines.resize(max_lines);
  const int n = static_cast<int>(lines.size());

  WindowSpec desc;
  desc.name = "InputBox";
  desc.caption = std::string(title);
  desc.width = kInputBoxWidth;
  desc.height = n + 8;
  desc.top =
      std::clamp(top.value_or((kScreenRows - desc.height) / 2), 0, kScreenRows - desc.height);
  desc.left =
      std::clamp(left.value_or((kScreenCols - desc.width) / 2), 0, kScreenCols - desc.width);
  desc.window_menu = desc.min_button = desc.max_button = false;
  AddTextLines(desc, lines, kInputFieldWidth);
  desc.controls.push_back({.name = "txtInput",
                           .kind = ControlKind::kTextBox,
                           .caption = std::string(initial),
                           .top = n + 2,
                           .left = 2,
                           .width = kInputFieldWidth,
                           .tab_index = 100,
                           .tab_stop = true});
  struct Button {
    std::string caption;
    int result;
  };
  std::vector<Button> buttons = {{"OK", kMbOk}, {"Cancel", kMbCancel}};
  for (size_t i = 0; i < more.size(); ++i) {
    buttons.push_back({more[i], kMbMoreButtons + static_cast<int>(i)});
  }
  // OK and Cancel are as wide as each other, the others as their captions.
  std::vector<int> widths;
  int row_width = -2;
  for (const Button& b : buttons) {
    widths.push_back(b.result < kMbMoreButtons ? ButtonWidth("Cancel") : ButtonWidth(b.caption));
    row_width += widths.back() + 2;
  }
  Application::InputAnswer answer;
  int col = 2 + std::max(0, kInputFieldWidth - row_width) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const std::string name = "cmd" + std::to_string(i);
    desc.controls.push_back({.name = name,
                             .kind = ControlKind::kButton,
                             .caption = buttons[i].caption,
                             .top = n + 4,
                             .left = col,
                             .width = widths[i],
                             .tab_index = 101 + static_cast<int>(i),
                             .tab_stop = true,
                             .default_button = buttons[i].result == kMbOk,
                             .cancel_button = buttons[i].result == kMbCancel});
    const int result = buttons[i].result;
    desc.handlers.push_back({name, EventKind::kClick, [&answer, result](Event& e) {
                               if (result != kMbCancel) {
                                 answer.text = e.window.Get("txtInput").caption();
                               }
                               answer.button = result;
                               e.window.Hide();
                             }});
    col += widths[i] + 2;
  }
  RunBox(app, desc, -1, &answer.button);
  return answer;
}

}  // namespace

std::vector<std::string> BreakLines(std::string_view text, int width) {
  std::vector<std::string> raw;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      raw.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  raw.push_back(line);
  std::vector<std::string> out;
  for (std::string& l : raw) {
    while (static_cast<int>(l.size()) > width) {
      std::size_t cut = l.rfind(' ', width);
      if (cut == std::string::npos || cut == 0) {
        out.push_back(l.substr(0, width));
        l.erase(0, width);
      } else {
        out.push_back(l.substr(0, cut));
        l.erase(0, cut + 1);
      }
    }
    out.push_back(l);
  }
  return out;
}

int Application::MessageBox(std::string_view text, int type, std::string_view title) {
  int set_number = type & 7;
  if (set_number > 5) set_number = 0;
  const ButtonSet& set = kButtonSets[set_number];
  int focus = (type >> 8) & 3;
  if (focus >= set.count) focus = 0;

  std::vector<std::string> lines = BreakLines(text, kMessageWidth);
  const int max_lines = kScreenRows - 6;
  if (static_cast<int>(lines.size()) > max_lines) lines.resize(max_lines);
  int buttons_width = 0;
  for (int i = 0; i < set.count; ++i) buttons_width += ButtonWidth(set.buttons[i].caption) + 2;
  buttons_width -= 2;
  int inner = std::max<int>(buttons_width, title.size() + 2);
  for (const std::string& l : lines) inner = std::max<int>(inner, l.size());
  inner = std::min(inner, kScreenCols - 6);

  WindowSpec desc;
  desc.name = "MessageBox";
  desc.caption = std::string(title);
  desc.width = inner + 6;
  desc.height = static_cast<int>(lines.size()) + 6;
  desc.top = (kScreenRows - desc.height) / 2;
  desc.left = (kScreenCols - desc.width) / 2;
  desc.window_menu = desc.min_button = desc.max_button = false;
  AddTextLines(desc, lines, inner);
  int result = 0;
  int col = 2 + (inner - buttons_width) / 2;
  for (int i = 0; i < set.count; ++i) {
    const ButtonDef& b = set.buttons[i];
    const int w = ButtonWidth(b.caption);
    desc.controls.push_back({.name = "cmd" + std::to_string(i),
                             .kind = ControlKind::kButton,
                             .caption = b.caption,
                             .top = static_cast<int>(lines.size()) + 2,
                             .left = col,
                             .width = w,
                             .tab_index = 100 + i,
                             .tab_stop = true,
                             .cancel_button = b.result == set.esc_result});
    const int value = b.result;
    desc.handlers.push_back(
        {"cmd" + std::to_string(i), EventKind::kClick, [&result, value](Event& e) {
           result = value;
           e.window.Hide();
         }});
    col += w + 2;
  }
  return RunBox(*this, desc, focus, &result);
}

std::string Application::InputBox(std::string_view prompt, std::string_view title,
                                  std::string_view initial, std::optional<int> top,
                                  std::optional<int> left) {
  InputAnswer answer = RunInputBox(*this, prompt, title, initial, {}, top, left);
  return answer.button == kMbOk ? std::move(answer.text) : std::string();
}

Application::InputAnswer Application::InputBoxWithButtons(std::string_view prompt,
                                                          std::string_view title,
                                                          std::string_view initial,
                                                          const std::vector<std::string>& more) {
  return RunInputBox(*this, prompt, title, initial, more, std::nullopt, std::nullopt);
}

}  // namespace sonarex::forms
