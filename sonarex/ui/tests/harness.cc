#include "harness.h"

#include <fstream>
#include <iterator>

namespace sonarex::testing {

namespace fs = std::filesystem;

TempCwd::TempCwd() : old_cwd_(fs::current_path()), path_(fs::canonical(dir_.path())) {
  fs::current_path(path_);
}

TempCwd::~TempCwd() {
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
}

void TempCwd::Write(const std::string& relative, std::string_view bytes) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempCwd::Read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

std::unique_ptr<forms::HeadlessBackend> NewBackend(CheckedBackend** raw) {
  auto backend = std::make_unique<CheckedBackend>();
  *raw = backend.get();
  return backend;
}

}  // namespace

forms::Input CheckedBackend::WaitInput() {
  while (!checks_.empty() && checks_.front().at <= static_cast<int>(taken())) {
    Checkpoint c = std::move(checks_.front());
    checks_.pop_front();
    c.check();
  }
  return HeadlessBackend::WaitInput();
}

Harness::Harness(std::vector<std::string> drives) : app_(NewBackend(&backend_)), program_(app_) {
  app_.SetDriveSource([drives] {
    std::vector<forms::Drive> list;
    for (const std::string& d : drives) list.push_back({.mount_point = d, .source = "test"});
    return list;
  });
}

forms::Window& Harness::main() { return program_.LoadMainWindow(); }

std::optional<int> Harness::Run() {
  try {
    if (!started_) {
      started_ = true;
      return program_.Run();
    }
    return app_.Run();
  } catch (const forms::ScriptExhausted&) {
    return std::nullopt;
  }
}

bool Harness::Shows(std::string_view text) const {
  return backend_->Snapshot().find(text) != std::string::npos;
}

std::pair<int, int> Harness::CellOf(std::string_view list, std::string_view text) {
  // The lists' screen rectangles: their table places plus the window's
  // border and menu bar (client cell 0, 0 is screen cell 2, 1).
  const bool dir = list == "dirBox";
  const int top = 8, left = dir ? 3 : 41, rows = dir ? 8 : 15, width = 36;
  for (int r = top; r < top + rows; ++r) {
    size_t at = backend_->Text(r, left, width).find(text);
    if (at != std::string::npos) return {r, left + static_cast<int>(at)};
  }
  ADD_FAILURE() << text << " not in " << list << ":\n" << backend_->Snapshot();
  return {0, 0};
}

std::string Harness::FocusName() {
  // The dialog is modal: while it is shown it holds the focus.
  forms::Window* w = app_.Find("frmSonarScan");
  if (w == nullptr || !w->shown()) w = app_.Find("frmSonarex");
  return w != nullptr && w->focus() != nullptr ? w->focus()->name() : "";
}

}  // namespace sonarex::testing
