// Files opened by a name from outside are read only when they are regular files: a named pipe
// would block the reader for ever, a device may never end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel {

// "not a regular file (a named pipe)" and the like, for the mode of something that is no regular file.
std::string not_regular_file(mode_t mode);

// The whole content of the regular file at `path` when it holds at most `limit` bytes; nothing when
// it cannot be read, is no regular file once open (the entry may be replaced after a look at it) or
// is larger. The open never waits.
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit);

}  // namespace ostrel
