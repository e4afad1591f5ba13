#pragma once
// The window shell: one GTK window with a WebKit web view that shows the embedded page, a script
// bridge by which the page calls named commands, events and channels from native code to the page,
// a state registry, plug-ins and the main loop.
//
// Wiring (the core does this in main):
//
//   ostrel::shell::Builder builder;
//   builder.plugin(ostrel::shell::process_plugin())
//          .plugin(ostrel::shell::updater_plugin(hooks))      // hooks may be empty for now
//          .setup([&](ostrel::shell::AppHandle& app) { app.manage(std::make_shared<AppState>(...)); })
//          .invoke_handler([](ostrel::shell::Request& req) -> bool {
//             if (req.name() != "metadata") return false;      // declined: "Command {} not found"
//             auto st = req.app().state<AppState>();           // nullptr when not registered
//             req.reply().resolve(R"({"name":"..."})");         // or req.reply().reject("text")
//             return true;
//           });
//   ostrel::shell::Context ctx;                                 // defaults: the application's window
//   ctx.assets = ui_assets();                                   // from ostrel_embed_assets()
//   if (auto err = builder.run(std::move(ctx))) { /* write *err, exit 101 */ }
//
// Events: app.emit("ostrel:data-updated", "\"run-17\"") from any thread (payload: one JSON text;
// app.emit_value takes an nlohmann::json). Only listeners subscribed at that moment receive it.
// The page gets the latest payload of an event: one that still waits for the main loop, or for
// the page to run the event's last delivery, is replaced by a newer one.
//
// Threads: run() must be called on the main thread; GTK and WebKit are touched only there. Each
// command (plug-in or application) runs synchronously on a worker thread, so the window stays
// responsive and several commands run at once. Workers are started as commands arrive and grouped
// in lanes: each plug-in has its own, and the application names the lanes of its commands
// (Builder::command_lane). At most 64 commands of one lane run at once, and 256 in all; a command
// beyond that waits, in order of arrival, until one of its lane's commands (or at the overall
// bound, any command) ends. So commands that block for long (a report waiting for a silent server)
// hold back nothing in another lane. Reply, AppHandle::emit and Channel::send may be used from any
// thread; what they send reaches the page through the main loop.
//
// Process end: run() returns when the window is closed (or AppHandle::exit is called). Worker threads
// still busy with a command at that point are detached, so the caller should end the process with
// _exit after flushing, not by returning from main into static destructors.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/shell/assets.hpp"
#include "ostrel/shell/permissions.hpp"

namespace ostrel::shell {

namespace detail {
class Runtime;
}

// Raw RGBA pixels, rows top to bottom, 4 bytes per pixel.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  static Icon solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                    std::uint8_t a = 0xff);
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // resolved against ostrel://localhost/
  std::string title = "Ostrel Desktop";
  int width = 1440;  // initial inner size, logical pixels
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
};

// What the shell needs to open the application: identity, the one window, the icon, the embedded
// assets, the resolved permissions and the plug-in settings (kept for plug-ins that read them).
struct Context {
  std::string product_name = "Ostrel Desktop";
  std::string version = "0.2.11";
  std::string identifier = "com.ostrel.desktop";
  WindowConfig window;
  Icon icon = Icon::solid(32, 32, 0x3b, 0x82, 0xf6);
  AssetTable assets;
  Permissions permissions = Permissions::application_default();
  nlohmann::json plugin_settings = nlohmann::json::object();
};

// Escapes U+2028 and U+2029 in a JSON text so that it can be placed into script source.
std::string escape_js_separators(std::string_view json_text);
// Compact JSON text of `value` for script source: invalid UTF-8 replaced, U+2028/U+2029 escaped.
std::string json_for_script(const nlohmann::json& value);
// Whether `json_text` opens more than `limit` arrays and objects inside one another. Brackets
// inside strings do not count; the text need not be valid JSON (the parser judges that). Parsing,
// copying and writing a JSON value recurse once per level, so a text from outside is checked
// with this before it could exhaust the stack.
bool nested_deeper_than(std::string_view json_text, std::size_t limit);

