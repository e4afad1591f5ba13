#include "app_state.hpp"

#include "api_source.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"

namespace ostrel {

DataSourceHandle AppState::ds() const {
    std::shared_lock guard(lock_);
    if (poisoned_) throw Error("data_source lock poisoned");
    return source_;
}

void AppState::replace(DataSourceHandle source) {
    std::unique_lock guard(lock_);
    if (poisoned_) throw Error("data_source lock poisoned");
    source_.swap(source);
    ++source_number_;
    guard.unlock();
    // The old source is released here, outside the lock (its last report may still hold it).
}

DataSourceHandle make_source(const std::string& source_type, const std::string& db_path, const std::string& api_url,
                             const std::optional<std::string>& api_interface) {
    if (source_type == "api") return ApiClient::with_interface(api_url, api_interface);
    return std::make_shared<const LocalDuckDB>(db_path);
}

DataSourceMetadata switch_source(const EmitFn& emit, AppState& state, const std::string& source_type,
                                 const std::optional<std::string>& db_path, const std::optional<std::string>& api_url,
                                 const ListenerStartFn& start_listener) {
    // The file is read, and created when missing, under the same lock under which it is written.
    std::unique_lock file(state.switch_mutex);
    AppConfig config = AppConfig::load();
    file.unlock();
    config.source_type = source_type;
    if (db_path) config.db_path = *db_path;
    if (api_url) config.api_url = *api_url;

    DataSourceHandle source = make_source(config.source_type, config.db_path, config.api_url, config.api_interface);
    DataSourceMetadata meta = source->metadata();
    // The new source's answer is awaited unlocked: a switch to a server that does not answer holds
    // back no other switch. The source and the file are replaced together, by the switch that gets
    // here last.
    file.lock();
    state.replace(std::move(source));

    config.save();

    if (config.source_type == "api" && !state.listener_started.exchange(true)) {
        start_listener(emit, config.api_url);
    }
    return meta;
}

}  // namespace ostrel
