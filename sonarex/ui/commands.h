#pragma once

#include "forms/forms.h"

// The menu commands of the main window that do not belong to the scan.
namespace sonarex {

// About: the ten-line text in a box of type 0 titled "About".
void RunAboutCommand(forms::Application& app);
// Help: page 1, then always page 2, each in a box of type 0.
void RunHelpCommand(forms::Application& app);
// Exit: asks "Are you sure?" (Yes, No); on Yes hides the main window and ends
// the program with status 0 (does not return). On No returns, nothing changed.
void RunExitCommand(forms::Application& app);

// Scan Setup: shows the dialog modally, loading it first if needed; returns
// when OK or the window menu's Close has hidden it again.
void RunScanSetupCommand(forms::Application& app);
// The Scan Setup dialog with its handlers, loaded without being shown when it
// is not loaded yet. It stays loaded for the run, so its values last.
forms::Window& LoadScanSetup(forms::Application& app);

}  // namespace sonarex
