#pragma once

// Drives an Application over the headless backend.

#include <memory>

#include "forms/forms.h"

namespace sonarex::forms::testing {

struct Harness {
  HeadlessBackend* screen;  // owned by app
  Application app;

  Harness() : Harness(std::make_unique<HeadlessBackend>()) {}
  explicit Harness(std::unique_ptr<HeadlessBackend> b) : screen(b.get()), app(std::move(b)) {}

  HeadlessBackend& script() { return *screen; }
  // Runs the event loop until the script is used up; returns the exit
  // status when the program ended before that, -1 otherwise.
  int RunScript() {
    try {
      return app.Run();
    } catch (const ScriptExhausted&) {
      return -1;
    }
  }
  std::string Text(int row, int col, int count) const { return screen->Text(row, col, count); }
  const Cell& At(int row, int col) const { return screen->At(row, col); }
};

}  // namespace sonarex::forms::testing
