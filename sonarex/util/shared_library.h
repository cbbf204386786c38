#pragma once

#include <string>

namespace sonarex::util {

// A shared library opened when it is first needed rather than linked to the
// program: most runs never need it, and loading it with its own libraries
// costs every run milliseconds at start. It stays loaded until the program
// ends.
class SharedLibrary {
 public:
  // Opens `soname`, or the library the environment variable `override`
  // names when it is set (how the tests stand in a missing one).
  SharedLibrary(const char* soname, const char* override);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Looks up every function of a table: its ForEach(resolve) sets each
  // pointer to resolve(name); false (with error() set) when the library
  // cannot be opened or lacks one of them.
  template <typename Table>
  bool Load(Table& table) {
    if (handle_ == nullptr) return false;
    bool all = true;
    table.ForEach([&](const char* name) -> void* {
      void* address = all ? Symbol(name) : nullptr;
      all = address != nullptr;
      return address;
    });
    return all;
  }

  const std::string& name() const { return name_; }
  // Why it is not usable: the loader's text ("" while it is).
  const std::string& error() const { return error_; }

 private:
  void* Symbol(const char* name);

  std::string name_;
  void* handle_ = nullptr;
  std::string error_;
};

// The functions of `Table` from the library `soname` (or the one `override`
// names), loaded on the first call and kept for the run; null when it
// cannot be loaded, and `*error` (when given) then says why.
template <typename Table>
const Table* LoadedTable(const char* soname, const char* override, std::string* error) {
  static std::string why;
  static const Table* const table = [&]() -> const Table* {
    static SharedLibrary shared(soname, override);
    static Table loaded;
    if (shared.Load(loaded)) return &loaded;
    why = shared.error();
    return nullptr;
  }();
  if (table == nullptr && error != nullptr) *error = why;
  return table;
}

}  // namespace sonarex::util
