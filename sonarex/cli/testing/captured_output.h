#pragma once

// An Output whose lines and messages are kept in memory, for tests that run
// the command line's parts in-process.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/output.h"

namespace sonarex::testing {

class CapturedOutput {
 public:
  CapturedOutput()
      : out_file_(::open_memstream(&out_, &out_size_)),
        err_file_(::open_memstream(&err_, &err_size_)),
        output_(out_file_, err_file_, /*bar=*/false, /*utf8=*/true) {}
  ~CapturedOutput() {
    std::fclose(out_file_);
    std::fclose(err_file_);
    std::free(out_);
    std::free(err_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  cli::Output& output() { return output_; }
  // What was written so far.
  std::string out() {
    std::fflush(out_file_);
    return std::string(out_, out_size_);
  }
  std::string err() {
    std::fflush(err_file_);
    return std::string(err_, err_size_);
  }

 private:
  char* out_ = nullptr;
  size_t out_size_ = 0;
  char* err_ = nullptr;
  size_t err_size_ = 0;
  std::FILE* out_file_;
  std::FILE* err_file_;
  cli::Output output_;
};

}  // namespace sonarex::testing
