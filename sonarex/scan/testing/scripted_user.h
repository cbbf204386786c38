#pragma once

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_user.h"

namespace sonarex::testing {

// A ScanUser that records what the Scan command shows and answers from a
// script: option values by name, input box answers and message box buttons
// in order. Without a scripted answer the input box is cancelled, the Scan
// error box is answered with Ignore and other message boxes with OK.
class ScriptedUser : public ScanUser {
 public:
  struct Box {
    std::string text;
    int type;
    std::string title;
  };
  struct Prompt {
    std::string prompt;
    std::string title;
  };

  std::vector<std::string> progress;  // every progress caption, in order
  std::vector<std::string> status;    // every status caption, in order
  std::vector<Box> boxes;
  std::vector<Prompt> prompts;
  std::map<std::string, int> options;  // lower-case names; missing ones read as 1
  std::deque<std::string> answers;
  std::deque<int> buttons;
  // Runs before a message box is answered (a test can mend the failure there).
  std::function<void(const Box&)> on_box;
  // StopRequested() says yes from its call number `stop_at` on (0 is the
  // first call; -1: never), as if Esc was pressed then.
  int stop_at = -1;
  int stop_polls = 0;

  void SetProgress(std::string_view text) override { progress.emplace_back(text); }
  void SetStatus(std::string_view text) override { status.emplace_back(text); }
  int OptionValue(std::string_view name) override {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = options.find(key);
    return it == options.end() ? 1 : it->second;
  }
  std::string InputBox(std::string_view prompt, std::string_view title) override {
    prompts.push_back({std::string(prompt), std::string(title)});
    if (answers.empty()) return "";
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  int MessageBox(std::string_view text, int type, std::string_view title) override {
    boxes.push_back({std::string(text), type, std::string(title)});
    if (on_box) on_box(boxes.back());
    if (!buttons.empty()) {
      const int b = buttons.front();
      buttons.pop_front();
      return b;
    }
    return type == kTypeAbortRetryIgnore ? kButtonIgnore : kButtonOk;
  }

  bool StopRequested() override {
    const int poll = stop_polls++;
    return stop_at >= 0 && poll >= stop_at;
  }

  // The texts of the Scan error boxes shown, in order.
  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes) {
      if (b.title == "Error" && b.type == kTypeAbortRetryIgnore) texts.push_back(b.text);
    }
    return texts;
  }
};

}  // namespace sonarex::testing
