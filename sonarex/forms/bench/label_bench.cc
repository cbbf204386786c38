// Cost of setting a label's caption from a handler, with the terminal
// backend drawing to a pseudo-terminal whose other side is drained by a
// thread. Prints the cost per update for a caption that changes every time,
// for one that changes once in a thousand sets and for one that never
// changes. BENCH_UPDATES sets the number of updates (default 100000).

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "forms/forms.h"

using namespace sonarex::forms;

namespace {

const int kUpdates =
    std::getenv("BENCH_UPDATES") ? std::atoi(std::getenv("BENCH_UPDATES")) : 100000;

struct Result {
  double ns_per_update;
  double updates_per_second;
};

// The clock covers building each caption as well as SetCaption, so all three results include the
// cost of their lambda's string work.
template <class Caption>
Result Measure(Control& label, Caption caption) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kUpdates; ++i) label.SetCaption(caption(i));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // For example, 100000 updates in 0.5 s give 5000 ns per update and 200000 updates per second.
  return {took.count() * 1e9 / kUpdates, kUpdates / took.count()};
}

}  // namespace

int main() {
  int master = -1, slave = -1;
  // The pseudo-terminal gets the full 25 x 80 size; on one below 80 x 24 the backend would show
  // its size notice instead of the label.
  winsize ws{};
  ws.ws_row = kScreenRows;
  ws.ws_col = kScreenCols;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    std::perror("openpty");
    return 1;
  }
  // Must be set before OpenTerminal, since ncurses picks the terminal description from TERM.
  setenv("TERM", "xterm-256color", 1);
  std::atomic<long long> drained{0};
  // Without a reader the pseudo-terminal's buffer would fill and block the backend's writes. The
  // count is atomic because the click handler reads it while this thread adds to it.
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      drained += n;
    }
  });

  Result changing{}, rare{}, same{};
  long long bytes_changing = 0;
  int status = 0;
  {
    std::string error;
    TerminalOptions options;
    // Drawing goes to the slave side, which leaves stdout free for the results.
    options.input_fd = slave;
    options.output_fd = slave;
    auto backend = OpenTerminal(&error, options);
    if (!backend) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    Application app(std::move(backend));
    WindowSpec desc{.name = "frmBench", .caption = "Bench"};
    desc.controls = {
        {.name = "lblStatus", .caption = "(none)", .top = 19, .left = 2, .width = 36},
        {.name = "cmdGo",
         .kind = ControlKind::kButton,
         .caption = "&Go",
         .top = 1,
         .left = 40,
         .height = 3,
         .width = 36,
         .tab_stop = true,
         .default_button = true},
    };
    desc.handlers = {{"cmdGo", EventKind::kClick, [&](Event& e) {
                        Control& label = e.window.Get("lblStatus");
                        // The difference counts only what the thread has read by then; bytes still
                        // in the pseudo-terminal are missed.
                        const long long before = drained;
                        changing = Measure(label, [](int i) {
                          // The LL keeps the product from overflowing int: at i = 99999 it is
                          // 3199968000.
                          return "MOD ID \"M.K.\" found at " + std::to_string(1079 + i * 32000LL);
                        });
                        bytes_changing = drained - before;
                        rare = Measure(label, [](int i) {
                          // Integer division holds the text for 1000 calls: i = 0 to 999 give 0, i
                          // = 1000 gives 1.
                          return " " + std::to_string(i / 1000) + " possible music file(s) found.";
                        });
                        // Only the first call changes the caption; the others set the text it
                        // already has.
                        same = Measure(label, [](int) { return std::string("Done"); });
                        // Quit throws to unwind to Run, so nothing placed after it would execute.
                        e.app.Quit(0);
                      }}};
    app.Load(desc).Show();
    // Enter chooses the default button once the loop waits for input.
    if (write(master, "\r", 1) != 1) return 1;
    status = app.Run();
  }
  // The application is already destroyed here, so its restore output had an open descriptor. With
  // the last slave descriptor closed, read on the master stops returning data and the thread's
  // loop ends.
  close(slave);
  close(master);
  drain.join();

  std::printf("label caption, %d updates each, terminal backend on a pseudo-terminal\n", kUpdates);
  std::printf("  changing every time:   %8.0f ns/update  %10.0f updates/s  (%.0f bytes/update)\n",
              changing.ns_per_update, changing.updates_per_second,
              static_cast<double>(bytes_changing) / kUpdates);
  std::printf("  changing 1 in 1000:    %8.1f ns/update  %10.0f updates/s\n", rare.ns_per_update,
              rare.updates_per_second);
  std::printf("  unchanged:             %8.1f ns/update  %10.0f updates/s\n", same.ns_per_update,
              same.updates_per_second);
  return status;
}