// One answer as the page receives it: {"ok":true,"value":…} or {"ok":false,"error":…}. Kept in
// its parts, so that a large value is never copied only to frame it.
struct Envelope {
  bool ok = false;
  std::string json;  // the value (ok) or the error: one JSON text

  // The whole envelope as one text (a copy: for small answers).
  std::string text() const;
  operator std::string() const { return text(); }
};

// The answer handle of one request. Answers exactly once: the first resolve/reject wins, later ones
// return false and do nothing; a Reply destroyed unanswered rejects with a generic error. Movable,
// so a command may keep it and answer later from any thread.
class Reply {
 public:
  // Receives the reply envelope exactly once, on the thread that answers. (A sink taking a
  // std::string receives the whole envelope text.)
  using Sink = std::function<void(Envelope envelope)>;

  Reply();  // an empty reply: answers nowhere
  Reply(std::string command, Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Success with a JSON text body (one JSON value). A body that is not valid JSON is answered as a
  // rejection instead, so the page never receives a broken envelope.
  bool resolve(std::string_view json_text);
  // Success with a JSON text that our own writer produced and so needs no check: taken over as
  // it is, neither parsed nor copied (report answers run to tens of megabytes).
  bool resolve_written(std::string json_text);
  // Failure with a JSON value (the application always rejects with a string).
  bool reject(const nlohmann::json& error);
  bool answered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A stream of messages from native code to one page function (a page Channel passed in the args as
// {"__channel": id}). Copyable; send() from any thread; messages arrive in the order sent. Messages
// sent after the page was reloaded or closed are dropped.
class Channel {
 public:
  Channel() = default;
  std::uint64_t id() const { return id_; }
  // Sends one message (a JSON value). Returns false when the channel is detached from any page.
  bool send(const nlohmann::json& message) const;

 private:
  friend class detail::Runtime;
  friend class Request;
  std::weak_ptr<detail::Runtime> runtime_;
  std::string webview_;
  std::uint64_t generation_ = 0;
  std::uint64_t id_ = 0;
};

// The handle of the running application. Copyable and usable from any thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

  // Emits an event to every page listener of `event` (every window). `payload_json` must be one
  // JSON value and `event` a name of letters, digits, '-', '/', ':' and '_' (std::invalid_argument
  // otherwise). Listeners registered later do not see it, and a newer emit of the same event
  // replaces it while it still waits for delivery.
  void emit(std::string_view event, std::string_view payload_json) const;
  void emit_value(std::string_view event, const nlohmann::json& payload) const;

  // State registry, read by type. manage() returns false (and keeps the first) when a value of
  // that type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // The registered value of type T, or nullptr.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  const Context& context() const;
  // Ends the main loop (closes the window); run() then returns, and Builder::exit_code() gives `code`.
  void exit(int code = 0) const;
  // Ends the main loop and starts the program anew (re-executes /proc/self/exe) from run().
  void restart() const;

  explicit operator bool() const { return static_cast<bool>(runtime_); }

 private:
  friend class Request;
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<detail::Runtime> runtime_;
};

// One command call from the page, delivered on a worker thread.
class Request {
 public:
  // Payload: a parsed JSON value (as a rule an object of arguments), or raw bytes.
  Request(std::string name, nlohmann::json args, std::string window_label, std::string webview_label,
          Reply reply, AppHandle app = {}, std::uint64_t generation = 0);
  Request(std::string name, std::vector<std::uint8_t> bytes, std::string window_label,
          std::string webview_label, Reply reply, AppHandle app = {}, std::uint64_t generation = 0);

  const std::string& name() const { return name_; }
  bool has_bytes() const { return is_bytes_; }
  // The JSON payload (null for a raw-bytes payload).
  const nlohmann::json& args() const { return args_; }
  // The raw-bytes payload (empty for a JSON payload).
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::string& window_label() const { return window_label_; }
  const std::string& webview_label() const { return webview_label_; }
  const AppHandle& app() const { return app_; }
  Reply& reply() { return reply_; }
  // Number of the page load that sent the request (listeners and channels belong to it).
  std::uint64_t generation() const { return generation_; }

  // The channel named by a {"__channel": id} marker (a bare number is taken as the id too);
  // nullopt when `marker` is neither.
  std::optional<Channel> channel(const nlohmann::json& marker) const;

 private:
  std::string name_;
  bool is_bytes_ = false;
  nlohmann::json args_;
  std::vector<std::uint8_t> bytes_;
  std::string window_label_;
  std::string webview_label_;
  Reply reply_;
  AppHandle app_;
  std::uint64_t generation_ = 0;
};

// The application's command handler: returns false to decline a name (the shell then answers
// "Command {} not found"). Runs on a worker thread; a thrown exception is answered with its text.
using CommandHandler = std::function<bool(Request&)>;

// The lane in which an application command runs: commands of one lane wait only for each other.
// `max_running` lowers the lane's bound for work that gains nothing from running many at once (a
// local engine that uses every core for each report); 0 keeps the pool's bound.
struct LaneChoice {
  std::string name;
  std::size_t max_running = 0;
};
// Called on the main thread as the message arrives, so it must return at once; the names should
// come from a small set.
using CommandLane = std::function<LaneChoice(const Request&)>;

// A plug-in serving "plugin:<name>|<command>" commands that the permissions allow.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs on a worker thread; returns false for a command it does not implement ("Command {} not
  // found"). Same answering rules as CommandHandler.
  virtual bool handle(std::string_view command, Request& request) = 0;
  // Called once on the main thread when the loop has started, before the start-up hook.
  virtual void setup(AppHandle&) {}
};

// "plugin:process|exit" (optional integer "code", 0 when absent): answers and ends the loop, after
// which the caller ends the process with Builder::exit_code(). "plugin:process|restart": answers,
// ends the loop and re-executes the program.
std::shared_ptr<Plugin> process_plugin();

// The updater plug-in's two commands used by the page. A hook left empty rejects with
// "updater is not available in this build".
struct UpdaterHooks {
  std::function<void(Request&)> check;                 // "plugin:updater|check"
  std::function<void(Request&)> download_and_install;  // "plugin:updater|download_and_install"
};
std::shared_ptr<Plugin> updater_plugin(UpdaterHooks hooks = {});

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::shared_ptr<Plugin> plugin);
  // The start-up hook: once, on the main thread, when the loop has started, before any command.
  Builder& setup(std::function<void(AppHandle&)> hook);
  Builder& invoke_handler(CommandHandler handler);
  // Sorts the application's commands into lanes; without it they all share one.
  Builder& command_lane(CommandLane lane);

  // Opens the window and runs the main loop on the calling (main) thread until the window closes
  // (or SIGTERM, SIGINT or SIGHUP closes it).
  // Returns nullopt on a normal end, or the error text when the shell could not start (no display,
  // a failing start-up hook) or a restart could not be executed. Call at most once per Builder.
  std::optional<std::string> run(Context context);
  // After run(): the code given to AppHandle::exit (the page's exit command), 0 otherwise.
  int exit_code() const;
  // After run(): the signal (SIGTERM, SIGINT or SIGHUP) that ended the main loop, 0 when none
  // did. The window was closed and cleaned up as on any other end; the caller may end the process
  // by that signal.
  int end_signal() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Removes what the window keeps on disk while it runs (the page process's extension) for an end of
// the process that never returns from run(): a fatal fault that ends with _exit. Any thread; it
// allocates nothing and does nothing when there is nothing to remove. Every end that returns from
// run(), a signal or a lost display removes it by itself.
void remove_window_files() noexcept;

// Download helpers (used for downloads the page offers).
// A file name safe to create in one directory: no path separators or control characters, not
// "." or "..", no zero-width characters, not empty ("download"), at most 200 bytes (cut on a
// UTF-8 boundary, before a short extension, which stays).
std::string sanitize_file_name(std::string_view suggested);
// `dir`/`name`, or "name (1).ext", "name (2).ext", … when that file already exists or `taken`
// says the path is spoken for (a download still in progress).
std::string unique_path(const std::string& dir, const std::string& name,
                        const std::function<bool(const std::string&)>& taken = {});
// The user's download folder: the XDG download dir, else $HOME/Downloads.
std::string download_dir();

}  // namespace ostrel::shell
