#pragma once

#include <optional>
#include <string>

namespace kelmora {

// Where a command of that name would be run from, found in this process rather than by starting shells:
// the same answer as Debian's `which` (the first regular, executable file NAME in a PATH element; an empty
// element is the working directory; a name with a slash is checked as it is), spelled as `which` prints it.
// POSIX only: Windows looks commands up by its own rules.
std::optional<std::string> findonpath(const std::string &name);

// The same search over the given search path; none means PATH is not set at all.
std::optional<std::string> findonpath(const std::string &name, const std::optional<std::string> &path);

} // namespace kelmora
