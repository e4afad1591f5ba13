// What the tests that run the program (or its stand-in) as a process of their own share.
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ostrel::testing {

// In the forked child, before exec: HOME, the runtime folder the window writes its page extension
// into (when given), no proxies, and the end signals as a terminal leaves them, whatever the test
// runner ignores.
inline void program_child_env(const std::string& home, const std::string& runtime_dir) {
    ::setenv("HOME", home.c_str(), 1);
    if (!runtime_dir.empty()) ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        ::unsetenv(v);
    }
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
}

// Whether a window has written its page extension into `runtime`: it is up.
inline bool page_extension_written(const std::filesystem::path& runtime) {
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
        if (std::filesystem::exists(entry.path() / "ostrel-page.so")) return true;
    }
    return false;
}

}  // namespace ostrel::testing
