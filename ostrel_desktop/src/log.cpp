#include "log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace ostrel {

void log_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void fatal(std::string_view message) {
    log_line(message);
    ::_exit(101);
}

}  // namespace ostrel
