// sonarex: finds music modules hidden inside other files and copies them out.

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command_line.h"
#include "forms/forms.h"
#include "ui/program.h"

int main(int argc, char** argv) {
  if (argc > 1) return sonarex::cli::RunCommandLine(argc, argv);
  std::string error;
  auto backend = sonarex::forms::OpenTerminal(&error);
  if (!backend) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  try {
    sonarex::forms::Application app(std::move(backend));
    sonarex::SonarexProgram program(app);
    return program.Run();
  } catch (const std::exception& e) {
    // The application restored the terminal as it went away.
    std::fprintf(stderr, "sonarex: %s\n", e.what());
    return 1;
  }
}
