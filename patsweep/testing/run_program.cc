/*
 * Starts other programs with fork and execv. RunProgram drains the child's standard output from a
 * pipe until it closes, then reaps the child and only then reads standard error back from a
 * temporary file, so the child cannot stall on a full error pipe that nobody reads. StartProgram
 * just launches and leaves the wait to its caller. In both, a failed chdir or execv in the child
 * shows as exit status 125 or 127.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace patsweep::testing {

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to a file, read once the program has ended.
  std::FILE* errFile = std::tmpfile();
  if (errFile == nullptr) throw std::runtime_error("tmpfile failed");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(::fileno(errFile), STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    // Done before execv, so a relative program path is looked up from cwd.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    if (options.unprivileged && ::geteuid() == 0) {
      // The groups go first: once setuid has given up root, setgroups and setgid would be refused.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(126);
      }
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  RunResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::wait4(pid, &status, 0, &result.usage) < 0 && errno == EINTR) {
  }
  // An exit status of 3 gives 3; death by SIGKILL (signal 9) gives -9.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  // The child's descriptor shares its file offset with errFile, which therefore stands after the
  // child's last output.
  std::rewind(errFile);
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, errFile)) > 0;) result.err.append(buf, n);
  std::fclose(errFile);
  return result;
}

int StartProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(125);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace patsweep::testing
