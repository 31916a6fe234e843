#pragma once
// Which command-line argument names the file to open: at start-up, and when a second launch
// hands its arguments over.

#include <optional>
#include <span>
#include <string>

namespace veilmark::shell {

// What the page is told when the file the user named has a name that is not UTF-8 text: the
// page's paths are text, so such a file cannot be handed to it.
inline constexpr const char* kNameNotUtf8Text = "The chosen file's name is not UTF-8 text";

// The file a launch names. When no argument gives a path, `name_not_utf8` tells whether one
// named a regular file all the same, under a name that is not UTF-8 text.
struct FileArgument {
    std::optional<std::string> path;
    bool name_not_utf8 = false;
};

// The first argument after the program's name that does not begin with "-" and names a
// regular file (following symbolic links, relative to the working directory), exactly as
// written. Arguments that are not UTF-8 text are passed over.
FileArgument find_pending_open(std::span<const std::string> args);

// The same rule for a second launch's arguments, each resolved against the working directory it
// was started in. When that directory is empty or relative, relative arguments are passed over
// rather than resolved against this process's directory. Answers the resolved path, which must
// be UTF-8 text as a whole.
FileArgument find_handed_over_file(std::span<const std::string> args,
                                   const std::string& working_dir);

}  // namespace veilmark::shell
