// The directory search patsweep lists module files with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace patsweep {

// Case-insensitive match of a file name against a pattern with '*' (any run of
// characters) and '?' (exactly one). A pattern ending in ".*" also matches the names
// without a dot that match the rest of it, so "*.*" matches every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Names of the plain files in `dir` ("" for the current directory) that match
// `pattern`, sorted by byte order. Plain means a regular file, or a link to one, whose
// name does not begin with '.'. A directory that cannot be read yields none.
std::vector<std::string> FindFiles(const std::string& dir, std::string_view pattern);

}  // namespace patsweep
