// The program's ways out, in a process of their own: the real shell, command handler and end of
// the process (run_app) around a small page (exit_page/). The driver (exit_paths_process.cpp)
// names the way; the page asks for it once the window shows, waits for the driver's go, and the
// process ends that way.
//
// Usage: exit_paths_app WAY [REPORT_SERVER_URL]
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "app.hpp"
#include "app_context.hpp"
#include "exit_page_assets.hpp"
#include "log.hpp"

int main(int argc, char** argv) {
    using namespace ostrel;
    const std::string way = argc > 1 ? argv[1] : "";
    const std::string api_url = argc > 2 ? argv[2] : "";

    // A switch to the report server whose listener cannot start: the fault the listener's start
    // raises when no thread can be made.
    auto start_listener = [](EmitFn, std::string) { fatal("failed to spawn thread: Resource temporarily unavailable"); };
    auto probe = [way, api_url](shell::Request& req) {
        if (req.name() != "probe_way") return false;
        if (way == "restart_fails") {
            // The program file can no longer be run (as after an update that went wrong).
            char self[PATH_MAX];
            const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                self[n] = '\0';
                ::chmod(self, 0644);
            }
        }
        // Tells the driver the window is up, and waits until it has looked (or has gone).
        (void)!::write(STDOUT_FILENO, "ready\n", 6);
        char go;
        (void)!::read(STDIN_FILENO, &go, 1);
        req.reply().resolve(nlohmann::json{{"way", way}, {"apiUrl", api_url}}.dump());
        return true;
    };
    shell::Builder builder;
    assemble_app(builder, nullptr, std::nullopt, start_listener, probe);
    run_app(builder, build_app_context(exit_page_assets()));
}
