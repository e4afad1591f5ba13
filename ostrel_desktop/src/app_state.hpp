// The state every command shares: the active data source and the listener flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "config.hpp"
#include "ostrel/data_source.hpp"

namespace ostrel {

// Sends an event with a JSON payload text to the page (the running application's handle).
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;
// Starts the live-update listener thread for a report-server URL.
using ListenerStartFn = std::function<void(EmitFn emit, std::string api_url)>;

class AppState {
public:
    AppState(DataSourceHandle source, bool listener_started)
        : listener_started(listener_started), source_(std::move(source)) {}

    // A new reference to the active source; "data_source lock poisoned" once a replacement failed midway.
    DataSourceHandle ds() const;
    // Replaces the active source; throws "data_source lock poisoned" as ds() does.
    void replace(DataSourceHandle source);
    // Counts the replacements: names the active source without taking a reference to it.
    uint64_t source_number() const { return source_number_.load(); }

    std::atomic<bool> listener_started;
    // Held by a source switch while it replaces the source and writes the file, so that the two agree.
    std::mutex switch_mutex;

private:
    mutable std::shared_mutex lock_;
    DataSourceHandle source_;
    std::atomic<uint64_t> source_number_{0};
    bool poisoned_ = false;
};

// "api" exactly gives the report-service client, anything else the local engine.
// Throws ostrel::Error with the engine's message ("DB not found at {}").
DataSourceHandle make_source(const std::string& source_type, const std::string& db_path, const std::string& api_url,
                             const std::optional<std::string>& api_interface);

// Replaces the active source, persists the choice and starts the listener when it is first needed.
// Returns the new source's metadata; throws ostrel::Error with the failure's text.
DataSourceMetadata switch_source(const EmitFn& emit, AppState& state, const std::string& source_type,
                                 const std::optional<std::string>& db_path, const std::optional<std::string>& api_url,
                                 const ListenerStartFn& start_listener);

}  // namespace ostrel
