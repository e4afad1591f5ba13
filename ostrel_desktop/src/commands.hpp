// The command interface between the page and the core: the dispatcher of the 27 commands,
// their argument decoding, the handlers and the answer encoding.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "ostrel/shell/shell.hpp"

namespace ostrel {

// What the page sent as the command's arguments: a JSON value or raw bytes. It refers to the
// request's own payload and never copies it: a payload can be large, or nested deep enough that
// copying it would exhaust the stack.
class CommandPayload {
public:
    CommandPayload(const nlohmann::json& args) : args_(&args) {}
    CommandPayload(const std::vector<uint8_t>& bytes) : bytes_(&bytes) {}

    bool is_bytes() const { return bytes_ != nullptr; }
    // The JSON payload; only when !is_bytes().
    const nlohmann::json& args() const { return *args_; }

private:
    const nlohmann::json* args_ = nullptr;
    const std::vector<uint8_t>* bytes_ = nullptr;
};

// One answer: a JSON text body to resolve with, or a JSON value (text) to reject with.
struct CommandAnswer {
    bool ok = false;
    std::string json;
    bool operator==(const CommandAnswer&) const = default;
};

struct CommandContext {
    std::shared_ptr<AppState> state;  // null while no AppState is registered
    EmitFn emit;
    ListenerStartFn start_listener;
};

// Answers one of the 27 commands, or returns nothing for any other name (the shell then
// answers "Command {} not found").
std::optional<CommandAnswer> dispatch_command(const std::string& name, const CommandPayload& payload,
                                              const CommandContext& ctx);

// Reports on a local file run at most this many at once: each already uses every core, and each
// open engine takes its own memory.
inline constexpr std::size_t kLocalReportsAtOnce = 6;

// The shell lane a command runs in. The reports of one data source share a lane, apart from
// every other command: reports waiting for a silent report server hold back neither the commands
// that need no source nor the reports of a source switched to since. A local file's lane runs
// kLocalReportsAtOnce at a time, so that its queued reports do not each hold a thread.
shell::LaneChoice command_lane(const std::string& name, const AppState* state);

namespace detail {

// The turns of the reports on a local file, kLocalReportsAtOnce in all, taken as a report starts
// on the source then active. The lane of a report is chosen as it is queued, before a switch may
// make the source it runs on a local one, so the lane's bound alone cannot hold the number.
class LocalReportTurns {
public:
    explicit LocalReportTurns(std::size_t at_once) : free_(at_once) {}
    // Waits for a turn; first come, first served.
    void take();
    void give();
    // Reports waiting for a turn.
    std::size_t waiting() const;
    // For tests: called by each report once it has its turn, before it runs.
    void set_on_taken(std::function<void()> probe);

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t free_;
    std::size_t waiting_ = 0;
    uint64_t next_ticket_ = 0;
    uint64_t serving_ = 0;
    std::function<void()> on_taken_;
};

LocalReportTurns& local_report_turns();

}  // namespace detail

// The JSON string value holding `text`.
std::string json_string(const std::string& text);

}  // namespace ostrel
