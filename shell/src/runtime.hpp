#pragma once
// Internal state shared by the shell's parts. Not installed; not for the core.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ostrel/shell/shell.hpp"

typedef struct _GtkBox GtkBox;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ostrel::shell::detail {

// Bounds of the command threads. A report can hold its thread for minutes (a report server that
// accepts and never answers), so a lane may need many at once; they cost little while they wait.
struct PoolLimits {
  std::size_t per_lane = 64;
  std::size_t total = 256;
  std::chrono::milliseconds idle{30000};  // an unused thread ends after this
};

// Threads for the page's commands, started as jobs arrive and grouped in lanes. The jobs of one
// lane run on at most `per_lane` threads at once, so a lane whose jobs block never holds back
// another lane; all lanes together run at most `total`. A job that finds its lane, or the whole
// pool, at its bound waits, first come first served, until one of those threads is free.
class WorkerPool {
 public:
  WorkerPool();
  explicit WorkerPool(PoolLimits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` in `lane`. False once stopped, or when no thread at all can be started (the job
  // is then dropped).
  // `max_running` (when not 0) lowers the lane's bound; the latest job's choice holds.
  bool submit(std::string_view lane, std::function<void()> job, std::size_t max_running = 0);
  bool submit(std::function<void()> job) { return submit({}, std::move(job)); }
  // Stops taking jobs and drops those not started; waits up to `grace` for the running ones, which
  // otherwise end on their own.
  void stop(std::chrono::milliseconds grace);
  // Threads started and not yet ended.
  std::size_t threads() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Event listeners of the pages, per web view. A listener belongs to one page load (generation);
// a new load of the web view drops them all.
class EventRegistry {
 public:
  struct Target {
    std::string webview;
    std::uint64_t generation;
    std::uint64_t channel;
    std::uint64_t event_id;
  };

  // Starts a page load of `webview`: forgets its listeners.
  void reset(const std::string& webview, std::uint64_t generation);
  // Registers a listener for the load `generation`; nullopt when that load is no longer current.
  std::optional<std::uint64_t> listen(const std::string& webview, std::uint64_t generation,
                                      const std::string& event, std::uint64_t channel);
  void unlisten(const std::string& webview, std::uint64_t generation, const std::string& event,
                std::uint64_t event_id);
  std::vector<Target> targets(const std::string& event) const;

 private:
  struct Listener {
    std::string event;
    std::uint64_t channel;
    std::uint64_t event_id;
  };
  struct View {
    std::uint64_t generation = 0;
    std::vector<Listener> listeners;
  };
  mutable std::mutex mutex_;
  std::map<std::string, View> views_;
  std::uint64_t next_id_ = 1;
};

// Event names the bridge accepts: non-empty, letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// The deepest nesting of arrays and objects accepted in a message from the page. The page's own
// messages nest a few levels; a deeper one is refused before it is parsed, so that no later step
// (copies, comparisons and text output of JSON values all recurse) can run out of stack.
constexpr std::size_t kMaxMessageDepth = 512;

// Large answers waiting for the page to fetch them through the custom scheme, so that neither
// the main loop nor the script bridge ever carries them as one piece. Each is served once, to
// the page load that asked, under an unguessable path; a new page load drops the rest.
class AnswerStore {
 public:
  // Keeps `body` for the page load `generation` of `webview`; returns the path the page fetches
  // it from, or nullopt when that load is no longer current (the body is dropped).
  std::optional<std::string> put(const std::string& webview, std::uint64_t generation,
                                 std::string body);
  // Takes the answer stored under `path` for this page load; nullopt when there is none.
  std::optional<std::string> take(std::string_view path, const std::string& webview,
                                  std::uint64_t generation);
  // Starts a page load of `webview`: forgets the answers kept for it.
  void reset(const std::string& webview, std::uint64_t generation);
  std::size_t size() const;

  // Paths under this prefix are answers, never assets.
  static constexpr std::string_view kPrefix = "/.ostrel-answer/";

 private:
  struct Kept {
    std::string webview;
    std::uint64_t generation;
    std::string body;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> current_;  // web view -> current load
  std::map<std::string, Kept, std::less<>> kept_;             // path -> answer
};

// The page-process extension: written into a fresh private directory for WebKit to load (the
// directory, or nullopt when it cannot be), and removed again at exit. Removing takes what was
// installed last; any thread, once, without allocating (a lost display or a fatal fault may run it).
// The directory is made in the first of page_extension_parents() that only this user can change.
std::optional<std::string> install_page_extension();
// The folders tried, in order: $XDG_RUNTIME_DIR, $TMPDIR (each when set), /tmp.
std::vector<std::string> page_extension_parents();
// Replaces those folders (a test's window without the extension); nullopt restores them.
void set_page_extension_parents(std::optional<std::vector<std::string>> parents);
void remove_page_extension() noexcept;
// Has the page extension removed also when the X display is lost (GDK then ends the process with
// status 1 from inside Xlib). Main thread, after GTK is initialised; once per process.
void clean_up_on_lost_display();
// A sealed memory file holding `text` (UTF-8) as UTF-16; -1 when it cannot be made.
int sealed_answer_file(std::string_view text);
// Writes the UTF-16 form of `text` (at most text.size() units) to `out`; returns the units written.
// Ill-formed bytes become U+FFFD.
std::size_t utf8_to_utf16(std::string_view text, char16_t* out);

// Saves the downloads the page offers in the user's download folder, and shows in a bar at the
// end of `notice_host` (the box that holds the web view) where each landed or why it could not be
// saved. Main thread.
void handle_downloads(WebKitWebContext* context, GtkBox* notice_host);
// Why nothing can be saved in `dir` after `err` (an errno), as the bar says it.
std::string save_error_text(int err, const std::string& dir);
// 0 when a file can be made in the folder `dir` and the disk has room for `bytes` more (at least
// one block when 0), else the errno that stops it.
int cannot_write_in(const std::string& dir, std::uint64_t bytes = 0);
// Why a save of `bytes` (0: not known) into `dir` failed, as the bar says it: the folder is asked
// again, and the engine's own words are the last resort.
std::string failed_save_text(const std::string& dir, std::uint64_t bytes, const std::string& engine_message);
// The widget name of that bar, which also tells of a page that is gone (show_foot_notice).
constexpr const char* kDownloadNoticeName = "ostrel-download-notice";
enum class NoticeKind { kInfo, kError };
struct FootAction {
  std::string label;        // of the bar's button
  std::function<void()> run;  // main thread, once, when the button is pressed
};
// Shows `text` in that bar at the end of `host`, with a button for `action` when there is one. A
// notice with an action has no close button and stays until the action is taken, whatever plain
// notice comes meanwhile. Main thread.
void show_foot_notice(GtkBox* host, NoticeKind kind, const std::string& text,
                      std::optional<FootAction> action = std::nullopt);

// Builds the script that hands one message to a page channel.
std::string channel_script(std::uint64_t channel, const std::string& message_json_for_script);

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Context context;
  std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins;
  CommandHandler handler;
  CommandLane command_lane;  // of the application's commands; empty: they share one lane
  EventRegistry events;
  AnswerStore answers;
  std::unique_ptr<WorkerPool> pool;

  std::atomic<bool> restart_requested{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_running{false};

  // Posts `fn` to the main loop (FIFO with everything else posted). Any thread.
  static void post_main(std::function<void()> fn);
  // Tasks posted to the main loop (post_main and the events' delivery) and not yet run or dropped.
  static std::size_t queued_main_tasks();

  // Main-thread side of the window, set by the GTK part; called only on the main thread. `done`
  // (when given) is called once, on the main thread, when the page has run the script or it was
  // dropped (another page load, no window).
  using ScriptDone = std::function<void()>;
  std::function<void(const std::string& webview, std::uint64_t generation, std::string script,
                     ScriptDone done)>
      run_script;
  std::function<void()> quit_loop;
  // Set while the page process has our extension: hands a sealed answer file (taken over) to the
  // page load `generation` of `webview`; `done` gets the id the page takes it by, or nullopt when
  // the page cannot take it that way.
  std::atomic<bool> page_extension{false};
  std::function<void(const std::string& webview, std::uint64_t generation, int fd,
                     std::function<void(std::optional<std::string> id)> done)>
      hand_to_extension;

  bool manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state(std::type_index type) const;

  // Any thread: queue a script for the page load `generation` of `webview`.
  void send_to_page(const std::string& webview, std::uint64_t generation, std::string script);
  // Any thread: hands the payload to the page's current listeners of `event`. The page acts on
  // the latest payload of an event only, so each event name has one slot: a newer emit replaces
  // the one still waiting, and one idle source delivers what waits, below the window's input and
  // drawing. A name is delivered again only once the page has run its last delivery, so a flood
  // of emits from another thread neither queues work on the main loop nor outruns the page.
  void emit(const std::string& event, const std::string& payload_json_for_script);
  // Event names whose payload waits for delivery (at most one each).
  std::size_t waiting_events() const;

  Channel make_channel(const std::string& webview, std::uint64_t generation, std::uint64_t id);

  // Runs one request on the calling thread: the permission check, then the plug-in or the
  // application command; the request is answered exactly once. `local_origin`: sent by our page.
  void dispatch(Request& request, bool local_origin);

  // The pool lane of a request: a lane per plug-in, the application's lanes apart from them.
  LaneChoice lane_of(const Request& request) const;

  // One message from the page (the text it posted: {"cmd":…,"args":…} or {"cmd":…,
  // "bytesBase64":…}): refused at once when it is malformed or nested too deeply, otherwise
  // queued as a request in its lane of the pool. `sink` receives the one answer. Any thread.
  void receive(std::string_view message, const std::string& window_label,
               const std::string& webview_label, std::uint64_t generation, bool local_origin,
               Reply::Sink sink);

 private:
  struct EventSlot {
    std::optional<std::string> payload;  // waiting for delivery
    std::vector<EventRegistry::Target> targets;  // the listeners when it was emitted
    std::size_t running = 0;  // scripts of the last delivery the page has not run yet
  };
  // Main thread: sends each waiting event whose last delivery has been run.
  static int on_events_due(void* weak_runtime);
  void deliver_events();
  void event_delivered(const std::string& event);
  void schedule_delivery_locked();

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  mutable std::mutex outbox_mutex_;
  std::map<std::string, EventSlot, std::less<>> outbox_;
  bool delivery_scheduled_ = false;
};

}  // namespace ostrel::shell::detail
