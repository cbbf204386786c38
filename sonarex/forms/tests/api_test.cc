#include <gtest/gtest.h>

#include "forms/forms.h"

namespace sonarex::forms {
namespace {

TEST(ApiTest, LoadFindsControlsWithoutRegardToCase) {
  Application app(std::make_unique<HeadlessBackend>());
  bool loaded = false;
  WindowSpec spec{.name = "frmMain", .caption = "Main"};
  spec.controls = {
      {.name = "lblStatus", .kind = ControlKind::kLabel, .caption = "(none)", .width = 10},
      {.name = "chkOne",
       .kind = ControlKind::kCheckBox,
       .caption = "&One",
       .width = 10,
       .tab_stop = true,
       .value = 1},
  };
  spec.handlers = {{"frmMain", EventKind::kLoad, [&](Event&) { loaded = true; }}};
  Window& w = app.Load(spec);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(&app.Load(spec), &w);
  EXPECT_EQ(app.Find("FRMMAIN"), &w);
  EXPECT_EQ(w.Get("LBLSTATUS").caption(), "(none)");
  EXPECT_EQ(w.Get<CheckBox>("chkone").value(), 1);
  EXPECT_EQ(w.Find("nothing"), nullptr);
  EXPECT_THROW(w.Get<DirList>("chkOne"), std::invalid_argument);
}

}  // namespace
}  // namespace sonarex::forms
