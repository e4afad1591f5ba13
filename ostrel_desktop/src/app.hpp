// Wiring of the application onto the window shell: plug-ins, the start-up hook and the
// command handler, in the order the shell expects them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "ostrel/shell/shell.hpp"

namespace ostrel {

// The shell handle as the core's event sink.
EmitFn emitter(const shell::AppHandle& app);

// The application's command handler: the dispatcher of the 27 commands, then `fallback` for the
// names it declines.
shell::CommandHandler command_handler(ListenerStartFn start_listener, shell::CommandHandler fallback = {});

// The lanes of the application's commands (see command_lane).
shell::CommandLane command_lanes();

// Registers the process and updater plug-ins, the start-up hook (which registers AppState and
// starts the listener when `listener_url` is given) and the command dispatcher. `fallback`
// answers names the dispatcher declines (tests add their own commands there).
void assemble_app(shell::Builder& builder, DataSourceHandle source, std::optional<std::string> listener_url,
                  ListenerStartFn start_listener, shell::CommandHandler fallback = {});

// Runs the window until it ends, then ends the process without static destructors (worker threads
// may still be busy): with the code of the page's exit command, by the signal that closed the
// window, or as a fatal fault "error while running the application: …" when running failed.
[[noreturn]] void run_app(shell::Builder& builder, shell::Context context);

// The start-up line: the database path in quoted form, the source type as it is but for its
// control characters, which are escaped (both come from the configuration file).
std::string config_loaded_line(const AppConfig& config);
// The line before the exit when the data source cannot be built: the error text with its control
// characters escaped, so that a path cannot break the line or steer the terminal.
std::string fatal_source_line(std::string_view error_text);

}  // namespace ostrel
