#include "forms/backend.h"

namespace sonarex::forms {

std::unique_ptr<Backend> OpenTerminal(std::string* error, const TerminalOptions&) {
  if (error != nullptr) *error = "sonarex: the terminal backend is not built yet";
  return nullptr;
}

}  // namespace sonarex::forms
