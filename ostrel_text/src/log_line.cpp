#include "ostrel/log_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace ostrel {

void log_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    // A write to a pipe is atomic only up to PIPE_BUF bytes: a longer line goes out in pieces, and
    // the lock keeps the pieces of another thread's line from falling between them.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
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

}  // namespace ostrel
