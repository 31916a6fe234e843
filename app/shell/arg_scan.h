#pragma once
// Which command-line argument names the file to open: at start-up, and when a second launch
// hands its arguments over.

#include <optional>
#include <span>
#include <string>

namespace veilmark::shell {

// The first argument after the program's name that does not begin with "-" and names a
// regular file (following symbolic links, relative to the working directory), exactly as
// written. Arguments that are not UTF-8 text are passed over.
std::optional<std::string> find_pending_open(std::span<const std::string> args);

// The same rule for a second launch's arguments, each resolved against the working directory it
// was started in. When that directory is empty or not UTF-8 text, relative arguments are passed
// over rather than resolved against this process's directory. Answers the resolved path.
std::optional<std::string> find_handed_over_file(std::span<const std::string> args,
                                                 const std::string& working_dir);

}  // namespace veilmark::shell
