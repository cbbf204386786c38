#include "ui/commands.h"

#include "ui/texts.h"
#include "ui/windows.h"

namespace sonarex {

void RunAboutCommand(forms::Application& app) {
  app.MessageBox(texts::AboutText(), forms::kMbTypeOk, texts::kAboutTitle);
}

void RunHelpCommand(forms::Application& app) {
  app.MessageBox(texts::kHelpText1, forms::kMbTypeOk, texts::kHelpTitle1);
  app.MessageBox(texts::kHelpText2, forms::kMbTypeOk, texts::kHelpTitle2);
}

void RunExitCommand(forms::Application& app) {
  if (app.MessageBox(texts::kExitQuestion, forms::kMbTypeYesNo, texts::kExitTitle) !=
      forms::kMbYes) {
    return;
  }
  if (forms::Window* main = app.Find(names::kMainWindow)) main->Hide();
  app.Quit(0);
}

forms::Window& LoadScanSetup(forms::Application& app) {
  if (forms::Window* w = app.Find(names::kSetupWindow)) return *w;
  forms::WindowSpec desc = ScanSetupSpec();
  // OK and the window menu's Close both only hide the dialog: the check boxes
  // keep the user's values for the rest of the run.
  desc.handlers = {
      {std::string(names::kOkButton), forms::EventKind::kClick,
       [](forms::Event& e) { e.window.Hide(); }},
      {std::string(names::kSetupWindow), forms::EventKind::kCloseRequest,
       [](forms::Event& e) { e.cancel = false; }},
  };
  return app.Load(desc);
}

void RunScanSetupCommand(forms::Application& app) { LoadScanSetup(app).ShowModal(); }

}  // namespace sonarex
