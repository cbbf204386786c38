#include "util/shared_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace sonarex::util {

SharedLibrary::SharedLibrary(const char* soname, const char* override) {
  const char* name = std::getenv(override);
  name_ = name != nullptr && *name != '\0' ? name : soname;
  // Its own symbols stay its own: nothing else in the program refers to them.
  handle_ = ::dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : name_ + ": cannot be loaded";
  }
}

void* SharedLibrary::Symbol(const char* name) {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : name_ + ": " + name + " is missing";
  }
  return address;
}

}  // namespace sonarex::util
