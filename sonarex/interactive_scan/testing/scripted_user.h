#pragma once

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interactive_scan/scan_user.h"
#include "interactive_scan/signatures.h"

namespace sonarex::testing {

// A ScanUser that records what the Scan command shows and answers from a
// script: option values by name, prompt answers and message box buttons in
// order. Without a scripted answer the prompt is cancelled, the Scan error
// box is answered with Ignore, a Yes/No box with No and other message boxes
// with OK.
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
    std::string proposal;
  };
  struct Answer {
    PromptButton button = PromptButton::kOk;
    std::optional<std::string> name;  // none: the proposal as it stands
  };
  // Option names compared without regard to case.
  struct CaseLess {
    bool operator()(std::string_view a, std::string_view b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
      });
    }
  };

  std::vector<std::string> progress;  // every progress caption, in order
  std::vector<std::string> status;    // every status caption, in order
  std::vector<Box> boxes;
  std::vector<Prompt> prompts;
  std::map<std::string, int, CaseLess> options;  // missing ones read as 1
  std::deque<Answer> answers;
  std::deque<int> buttons;
  // Runs before a message box is answered (a test can mend the failure there).
  std::function<void(const Box&)> on_box;
  // StopRequested() says yes from its call number `stop_at` on (0 is the
  // first call; -1: never), as if Esc was pressed then.
  int stop_at = -1;
  int stop_polls = 0;

  // Answers the next prompts with these names (OK), in order.
  void Names(const std::vector<std::string>& names) {
    for (const std::string& n : names) answers.push_back({PromptButton::kOk, n});
  }

  void SetProgress(std::string_view text) override { progress.emplace_back(text); }
  void SetStatus(std::string_view text) override { status.emplace_back(text); }
  // A box not in `options` reads as the dialog starts it: the boxes of the
  // scan options on by default checked, the others and the Depack box not.
  int OptionValue(std::string_view name) override {
    const auto it = options.find(std::string(name));
    if (it != options.end()) return it->second;
    if (name == kDepackBox) return 0;
    const auto boxes = ScanCheckBoxes();
    const auto box = std::find(boxes.begin(), boxes.end(), name);
    return box == boxes.end() ||
                   (DefaultOptions() >> static_cast<size_t>(box - boxes.begin()) & 1u) != 0
               ? 1
               : 0;
  }
  PromptAnswer Prompt(std::string_view prompt, std::string_view title,
                      std::string_view proposal) override {
    prompts.push_back({std::string(prompt), std::string(title), std::string(proposal)});
    if (answers.empty()) return {PromptButton::kCancel, ""};
    const Answer a = answers.front();
    answers.pop_front();
    return {a.button, a.name.value_or(std::string(proposal))};
  }
  int MessageBox(std::string_view text, int type, std::string_view title) override {
    boxes.push_back({std::string(text), type, std::string(title)});
    if (on_box) on_box(boxes.back());
    if (!buttons.empty()) {
      const int b = buttons.front();
      buttons.pop_front();
      return b;
    }
    switch (type & 7) {
      case kTypeAbortRetryIgnore:
        return kButtonIgnore;
      case kTypeYesNo:
        return kButtonNo;
      default:
        return kButtonOk;
    }
  }

  bool StopRequested() override {
    const int poll = stop_polls++;
    return stop_at >= 0 && poll >= stop_at;
  }

  // The texts of the Scan error boxes shown, in order.
  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes) {
      if (b.title == "Error" && (b.type & 7) == kTypeAbortRetryIgnore) texts.push_back(b.text);
    }
    return texts;
  }
};

}  // namespace sonarex::testing
