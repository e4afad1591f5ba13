#include "log.hpp"

#include <unistd.h>

#include "ostrel/shell/shell.hpp"

namespace ostrel {

void fatal(std::string_view message) {
    log_line(message);
    // _exit skips every clean-up: what the window keeps on disk goes here.
    shell::remove_window_files();
    ::_exit(101);
}

}  // namespace ostrel
