// Requests, replies, channels, events and the application handle: everything of the bridge that
// does not touch GTK.

#include <glib.h>

#include <atomic>
#include <exception>
#include <random>
#include <stdexcept>
#include <utility>

#include "ostrel/log_line.hpp"
#include "ostrel/shell/shell.hpp"
#include "ostrel/utf8.hpp"
#include "runtime.hpp"

namespace ostrel::shell {

using nlohmann::json;

// Carries answers, channel messages and events between native code and the page's scripts as JSON
// text. A Request owns the Reply to its command, and the first answer given goes to the sink as an
// Envelope. Messages to the page become scripts that the main loop hands to run_script. A
// generation number ties listeners, channels and kept answers to one document of a webview, and
// the reset methods move the stores on to the next. Runtime::emit keeps just the newest payload
// per event name while earlier delivery scripts are still running.
std::string escape_js_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. In JSON text they can only occur
    // inside strings, where the escape is equivalent.
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Bytes that are not valid UTF-8 become U+FFFD instead of making dump throw, so a bad string in a
// message still yields a script that parses.
std::string json_for_script(const json& value) {
  return escape_js_separators(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Four bytes per pixel in the order r, g, b, a: a 2 by 1 icon holds 8 bytes.
Icon Icon::solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a) {
  Icon icon{width, height, {}};
  icon.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int i = 0; i < width * height; ++i) {
    icon.rgba.insert(icon.rgba.end(), {r, g, b, a});
  }
  return icon;
}

// ---------------------------------------------------------------- Reply

std::string Envelope::text() const {
  std::string out;
  // The success wrapper has 19 characters before the value and one brace after it. The json member
  // is spliced in unchanged, so it must already be valid JSON text.
  out.reserve(json.size() + 20);
  out += ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json;
  out += '}';
  return out;
}

// Shared by the answering methods and the destructor of Reply. It lives on the heap, so moving a
// Reply hands over one pointer and leaves the source with none.
struct Reply::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  bool send(Envelope envelope) {
    // The atomic exchange picks one winner when two threads answer at once; the loser gets false
    // and its envelope is discarded.
    if (answered.exchange(true)) return false;
    if (sink) {
      // Moving the sink out first means that whatever it captured is released when this call ends,
      // not when the Reply dies.
      Sink s = std::move(sink);
      s(std::move(envelope));
    }
    return true;
  }
};

