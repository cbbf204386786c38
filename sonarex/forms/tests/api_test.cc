#include <gtest/gtest.h>

#include "forms/forms.h"

namespace sonarex::forms {
namespace {

TEST(ApiTest, LoadFindsControlsWithoutRegardToCase) {
  Application app(std::make_unique<HeadlessBackend>());
  bool loaded = false;
  WindowSpec desc{.name = "frmMain", .caption = "Main"};
  desc.controls = {
      {.name = "lblStatus", .kind = ControlKind::kLabel, .caption = "(none)", .width = 10},
      {.name = "chkOne",
       .kind = ControlKind::kCheckBox,
       .caption = "&One",
       .width = 10,
       .tab_stop = true,
       .value = 1},
  };
  desc.handlers = {{"frmMain", EventKind::kLoad, [&](Event&) { loaded = true; }}};
  Window& w = app.Load(desc);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(&app.Load(desc), &w);
  EXPECT_EQ(app.Find("FRMMAIN"), &w);
  EXPECT_EQ(w.Get("LBLSTATUS").caption(), "(none)");
  EXPECT_EQ(w.Get<CheckBox>("chkone").value(), 1);
  EXPECT_EQ(w.Find("nothing"), nullptr);
  EXPECT_THROW(w.Get<DirList>("chkOne"), std::invalid_argument);
}

}  // namespace
}  // namespace sonarex::forms

#include <cerrno>

#include "forms/error_text.h"

namespace sonarex::forms {
namespace {

TEST(ErrorTextTest, ErrnoValuesMapToTheStandardTexts) {
  struct Case {
    int err;
    ErrorSubject subject;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, ErrorSubject::kFile, "File not found"},
      {ENOENT, ErrorSubject::kDirectory, "Path not found"},
      {ENOTDIR, ErrorSubject::kFile, "Path not found"},
      {ENAMETOOLONG, ErrorSubject::kFile, "Bad file name"},
      {EINVAL, ErrorSubject::kFile, "Bad file name"},
      {EACCES, ErrorSubject::kDirectory, "Path/File access error"},
      {EPERM, ErrorSubject::kFile, "Path/File access error"},
      {EROFS, ErrorSubject::kFile, "Path/File access error"},
      {EISDIR, ErrorSubject::kFile, "Path/File access error"},
      {ETXTBSY, ErrorSubject::kFile, "Path/File access error"},
      {EEXIST, ErrorSubject::kFile, "Path/File access error"},
      {ENOSPC, ErrorSubject::kFile, "Disk full"},
      {EDQUOT, ErrorSubject::kFile, "Disk full"},
      {EFBIG, ErrorSubject::kFile, "Disk full"},
      {EMFILE, ErrorSubject::kFile, "Too many files"},
      {ENFILE, ErrorSubject::kFile, "Too many files"},
      {ENOMEM, ErrorSubject::kFile, "Out of memory"},
      {EIO, ErrorSubject::kFile, "Device I/O error"},
      {ENXIO, ErrorSubject::kDirectory, "Device I/O error"},
      {0, ErrorSubject::kFile, "Device I/O error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.err, c.subject), c.text) << c.err;
}

}  // namespace
}  // namespace sonarex::forms
