#include "ui/window_scan_user.h"

#include <algorithm>

#include "text/cp437.h"
#include "ui/commands.h"
#include "ui/texts.h"
#include "ui/windows.h"

namespace sonarex {

forms::Control& WindowScanUser::MainLabel(forms::Control*& cache, std::string_view name) {
  if (cache == nullptr) {
    forms::Window* main = app_.Find(names::kMainWindow);
    if (main == nullptr) throw std::logic_error("the main window is not loaded");
    cache = &main->Get(name);
  }
  return *cache;
}

void WindowScanUser::SetProgress(std::string_view text) {
  MainLabel(progress_, names::kProgress).SetCaption(text);
}

void WindowScanUser::SetStatus(std::string_view text) {
  MainLabel(status_, names::kStatus).SetCaption(text);
}

void WindowScanUser::Flush() { app_.backend().WriteHeldFrame(); }

int WindowScanUser::OptionValue(std::string_view control_name) {
  if (setup_ == nullptr) setup_ = &LoadScanSetup(app_);
  forms::CheckBox* box = nullptr;
  auto known = std::find_if(boxes_.begin(), boxes_.end(),
                            [&](const auto& entry) { return entry.first == control_name; });
  if (known != boxes_.end()) {
    box = known->second;
  } else {
    box = dynamic_cast<forms::CheckBox*>(setup_->Find(control_name));
    boxes_.emplace_back(control_name, box);
  }
  // A name that is not a check box of the dialog enables nothing.
  return box == nullptr ? 0 : box->value();
}

// Keys typed while the command worked were meant for what was on the screen
// then: each box starts with none waiting.
PromptAnswer WindowScanUser::Prompt(std::string_view prompt, std::string_view title,
                                    std::string_view proposal) {
  app_.backend().DiscardInput();
  last_poll_ = {};
  // The field's text is a file name in the locale's encoding, as typed.
  const forms::Application::InputAnswer answer = app_.InputBoxWithButtons(
      prompt, title, proposal, {std::string(texts::kSaveAll), std::string(texts::kSkipAll)});
  PromptAnswer out;
  switch (answer.button) {
    case forms::kMbOk:
      out.button = PromptButton::kOk;
      break;
    case forms::kMbMoreButtons:
      out.button = PromptButton::kSaveAll;
      break;
    case forms::kMbMoreButtons + 1:
      out.button = PromptButton::kSkipAll;
      break;
    default:
      out.button = PromptButton::kCancel;
      break;
  }
  out.name = answer.text;
  return out;
}

std::string WindowScanUser::ShowName(std::string_view name) { return text::FileNameToText(name); }

int WindowScanUser::MessageBox(std::string_view text, int type, std::string_view title) {
  app_.backend().DiscardInput();
  last_poll_ = {};
  return app_.MessageBox(text, type, title);
}

bool WindowScanUser::StopRequested() {
  // The terminal is asked at most every few milliseconds, not for each of
  // the thousands of blocks a second (a system call each).
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ < kPollInterval) return false;
  last_poll_ = now;
  forms::Input in;
  while (app_.backend().TryInput(&in)) {
    if (in.type == forms::Input::Type::kKey && in.key == forms::kKeyEsc && !in.alt) {
      app_.backend().DiscardInput();  // what came after Esc was typed for the scan, too
      return true;
    }
    // Nothing else acts during the scan; a resize redraws the screen.
    if (in.type == forms::Input::Type::kResize) app_.Redraw();
  }
  return false;
}

}  // namespace sonarex
