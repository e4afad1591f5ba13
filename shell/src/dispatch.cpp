// Routing of one request: permission check, built-in plug-ins (app, event), registered plug-ins
// and the application's command handler.

#include <glib.h>

#include <exception>
#include <limits>
#include <string>

#include "ostrel/shell/shell.hpp"
#include "runtime.hpp"

namespace ostrel::shell {

using nlohmann::json;

namespace {

// Returns false for an unknown command without touching the reply, which leaves the "not found"
// answer to dispatch().
bool handle_app(detail::Runtime& rt, std::string_view command, Request& req) {
  if (command == "version") {
    req.reply().resolve(json(rt.context.version).dump());
    return true;
  }
  return false;
}

// The return value means "answered", not "succeeded": bad arguments are rejected here and still
// return true, because false would make dispatch() reject the same request a second time.
bool handle_event(detail::Runtime& rt, std::string_view command, Request& req) {
  const json& args = req.args();
  // Gives nullopt when args is not an object, the key is missing or its value is not a string, so
  // callers need one test and no JSON type error is thrown.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (command == "listen") {
    auto event = text_arg("event");
    if (!event || !detail::valid_event_name(*event)) {
      req.reply().reject("invalid event name");
      return true;
    }
    std::optional<Channel> channel;
    // contains() has to come first: args is const, and operator[] on a const json must not be
    // given an absent key.
    if (args.is_object() && args.contains("handler")) channel = req.channel(args["handler"]);
    if (!channel) {
      req.reply().reject("invalid args `handler` for command `listen`: expected a channel");
      return true;
    }
    // The listener is registered under the webview label and page generation. An empty id is
    // answered as an unloaded page; otherwise the id goes back as decimal text, and the page
    // passes it as `eventId` to `unlisten`.
    auto id = rt.events.listen(req.webview_label(), req.generation(), *event, channel->id());
    if (!id) {
      req.reply().reject("the page that asked has been unloaded");
      return true;
    }
    req.reply().resolve(std::to_string(*id));
    return true;
  }
  if (command == "unlisten") {
    auto event = text_arg("event");
    if (!event || !detail::valid_event_name(*event)) {
      req.reply().reject("invalid event name");
      return true;
    }
    // A non-empty `event` has already shown that args is an object. Fractions such as 1.0 are
    // refused, and an unsigned value above the int64 range, such as 18446744073709551615, reads as
    // -1 and is refused as negative.
    if (!args.contains("eventId") || !args["eventId"].is_number_integer() ||
        args["eventId"].get<std::int64_t>() < 0) {
      req.reply().reject("invalid args `eventId` for command `unlisten`: expected a number");
      return true;
    }
    rt.events.unlisten(req.webview_label(), req.generation(), *event,
                       static_cast<std::uint64_t>(args["eventId"].get<std::int64_t>()));
    req.reply().resolve("null");
    return true;
  }
  return false;
}

}  // namespace

