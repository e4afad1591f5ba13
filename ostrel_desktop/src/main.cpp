// Start-up: configuration, the data source, the window shell with its plug-ins, the start-up
// hook and the command handler, the application context, then the main loop.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app.hpp"
#include "app_context.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "log.hpp"
#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel_ui_assets.hpp"
#include "ws_listener.hpp"

namespace {

using namespace ostrel;

struct ContextJob {
    shell::Context context;
    bool failed = false;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(ostrel_ui_assets());
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

int main() {
    const AppConfig config = AppConfig::load();
    log_line(config_loaded_line(config));

    const bool is_api = config.source_type == "api";
    DataSourceHandle source;
    try {
        source = make_source(config.source_type, config.db_path, config.api_url, config.api_interface);
    } catch (const Error& e) {
        log_line(fatal_source_line(e.text()));
        ::_exit(2);
    }
    std::optional<std::string> listener_url;
    if (is_api) listener_url = config.api_url;

    shell::Builder builder;
    assemble_app(builder, std::move(source), std::move(listener_url), ws_listener::start);

    // The context is built on a thread of its own with an 8 MiB stack.
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, build_context_thread, &job); rc != 0) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (job.failed) {
        log_line("the generated application context panicked during creation");
        ::_exit(101);
    }

    run_app(builder, std::move(job.context));
}