namespace {
Envelope error_envelope(const json& error) {
  return {false, error.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// A non-negative integer id (JSON from the page parses as unsigned; built in code, as signed).
std::optional<std::uint64_t> as_id(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A signed 7 gives 7, while -1 and a float such as 7.0 give nullopt.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}
}  // namespace

Reply::Reply(std::string command, Sink sink) : state_(std::make_unique<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Reply::Reply() = default;
Reply::Reply(Reply&&) noexcept = default;

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The reply being replaced must not vanish unanswered.
    if (state_ && !state_->answered.load()) {
      // This must come before the move below, which destroys the old state and its sink with it.
      state_->send(error_envelope("command " + state_->command + " was dropped without an answer"));
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  // A moved-from or default-made Reply has no state and sends nothing.
  if (state_ && !state_->answered.load()) {
    try {
      state_->send(error_envelope("command " + state_->command + " was dropped without an answer"));
    } catch (...) {
      // A sink that throws in a destructor must not end the process.
    }
  }
}

// True means that this call sent the answer, not that the text was valid: invalid JSON goes out as
// an error envelope and also returns true.
bool Reply::resolve(std::string_view json_text) {
  if (!state_) return false;
  if (!json::accept(json_text)) {
    return state_->send(
        error_envelope("command " + state_->command + " answered with invalid JSON"));
  }
  return state_->send({true, std::string(json_text)});
}

// Skips the check that resolve makes, which spares a scan of large texts. The caller must pass
// complete, valid JSON, since Envelope::text pastes it in as it is.
bool Reply::resolve_written(std::string json_text) {
  if (!state_) return false;
  return state_->send({true, std::move(json_text)});
}

bool Reply::reject(const json& error) {
  if (!state_) return false;
  return state_->send(error_envelope(error));
}

// False for a Reply without state too, so false does not mean that an answer can still be sent.
bool Reply::answered() const { return state_ && state_->answered.load(); }

// ---------------------------------------------------------------- Request

Request::Request(std::string name, json args, std::string window_label, std::string webview_label,
                 Reply reply, AppHandle app, std::uint64_t generation)
    : name_(std::move(name)),
      args_(std::move(args)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      reply_(std::move(reply)),
      app_(std::move(app)),
      generation_(generation) {}

Request::Request(std::string name, std::vector<std::uint8_t> bytes, std::string window_label,
                 std::string webview_label, Reply reply, AppHandle app, std::uint64_t generation)
    : name_(std::move(name)),
      is_bytes_(true),
      bytes_(std::move(bytes)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      reply_(std::move(reply)),
      app_(std::move(app)),
      generation_(generation) {}

// Accepts {"__channel":7} or a bare 7, both giving channel 7. A missing key, a negative number or
// another type gives nullopt.
std::optional<Channel> Request::channel(const json& marker) const {
  std::optional<std::uint64_t> id;
  if (marker.is_object()) {
    auto it = marker.find("__channel");
    if (it != marker.end()) id = as_id(*it);
  } else {
    id = as_id(marker);
  }
  if (!id) return std::nullopt;
  Channel ch;
  ch.webview_ = webview_label_;
  // The channel keeps the generation of the document that made the request, so its messages are
  // addressed to that document even if the webview has since loaded another.
  ch.generation_ = generation_;
  ch.id_ = *id;
  // A request without a running application (unit tests) gives a detached channel.
  ch.runtime_ = app_.runtime_;
  return ch;
}

// ---------------------------------------------------------------- Channel

bool Channel::send(const json& message) const {
  auto rt = runtime_.lock();
  if (!rt) return false;
  // True from here means queued: send_to_page still drops the script if the loop is not running by
  // the time its turn comes.
  rt->send_to_page(webview_, generation_, detail::channel_script(id_, json_for_script(message)));
  return true;
}

// ---------------------------------------------------------------- AppHandle

void AppHandle::emit(std::string_view event, std::string_view payload_json) const {
  // Parsed without exceptions and written out again by emit_value, so what reaches the script is
  // escaped JSON and not the caller's raw text.
  json payload = json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) {
    throw std::invalid_argument("event payload is not valid JSON");
  }
  emit_value(event, payload);
}

void AppHandle::emit_value(std::string_view event, const json& payload) const {
  // Without a runtime this returns before the name is checked, so a bad name goes unreported
  // there.
  if (!runtime_) return;
  if (!detail::valid_event_name(event)) {
    throw std::invalid_argument("invalid event name: " + std::string(event));
  }
  runtime_->emit(std::string(event), json_for_script(payload));
}

const Context& AppHandle::context() const {
  if (!runtime_) throw std::logic_error("no running application");
  return runtime_->context;
}

void AppHandle::exit(int code) const {
  if (!runtime_) return;
  // Set before the quit is posted, so the code is in place when the loop ends.
  runtime_->exit_code = code;
  // The posted task holds a weak pointer, so a quit still in the queue does not keep the runtime
  // alive.
  std::weak_ptr<detail::Runtime> weak = runtime_;
  detail::Runtime::post_main([weak] {
    if (auto rt = weak.lock(); rt && rt->quit_loop) rt->quit_loop();
  });
}

void AppHandle::restart() const {
  if (!runtime_) return;
  // The flag must be set before exit posts the quit, or the loop could end without it.
  runtime_->restart_requested = true;
  exit();
}

// False when there is no runtime or when a value of this type is already held; the earlier value
// stays.
bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  if (!runtime_) return false;
  return runtime_->manage(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  if (!runtime_) return nullptr;
  return runtime_->state(type);
}

// Counts brackets in one pass without recursion, so deep input cannot exhaust the stack here. With
// limit 2, "[[1]]" passes and "[[[" returns true at the third bracket. It does not check that the
// text is valid JSON or that bracket kinds match.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Without this skip the quote in "a\"[" would seem to end the string and the bracket after
      // it would be counted.
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first bracket beyond the limit, so the rest of a long text is not scanned.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace detail {

// ---------------------------------------------------------------- EventRegistry

bool valid_event_name(std::string_view name) {
  // Names are ASCII letters, digits and - / : _ only; an empty name, a dot or a space is refused.
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Listeners of the previous document go away here, since their channel ids mean nothing to the new
// one.
void EventRegistry::reset(const std::string& webview, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto& v = views_[webview];
  v.generation = generation;
  v.listeners.clear();
}

std::optional<std::uint64_t> EventRegistry::listen(const std::string& webview,
                                                   std::uint64_t generation,
                                                   const std::string& event,
                                                   std::uint64_t channel) {
  std::lock_guard lock(mutex_);
  auto& v = views_[webview];
  // A call from a document that has since been replaced must not register in its successor.
  if (v.generation != generation) return std::nullopt;
  // One counter serves all webviews, so an id is not reused when a page reloads.
  std::uint64_t id = next_id_++;
  v.listeners.push_back({event, channel, id});
  return id;
}

void EventRegistry::unlisten(const std::string& webview, std::uint64_t generation,
                             const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(webview);
  if (it == views_.end() || it->second.generation != generation) return;
  // Both name and id must match; an unknown pair is ignored.
  std::erase_if(it->second.listeners,
                [&](const Listener& l) { return l.event == event && l.event_id == event_id; });
}

// Returns copies, so the caller can work through them without holding the registry's lock. A page
// with two listeners for the event appears twice.
std::vector<EventRegistry::Target> EventRegistry::targets(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Target> out;
  for (const auto& [label, view] : views_) {
    for (const auto& l : view.listeners) {
      if (l.event == event) out.push_back({label, view.generation, l.channel, l.event_id});
    }
  }
  return out;
}

// ---------------------------------------------------------------- AnswerStore

namespace {
std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  out.reserve(bytes * 2);
  // Each draw supplies four bytes, so 16 bytes take four draws and give 32 digits. The inner bound
  // cuts the last draw short when bytes is not a multiple of four.
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t v = rd();
    for (int k = 0; k < 4 && i + k < bytes; ++k, v >>= 8) {
      out += kHex[(v >> 4) & 0xf];
      out += kHex[v & 0xf];
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> AnswerStore::put(const std::string& webview, std::uint64_t generation,
                                            std::string body) {
  std::string path = std::string(kPrefix) + random_hex(16);
  std::lock_guard lock(mutex_);
  // An answer finished after its page moved on is refused; reset has already run for the new
  // document, so nothing would take it.
  auto cur = current_.find(webview);
  if (cur == current_.end() || cur->second != generation) return std::nullopt;
  kept_.insert_or_assign(path, Kept{webview, generation, std::move(body)});
  return path;
}

std::optional<std::string> AnswerStore::take(std::string_view path, const std::string& webview,
                                             std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(path);
  // A mismatch leaves the entry in place, so a request from another webview cannot use up the
  // answer.
  if (it == kept_.end() || it->second.webview != webview || it->second.generation != generation) {
    return std::nullopt;
  }
  // The body must be moved out before erase destroys the entry. A second take of the same path
  // finds nothing.
  std::string body = std::move(it->second.body);
  kept_.erase(it);
  return body;
}

void AnswerStore::reset(const std::string& webview, std::uint64_t generation) {
  // Locals die in reverse order, so this has to be declared before the lock guard for the bodies
  // to outlive it.
  std::vector<std::string> dropped;  // freed outside the lock
  std::lock_guard lock(mutex_);
  current_[webview] = generation;
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second.webview == webview) {
      dropped.push_back(std::move(it->second.body));
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t AnswerStore::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

// The message is pasted in as a JavaScript expression, so callers pass text built with
// json_for_script. A page without the bridge object ignores the script.
std::string channel_script(std::uint64_t channel, const std::string& message) {
  std::string id = std::to_string(channel);
  return "(function(){var b=window.__OSTREL_IPC__;if(b&&typeof b.deliverChannel==='function')"
         "b.deliverChannel(" +
         id + "," + message + ");})();";
}

// ---------------------------------------------------------------- Runtime

namespace {
// Counts main-loop sources created here and not yet destroyed. It goes up before a source is
// attached and down in its destroy callback.
std::atomic<std::size_t> queued_tasks{0};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // Exceptions must not unwind through GLib's C frames, so a failing task is logged and the loop
  // goes on.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    log_line("[shell] main-loop task failed: " + escape_controls(e.what()));
  }
  return G_SOURCE_REMOVE;
}
// GLib calls this when the source is destroyed, whether or not the task ran, so the count stays
// right for tasks dropped at shutdown.
void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
  --queued_tasks;
}
void free_weak_runtime(gpointer data) {
  delete static_cast<std::weak_ptr<Runtime>*>(data);
  --queued_tasks;
}
}  // namespace

void Runtime::post_main(std::function<void()> fn) {
  // An idle source on the default context: FIFO with other posts, thread-safe, wakes the loop.
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; this raises posts above event delivery, which stays at
  // the idle level.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  ++queued_tasks;
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  // The context holds its own reference after the attach, so only ours is dropped.
  g_source_unref(source);
}

std::size_t Runtime::queued_main_tasks() { return queued_tasks.load(); }

bool Runtime::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  // emplace does not overwrite: the first value of a type wins and a second call returns false.
  return state_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> Runtime::state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

void Runtime::send_to_page(const std::string& webview, std::uint64_t generation,
                           std::string script) {
  std::weak_ptr<Runtime> weak = weak_from_this();
  post_main([weak, webview, generation, script = std::move(script)]() mutable {
    auto rt = weak.lock();
    // Checked when the task runs, not when it was posted, because the loop may have ended in
    // between.
    if (rt && rt->loop_running && rt->run_script) {
      rt->run_script(webview, generation, std::move(script), nullptr);
    }
  });
}

void Runtime::emit(const std::string& event, const std::string& payload) {
  // Read before the outbox lock is taken, so the registry's lock and the outbox's are never held
  // together here.
  std::vector<EventRegistry::Target> targets = events.targets(event);
  std::lock_guard lock(outbox_mutex_);
  auto it = outbox_.find(event);
  if (targets.empty()) {
    // Nobody listens now: what still waits for this name is outdated and goes nowhere either.
    if (it != outbox_.end()) {
      it->second.payload.reset();
      it->second.targets.clear();
      // A slot whose scripts are still running stays until event_delivered has counted them down.
      if (it->second.running == 0) outbox_.erase(it);
    }
    return;
  }
  // Once the loop has ended nothing is delivered, and nothing may keep its last turns busy.
  if (!loop_running) return;
  if (it == outbox_.end()) it = outbox_.emplace(event, EventSlot{}).first;
  // Overwrites a payload still waiting: values 1, 2 and 3 emitted before a delivery turn reach the
  // page as 3 alone.
  it->second.payload = payload;
  it->second.targets = std::move(targets);
  // While scripts run, no turn is scheduled; the last event_delivered does it when it finds this
  // payload.
  if (it->second.running == 0) schedule_delivery_locked();
}

std::size_t Runtime::waiting_events() const {
  std::lock_guard lock(outbox_mutex_);
  std::size_t n = 0;
  for (const auto& [name, slot] : outbox_) n += slot.payload ? 1 : 0;
  return n;
}

// The caller must hold outbox_mutex_. The flag lets one source serve many events: later emits
// before the turn add to the outbox without a new source.
void Runtime::schedule_delivery_locked() {
  if (delivery_scheduled_ || !loop_running) return;
  delivery_scheduled_ = true;
  // Below input, signals, replies and drawing: a flood of events can delay itself, never the window.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  ++queued_tasks;
  // The source owns a weak pointer on the heap, so a waiting delivery does not keep the runtime
  // alive; free_weak_runtime deletes it.
  g_source_set_callback(source, on_events_due, new std::weak_ptr<Runtime>(weak_from_this()),
                        free_weak_runtime);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

int Runtime::on_events_due(void* weak_runtime) {
  if (auto rt = static_cast<std::weak_ptr<Runtime>*>(weak_runtime)->lock()) rt->deliver_events();
  return G_SOURCE_REMOVE;
}

// Takes what is due under the lock and runs the scripts after releasing it. run_script may call
// done at once, and event_delivered takes the same mutex, so holding it here would deadlock.
void Runtime::deliver_events() {
  struct Due {
    std::string event;
    std::string payload;
    std::vector<EventRegistry::Target> targets;
  };
  std::vector<Due> due;
  {
    std::lock_guard lock(outbox_mutex_);
    // Cleared under the lock before the slots are read, so an emit that comes later can schedule a
    // turn of its own.
    delivery_scheduled_ = false;
    for (auto& [name, slot] : outbox_) {
      // An event whose previous scripts have not finished keeps its newer payload for a later
      // turn.
      if (!slot.payload || slot.running > 0) continue;
      due.push_back({name, std::move(*slot.payload), std::move(slot.targets)});
      slot.payload.reset();
      slot.targets.clear();
      // Counted from due, because the slot's own list has just been moved away. Each target must
      // report back once to bring this to zero.
      slot.running = due.back().targets.size();
    }
  }
  std::weak_ptr<Runtime> weak = weak_from_this();
  for (const Due& d : due) {
    const std::string event_json = json_for_script(json(d.event));
    for (const auto& t : d.targets) {
      // For listener 4 of "saved" this gives {"event":"saved","id":4,"payload":{"n":1}}. The
      // payload is already JSON text and is not encoded again.
      std::string msg = "{\"event\":" + event_json + ",\"id\":" + std::to_string(t.event_id) +
                        ",\"payload\":" + d.payload + "}";
      ScriptDone done = [weak, event = d.event] {
        if (auto rt = weak.lock()) rt->event_delivered(event);
      };
      if (loop_running && run_script) {
        run_script(t.webview, t.generation, channel_script(t.channel, msg), std::move(done));
      } else {
        // Without this report the running count would never reach zero and later payloads of the
        // event would stay in the outbox.
        done();
      }
    }
  }
}

void Runtime::event_delivered(const std::string& event) {
  std::lock_guard lock(outbox_mutex_);
  auto it = outbox_.find(event);
  if (it == outbox_.end()) return;
  EventSlot& slot = it->second;
  // With two targets the first report takes 2 to 1 and returns; the second reaches 0 and goes on
  // to settle the slot.
  if (slot.running > 0 && --slot.running > 0) return;
  if (slot.payload) {
    schedule_delivery_locked();
  } else {
    // Nothing newer is waiting, so the slot goes and the outbox does not grow with each name ever
    // used.
    outbox_.erase(it);
  }
}

Channel Runtime::make_channel(const std::string& webview, std::uint64_t generation,
                              std::uint64_t id) {
  Channel ch;
  // A channel does not own the runtime: once that is gone, Channel::send returns false.
  ch.runtime_ = weak_from_this();
  ch.webview_ = webview;
  ch.generation_ = generation;
  ch.id_ = id;
  return ch;
}

}  // namespace detail
}  // namespace ostrel::shell