namespace detail {

// Checks the origin first, then the permission for plug-in commands, and only then routes.
// Exceptions from the permission check or a handler become rejections here, so they do not escape
// into the pool job that receive() queued.
void Runtime::dispatch(Request& req, bool local_origin) {
  const std::string& name = req.name();
  try {
    bool handled = false;
    if (!local_origin) {
      // Only our own page may call anything, application commands included.
      req.reply().reject(not_allowed_message(name));
      return;
    }
    if (name.starts_with("plugin:")) {
      if (!context.permissions.allows(name, req.window_label(), req.webview_label(), true)) {
        req.reply().reject(not_allowed_message(name));
        return;
      }
      std::string_view rest = std::string_view(name).substr(7);
      // For "plugin:event|listen", rest is "event|listen" and bar is 5, giving plugin "event" and
      // command "listen". Without a bar the whole rest is the plug-in name and the command is
      // empty. Both views point into the request's name.
      auto bar = rest.find('|');
      std::string_view plugin = rest.substr(0, bar);
      std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
      if (plugin == "app") {
        handled = handle_app(*this, command, req);
      } else if (plugin == "event") {
        // The built-in names are tested before the map, so a registered plug-in called "app" or
        // "event" would not be reached.
        handled = handle_event(*this, command, req);
      } else if (auto it = plugins.find(plugin); it != plugins.end()) {
        handled = it->second->handle(command, req);
      }
    } else if (handler) {
      handled = handler(req);
    }
    // Also covers an unknown plug-in and an application that set no handler, since both leave
    // handled false.
    if (!handled) req.reply().reject(not_found_message(name));
  } catch (const std::exception& e) {
    req.reply().reject(std::string(e.what()));
  } catch (...) {
    req.reply().reject("command " + name + " failed with an unknown error");
  }
}

void Runtime::receive(std::string_view message, const std::string& window_label,
                      const std::string& webview_label, std::uint64_t generation,
                      bool local_origin, Reply::Sink sink) {
  // Depth is measured on the raw text, before a JSON tree is built. The command name is not known
  // yet, so this reply carries an empty one.
  if (nested_deeper_than(message, kMaxMessageDepth)) {
    Reply("", std::move(sink))
        .reject("invalid request: nested deeper than " + std::to_string(kMaxMessageDepth) +
                " levels");
    return;
  }
  // With exceptions off, malformed text yields a discarded value. That is not an object, so name
  // stays empty and the request is rejected below, as is one whose `cmd` is missing, empty or not
  // a string.
  json msg = json::parse(message, nullptr, false);
  std::string name;
  if (msg.is_object()) {
    if (auto it = msg.find("cmd"); it != msg.end() && it->is_string()) name = it->get<std::string>();
  }
  // Takes a copy of name, which is moved into the request later.
  Reply answer(name, std::move(sink));
  if (name.empty()) {
    answer.reject("invalid request: expected {\"cmd\": <name>, \"args\": {...}}");
    return;
  }
  AppHandle app(shared_from_this());
  std::shared_ptr<Request> req;
  // `bytesBase64` wins when `args` is present too. The decoded buffer belongs to the caller, hence
  // the copy and g_free().
  if (auto it = msg.find("bytesBase64"); it != msg.end() && it->is_string()) {
    gsize len = 0;
    guchar* raw = g_base64_decode(it->get_ref<const std::string&>().c_str(), &len);
    std::vector<std::uint8_t> bytes(raw, raw + len);
    g_free(raw);
    req = std::make_shared<Request>(std::move(name), std::move(bytes), window_label, webview_label,
                                    std::move(answer), app, generation);
  } else {
    auto found = msg.find("args");
    // Missing args become {}, but an explicit null or array is passed on as it is, so handlers
    // must check the type themselves.
    json args = found != msg.end() ? std::move(*found) : json::object();
    req = std::make_shared<Request>(std::move(name), std::move(args), window_label, webview_label,
                                    std::move(answer), app, generation);
  }
  // Without a pool, or once it stopped, the job is dropped and the request answers on destruction.
  if (pool) {
    // The job holds shared ownership of both the runtime and the request, keeping them alive until
    // it has run. The origin flag travels with it because dispatch() does the refusing.
    LaneChoice lane = lane_of(*req);
    pool->submit(
        lane.name, [rt = shared_from_this(), req, local_origin] { rt->dispatch(*req, local_origin); },
        lane.max_running);
  }
}

// Picks the pool queue: "plugin:app|version" goes to "plugin:app", an unknown plug-in to
// "plugin:", and an application command to "app:" plus the name command_lane chose. The prefixes
// keep the two kinds from sharing a lane.
LaneChoice Runtime::lane_of(const Request& request) const {
  std::string_view name = request.name();
  if (name.starts_with("plugin:")) {
    std::string_view rest = name.substr(7);
    std::string_view plugin = rest.substr(0, rest.find('|'));
    // Names of plug-ins that do not exist share one lane: a page cannot make lanes at will.
    if (plugin != "app" && plugin != "event" && !plugins.contains(plugin)) plugin = {};
    return {"plugin:" + std::string(plugin)};
  }
  LaneChoice lane;
  if (command_lane) {
    try {
      // If this throws, the assignment never happens and lane keeps its defaults.
      lane = command_lane(request);
    } catch (...) {
      // Unnamed: the lane the application's commands share.
    }
  }
  lane.name.insert(0, "app:");
  return lane;
}

}  // namespace detail

// ---------------------------------------------------------------- plug-ins

namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(std::string_view command, Request& req) override {
    if (command == "restart") {
      // The reply is resolved before restart() is called; `exit` keeps the same order.
      req.reply().resolve("null");
      req.app().restart();
      return true;
    }
    if (command == "exit") {
      const json& args = req.args();
      int code = 0;
      // A missing or null `code`, or args that are not an object, means exit code 0.
      if (auto it = args.is_object() ? args.find("code") : args.end(); it != args.end() && !it->is_null()) {
        // Unsigned values are compared as uint64 first: read as int64, 18446744073709551615 would
        // turn into -1 and pass. So 2147483647 and -1 are accepted, while 2147483648 and 3.0 are
        // refused.
        const bool fits = it->is_number_unsigned()
                              ? it->get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                              : it->is_number_integer() &&
                                    it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                    it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits) {
          req.reply().reject("invalid args `code` for command `exit`: expected an integer");
          return true;
        }
        code = static_cast<int>(it->get<std::int64_t>());
      }
      req.reply().resolve("null");
      req.app().exit(code);
      return true;
    }
    return false;
  }
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterHooks hooks) : hooks_(std::move(hooks)) {}
  std::string name() const override { return "updater"; }
  bool handle(std::string_view command, Request& req) override {
    // Points into hooks_ rather than copying the function. A known command with an empty hook gets
    // its own rejection, while an unknown command returns false and ends as "not found".
    const std::function<void(Request&)>* hook = nullptr;
    if (command == "check") {
      hook = &hooks_.check;
    } else if (command == "download_and_install") {
      hook = &hooks_.download_and_install;
    } else {
      return false;
    }
    if (*hook) {
      (*hook)(req);
    } else {
      req.reply().reject("updater is not available in this build");
    }
    return true;
  }

 private:
  UpdaterHooks hooks_;
};

}  // namespace

std::shared_ptr<Plugin> process_plugin() { return std::make_shared<ProcessPlugin>(); }

// Either hook may be empty; its command is then rejected when called, not here.
std::shared_ptr<Plugin> updater_plugin(UpdaterHooks hooks) {
  return std::make_shared<UpdaterPlugin>(std::move(hooks));
}

}  // namespace ostrel::shell
