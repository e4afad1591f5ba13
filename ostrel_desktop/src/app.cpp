/*
 * Connects the command dispatcher and the shared state to the window shell, then runs the window
 * and ends the process. assemble_app has to come before run_app: its start-up hook registers the
 * AppState that the command handler fetches for each request. A request passes through
 * command_handler to dispatch_command, whose JSON answer resolves or rejects it; events go the
 * other way, through the function built by emitter.
 */
#include "app.hpp"

#include <unistd.h>

#include <csignal>

#include "commands.hpp"
#include "log.hpp"
#include "ostrel/json.hpp"
#include "ostrel/utf8.hpp"
#include "updater.hpp"

namespace ostrel {

EmitFn emitter(const shell::AppHandle& app) {
    return [app](const std::string& event, const std::string& payload) { app.emit(event, payload); };
}

shell::CommandHandler command_handler(ListenerStartFn start_listener, shell::CommandHandler fallback) {
    return [start_listener = std::move(start_listener), fallback = std::move(fallback)](shell::Request& req) -> bool {
        const CommandPayload payload = req.has_bytes() ? CommandPayload(req.bytes()) : CommandPayload(req.args());
        const CommandContext ctx{req.app().state<AppState>(), emitter(req.app()), start_listener};
        std::optional<CommandAnswer> answer = dispatch_command(req.name(), payload, ctx);
        if (!answer) return fallback ? fallback(req) : false;
        if (answer->ok) {
            req.reply().resolve_written(std::move(answer->json));
        } else {
            // reject takes a JSON value while resolve_written takes finished text, so the error
            // string is parsed back here.
            req.reply().reject(nlohmann::json::parse(answer->json));
        }
        return true;
    };
}

shell::CommandLane command_lanes() {
    return [](const shell::Request& req) { return command_lane(req.name(), req.app().state<AppState>().get()); };
}

void assemble_app(shell::Builder& builder, DataSourceHandle source, std::optional<std::string> listener_url,
                  ListenerStartFn start_listener, shell::CommandHandler fallback) {
    builder.plugin(shell::process_plugin())
        .plugin(shell::updater_plugin(updater::make_hooks()))
        .setup([source = std::move(source), listener_url = std::move(listener_url),
                start_listener](shell::AppHandle& app) {
            app.manage(std::make_shared<AppState>(source, listener_url.has_value()));
            // The state already carries listener_started as true when a URL is given, so a later
            // switch to "api" starts no second listener.
            if (listener_url) start_listener(emitter(app), *listener_url);
        })
        .invoke_handler(command_handler(start_listener, std::move(fallback)))
        .command_lane(command_lanes());
}

void run_app(shell::Builder& builder, shell::Context context) {
    if (std::optional<std::string> err = builder.run(std::move(context))) {
        fatal("error while running the application: " + *err);
    }
    // Ended by a signal: the window is closed and cleaned up; the program ends as that signal
    // ends a program, for whoever sent it.
    if (const int signal = builder.end_signal()) {
        // The default action is restored first; a handler still installed would catch the raised
        // signal and the process would go on to _exit.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    ::_exit(builder.exit_code());
}

std::string config_loaded_line(const AppConfig& config) {
    return "[ostrel_desktop] config loaded: db_path=" + detail::quote_for_message(config.db_path) +
           ", source_type=" + escape_controls(config.source_type);
}

std::string fatal_source_line(std::string_view error_text) { return "[FATAL] " + escape_controls(error_text); }

}  // namespace ostrel
