/*
 * Runs a callback in a forked child and brings its text back through a pipe, so what the callback
 * changes in its own process ends with the child. The memory measurement builds on that: the child
 * puts a number on the first line of its text and the parent splits it off again.
 */
#include "in_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>

namespace ostrel::test {

std::string in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading to end of file comes before waitpid: a child with more text than the pipe holds
    // would otherwise block in write and never exit.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child ended abnormally]";
    return out;
}

namespace {

long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return -1;
}

}  // namespace

PeakGrowth peak_growth_in_child(const std::function<std::string(const std::function<void()>& start)>& fn) {
    const std::string report = in_child([&] {
        bool reset = false;
        long start = -1;
        const std::string text = fn([&] {
            // Resets the peak to what the child holds now.
            std::ofstream clear_refs("/proc/self/clear_refs");
            // The flush makes a refused write show in the stream state before that is tested.
            clear_refs << "5" << std::flush;
            reset = static_cast<bool>(clear_refs);
            start = status_kib("VmRSS:");
        });
        // With 50000 KiB at start and a peak of 62000 the first line is 12000; a failed reset, or
        // a callback that never called start, gives -1.
        const long peak = reset && start >= 0 ? status_kib("VmHWM:") : -1;
        return std::to_string(peak < 0 ? -1 : peak - start) + "\n" + text;
    });
    const std::size_t nl = report.find('\n');
    if (nl == std::string::npos) return {-1, report};
    return {std::strtol(report.c_str(), nullptr, 10), report.substr(nl + 1)};
}

}  // namespace ostrel::test
