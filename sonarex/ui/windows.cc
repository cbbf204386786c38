#include "ui/windows.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "interactive_scan/signatures.h"
#include "ui/texts.h"

namespace sonarex {

using forms::ControlKind;

forms::WindowSpec MainWindowSpec() {
  forms::WindowSpec w{
      .name = std::string(names::kMainWindow),
      .caption = std::string(texts::kMainCaption),
      .top = 0,
      .left = 0,
      .height = 25,
      .width = 80,
      .back_color = forms::kLightGray,
      .fore_color = forms::kBlack,
      .key_help = std::string(texts::kMainKeyHelp),
  };
  w.menu = {
      {.name = "mnuFile",
       .caption = "&File",
       .items = {{.name = std::string(names::kMenuSetup), .caption = "&Scan Setup"},
                 {.name = "mnuFileSep1", .caption = "-"},
                 {.name = std::string(names::kMenuAbout), .caption = "&About"},
                 {.name = "mnuFileSep3", .caption = "-"},
                 {.name = std::string(names::kMenuExit), .caption = "E&xit", .alt_key = 'x'}}},
      {.name = std::string(names::kMenuHelp), .caption = "&Help"},
  };
  // clang-format off
  w.controls = {
      {.name = "lblDrive", .kind = ControlKind::kLabel, .caption = "&Drive:",
       .top = 1, .left = 3, .height = 1, .width = 34, .tab_index = 0, .tab_stop = false},
      {.name = "drvBox", .kind = ControlKind::kDriveList,
       .top = 2, .left = 2, .height = 1, .width = 20, .tab_index = 1, .tab_stop = true},
      {.name = "lblDir", .kind = ControlKind::kLabel, .caption = "D&irectory:",
       .top = 5, .left = 3, .height = 1, .width = 34, .tab_index = 2, .tab_stop = false,
       .ellipsis = true},
      {.name = "dirBox", .kind = ControlKind::kDirList,
       .top = 6, .left = 2, .height = 8, .width = 36, .tab_index = 3, .tab_stop = true},
      {.name = "lbl1", .kind = ControlKind::kLabel, .caption = "Progress:",
       .top = 15, .left = 3, .height = 1, .width = 9, .tab_index = 4, .tab_stop = false},
      {.name = "lbl2", .kind = ControlKind::kLabel, .caption = texts::InitialProgress(),
       .top = 16, .left = 2, .height = 1, .width = 36, .tab_index = 5, .tab_stop = false},
      {.name = "lbl3", .kind = ControlKind::kLabel, .caption = "Status:",
       .top = 18, .left = 3, .height = 1, .width = 7, .tab_index = 6, .tab_stop = false},
      {.name = "lbl4", .kind = ControlKind::kLabel, .caption = std::string(texts::kInitialStatus),
       .top = 19, .left = 2, .height = 1, .width = 36, .tab_index = 7, .tab_stop = false},
      {.name = "cmdScan", .kind = ControlKind::kButton, .caption = "&Scan file",
       .top = 1, .left = 40, .height = 3, .width = 36, .tab_index = 8, .tab_stop = true},
      {.name = "lblFile", .kind = ControlKind::kLabel, .caption = "&File to scan:",
       .top = 5, .left = 41, .height = 1, .width = 34, .tab_index = 9, .tab_stop = false},
      {.name = "filBox", .kind = ControlKind::kFileList,
       .top = 6, .left = 40, .height = 15, .width = 36, .tab_index = 10, .tab_stop = true,
       .enter_help = "Scan", .pattern = "*.*",
       .attributes = forms::kAttrNormal | forms::kAttrReadOnly | forms::kAttrArchive},
  };
  // clang-format on
  return w;
}

forms::WindowSpec ScanSetupSpec() {
  // One check box per row of the frame; chkFAR comes after cmdOK in tab
  // order, the other formats' boxes after it, a column at a time.
  struct Box {
    const char* name;
    std::string caption;
    int top;
    int left;
    int tab_index;
  };
  std::vector<Box> boxes = {
      {"chkMOD4", "&4-channel MODs: \"M.K.\", \"M!K!\", \"FLT4\"", 0, 1, 1},
      {"chkMOD6", "&6-channel MODs: \"6CHN\"", 1, 1, 2},
      {"chkMOD8", "&8-channel MODs: \"8CHN\", \"FLT8\"", 2, 1, 3},
      {"chkS3M", "S&3Ms: \"SCRM\"", 3, 1, 4},
      {"chkSTM", "&STMs: \"BMOD2STM\"", 4, 1, 5},
      {"chk669T", "&Titled 669s: \"if\"", 5, 1, 6},
      {"chk669UT", "&Un-titled 669s: \"if  \"", 6, 1, 7},
      {"chkMTM", "&MTMs: \"MTM\"", 7, 1, 8},
      {"chkFAR", "&FARs: \"FAR\xFE\"", 8, 1, 10},
      {"chkXM", "&XMs", 0, 45, 11},
      {"chkIT", "&ITs", 1, 45, 12},
      {"chkMED", "M&EDs", 2, 45, 13},
      {"chkOKT", "&OKTs", 3, 45, 14},
      {"chkPTM", "&PTMs", 4, 45, 15},
      {"chkULT", "U&LTs", 5, 45, 16},
      {"chkDBM", "D&BMs", 6, 45, 17},
      {"chkDSM", "&DSMs", 7, 45, 18},
      {"chkMDL", "MDLs", 0, 55, 19},
      {"chkGDM", "&GDMs", 1, 55, 20},
      {"chkIMF", "IMFs", 2, 55, 21},
      {"chkAMF", "&AMFs", 3, 55, 22},
      {"chkPSM", "PSMs", 4, 55, 23},
      {"chkMT2", "MT&2s", 5, 55, 24},
      {"chkJ2B", "&J2Bs", 6, 55, 25},
      {"chkST26", "ST26s", 8, 45, 26},
      {"chkICE", "I&CEs", 8, 55, 27},
      // The further formats beside the short captions of the rows below.
      {"chkDIGI", "DIGIs", 3, 30, 28},
      {"chkSFX", "SFXs", 4, 30, 29},
      {"chkSFX2", "SFX2s", 5, 30, 30},
      {"chkDMF", "DMFs", 6, 30, 31},
      {"chkDTM", "DTMs", 7, 30, 32},
      {"chkSTK", "ST&Ks", 7, 55, 33},  // 15-sample MODs, found without an ID
      {"chkPACKED", "Packed", 1, 30, 34},  // packed Amiga modules
  };
  // The boxes of formats added since flow into the frame's last free cell,
  // then into rows added below the nine rows, three cells to a row at the
  // short boxes' columns; a box takes as many cells of its row as it needs
  // to leave a column free after it, or starts the next row: the frame, and
  // the dialog with it, grow by a row for each row they start.
  const std::pair<const char*, const char*> flowing[] = {
      {"chkSTX", "STXs"},
      {"chkNOID", "NoID packed"},  // packed Amiga modules without an ID
      {"chkAMS", "AMSs"},
      {"chkDSYM", "DSYMs"},
  };
  constexpr int kFirstRows = 9;
  constexpr int kColumns[] = {30, 45, 55};
  constexpr int kCells = std::size(kColumns);
  constexpr int kFrameInside = 64;  // the frame's columns inside its border
  int rows = kFirstRows;
  int tab_index = 35;
  // The cells of the grid from row 8 on; row 8 has its first one free,
  // beside chkFAR.
  int cell = 0;
  for (size_t i = 0; i < std::size(flowing); ++i) {
    if (i == 1) cell = kCells;
    const int width = static_cast<int>(std::string_view(flowing[i].second).size()) + 4;
    const auto end_of = [&](int c) { return c < kCells ? kColumns[c] : kFrameInside; };
    int column = cell % kCells, span = 1;
    while (kColumns[column] + width + 1 > end_of(column + span) && column + span < kCells) ++span;
    if (kColumns[column] + width + 1 > end_of(column + span)) {
      cell += kCells - column;  // the next row's first cell
      column = 0, span = 1;
    }
    const int top = kFirstRows - 1 + cell / kCells;
    boxes.push_back({flowing[i].first, flowing[i].second, top, kColumns[column], tab_index++});
    rows = std::max(rows, top + 1);
    cell += span;
  }
  const int grown = rows - kFirstRows;

  // Wide enough for the nine boxes of the first formats and two columns of
  // the other formats' beside them, centred on the screen.
  forms::WindowSpec w{
      .name = std::string(names::kSetupWindow),
      .caption = std::string(texts::kSetupCaption),
      .top = 3,
      .left = 4,
      .height = 19 + grown,
      .width = 72,
      .back_color = forms::kLightGray,
      .fore_color = forms::kBlack,
  };
  w.controls = {{.name = "Frame1",
                 .kind = ControlKind::kFrame,
                 .caption = "&Scan for",
                 .top = 1,
                 .left = 2,
                 .height = rows + 2,
                 .width = 66,
                 .tab_index = 0,
                 .tab_stop = false}};
  for (const Box& b : boxes) {
    // As wide as the caption without its '&', and the check mark before it;
    // checked when the command line searches the option's IDs by default.
    const int width = static_cast<int>(b.caption.size()) - 1 + 4;
    const auto option = std::find(ScanCheckBoxes().begin(), ScanCheckBoxes().end(), b.name);
    const bool on = option == ScanCheckBoxes().end() ||
                    (DefaultOptions() >> (option - ScanCheckBoxes().begin()) & 1u) != 0;
    w.controls.push_back({.name = b.name,
                          .kind = ControlKind::kCheckBox,
                          .caption = b.caption,
                          .container = "Frame1",
                          .top = b.top,
                          .left = b.left,
                          .height = 1,
                          .width = b.caption.find('&') == std::string::npos ? width + 1 : width,
                          .tab_index = b.tab_index,
                          .tab_stop = true,
                          .value = on ? 1 : 0});
  }
  // Not a scan option: how the extraction saves packed modules, below the
  // frame; off, as the command line's --extract saves them as they are.
  const std::string depack = "&Write packed MODs as the ProTracker MODs they encode";
  w.controls.push_back({.name = std::string(kDepackBox),
                        .kind = ControlKind::kCheckBox,
                        .caption = depack,
                        .top = 12 + grown,
                        .left = 4,
                        .height = 1,
                        .width = static_cast<int>(depack.size()) - 1 + 4,
                        .tab_index = tab_index,
                        .tab_stop = true,
                        .value = 0});
  w.controls.push_back({.name = std::string(names::kOkButton),
                        .kind = ControlKind::kButton,
                        .caption = "OK",
                        .top = 13 + grown,
                        .left = 29,
                        .height = 3,
                        .width = 12,
                        .tab_index = 9,
                        .tab_stop = true,
                        .default_button = true});
  return w;
}

}  // namespace sonarex
