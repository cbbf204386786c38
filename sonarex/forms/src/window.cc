#include <algorithm>
#include <cctype>

#include "src/engine.h"

namespace sonarex::forms {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

WindowImpl::WindowImpl(Application& app, const WindowSpec& spec)
    : app_(app), spec_(spec), caption_(spec.caption) {
  for (const ControlSpec& cs : spec_.controls) controls_.push_back(MakeControl(*this, cs));
  for (auto& c : controls_) {
    if (!c->spec().container.empty()) c->set_container(Lookup(c->spec().container));
    tab_order_.push_back(c.get());
  }
  std::stable_sort(tab_order_.begin(), tab_order_.end(), [](ControlBase* a, ControlBase* b) {
    return a->spec().tab_index < b->spec().tab_index;
  });
  for (const Binding& b : spec_.handlers) On(b.control, b.event, b.handler);
}

WindowImpl::~WindowImpl() = default;

Application::Impl& WindowImpl::engine() const { return app_.impl(); }

ControlBase* WindowImpl::Lookup(std::string_view name) const {
  for (const auto& c : controls_) {
    if (SameName(c->name(), name)) return c.get();
  }
  return nullptr;
}

Control* WindowImpl::Find(std::string_view name) { return Lookup(name); }

void WindowImpl::On(std::string_view control, EventKind event, Handler handler) {
  std::string key = SameName(control, spec_.name) ? std::string() : Lower(control);
  handlers_[{key, event}] = std::move(handler);
}

bool WindowImpl::Raise(Event& event) {
  std::string key = event.control != nullptr ? Lower(event.control->name()) : std::string();
  auto it = handlers_.find({key, event.kind});
  if (it == handlers_.end() || !it->second) return false;
  Handler h = it->second;  // the handler may rebind itself
  h(event);
  return true;
}

bool WindowImpl::Raise(EventKind kind, ControlBase* control) {
  Event e{kind, app_, *this, control, control != nullptr ? control->name() : spec_.name};
  return Raise(e);
}

void WindowImpl::Show() {
  if (!shown_) {
    shown_ = true;
    if (!focus_set_by_program_ || focus_ == nullptr) FocusFirst();
  }
  auto& z = engine().z_order;
  z.erase(std::remove(z.begin(), z.end(), this), z.end());
  z.push_back(this);
  engine().dirty = true;
}

void WindowImpl::ShowModal() {
  Show();
  engine().modal.push_back(this);
  struct Pop {
    Application::Impl& e;
    ~Pop() { e.modal.pop_back(); }
  } pop{engine()};
  engine().RunLoop([this] { return !shown_; });
}

void WindowImpl::Hide() {
  if (!shown_) return;
  shown_ = false;
  auto& z = engine().z_order;
  z.erase(std::remove(z.begin(), z.end(), this), z.end());
  engine().dirty = true;
}

void WindowImpl::SetCaption(std::string_view caption) {
  caption_ = caption;
  engine().dirty = true;
}

void WindowImpl::SetState(WindowState state) {
  state_ = state;
  engine().dirty = true;
}

Rect WindowImpl::ScreenRect() const {
  if (state_ == WindowState::kMaximized) return Rect{0, 0, kScreenRows, kScreenCols};
  return Rect{spec_.top, spec_.left, spec_.height, spec_.width};
}

Rect WindowImpl::ClientRect() const {
  Rect r = ScreenRect();
  int b = spec_.border ? 1 : 0;
  int m = has_menu() ? 1 : 0;
  return Rect{r.top + b + m, r.left + b, r.height - 2 * b - m, r.width - 2 * b};
}

void WindowImpl::Draw(Screen&, bool) const {}
void WindowImpl::HandleKey(const Input&) {}
void WindowImpl::HandleMouse(const Input&) {}

void WindowImpl::SetFocusTo(ControlBase* control) {
  focus_ = control;
  if (!shown_) focus_set_by_program_ = true;
  engine().dirty = true;
}

void WindowImpl::FocusFirst() {
  focus_ = nullptr;
  for (ControlBase* c : tab_order_) {
    if (c->CanFocus()) {
      focus_ = c;
      break;
    }
  }
}

void WindowImpl::FocusNext(bool) {}

ControlBase* WindowImpl::NextTabStopAfter(const ControlBase*) const { return nullptr; }

}  // namespace sonarex::forms
