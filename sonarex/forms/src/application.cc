#include "src/engine.h"

namespace sonarex::forms {

Application::Impl::Impl(Application& a, std::unique_ptr<Backend> b)
    : app(a), backend(std::move(b)), drive_source(SystemDrives) {}

WindowImpl* Application::Impl::Active() const {
  if (!modal.empty()) return modal.back();
  return z_order.empty() ? nullptr : z_order.back();
}

void Application::Impl::Compose() {
  screen.Fill(Cell{' ', kLightGray, kBlack});
  for (WindowImpl* w : z_order) w->Draw(screen, w == Active());
}

void Application::Impl::Present() {
  Compose();
  backend->Present(screen, Cursor{});
  dirty = false;
}

void Application::Impl::RunLoop(const std::function<bool()>& done) {
  while (!done()) {
    if (dirty) Present();
    Dispatch(backend->WaitInput());
  }
}

void Application::Impl::Dispatch(const Input& in) {
  WindowImpl* w = Active();
  if (w == nullptr) return;
  if (in.type == Input::Type::kKey) w->HandleKey(in);
  if (in.type == Input::Type::kMouse) w->HandleMouse(in);
}

Application::Application(std::unique_ptr<Backend> backend)
    : impl_(std::make_unique<Impl>(*this, std::move(backend))) {}

Application::~Application() { impl_->backend->Restore(); }

Window& Application::Load(const WindowSpec& spec) {
  if (Window* w = Find(spec.name)) return *w;
  impl_->windows.push_back(std::make_unique<WindowImpl>(*this, spec));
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
  try {
    impl_->RunLoop([this] { return impl_->z_order.empty(); });
  } catch (const QuitRequest& q) {
    impl_->backend->Restore();
    return q.status;
  }
  impl_->backend->Restore();
  return 0;
}

void Application::Quit(int status) { throw QuitRequest{status}; }

int Application::MessageBox(std::string_view, int type, std::string_view) {
  static constexpr int kFirst[] = {kMbOk, kMbOk, kMbAbort, kMbYes, kMbYes, kMbRetry};
  int set = type & 7;
  return kFirst[set > 5 ? 0 : set];
}

std::string Application::InputBox(std::string_view, std::string_view, std::string_view initial,
                                  std::optional<int>, std::optional<int>) {
  return std::string(initial);
}

void Application::SetActiveTitleColors(int back_color, int fore_color) {
  impl_->title_bg = back_color;
  impl_->title_fg = fore_color;
  Redraw();
}

void Application::Redraw() { impl_->Present(); }

void Application::SetDriveSource(std::function<std::vector<Drive>()> source) {
  impl_->drive_source = std::move(source);
}

Backend& Application::backend() { return *impl_->backend; }

}  // namespace sonarex::forms
