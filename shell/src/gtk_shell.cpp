// The GTK 3 + WebKitGTK back end: the window, the web view, the custom scheme, the script bridge,
// navigation policy and the main loop. Everything here runs on the main thread.

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/log_line.hpp"
#include "ostrel/shell/shell.hpp"
#include "ostrel/utf8.hpp"
#include "runtime.hpp"

namespace ostrel::shell {

using nlohmann::json;

namespace {

constexpr const char* kScheme = "ostrel";
constexpr const char* kHost = "localhost";
constexpr const char* kHandlerName = "ostrel";
constexpr const char* kRestoredFragment = "#restored";

// Served with every response of the custom scheme. Inline style attributes are needed by React's
// style props; everything else comes from our own origin only.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self' ostrel:; script-src 'self' ostrel:; "
    "style-src 'self' ostrel: 'unsafe-inline'; img-src 'self' ostrel: data: blob:; "
    "font-src 'self' ostrel: data:; connect-src 'self' ostrel:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Injected at document start into our page only. Defines the bridge object the page's ipc module
// uses; see the bridge protocol.
constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__OSTREL_IPC__) return;
  function handler() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.ostrel;
  }
  // Large answers come as {"take": id} when the page process has our extension: it builds the
  // value from shared memory. The taker is claimed here, before any page script runs, and is
  // kept out of the page's reach.
  var takeAnswer = null;
  var claim = window.__OSTREL_PAGE_EXT__;
  if (typeof claim === 'function') {
    delete window.__OSTREL_PAGE_EXT__;
    takeAnswer = claim();
  }
  // Otherwise they come as {"fetch": path}: the page reads them itself from our scheme, so the
  // window's main loop never has to turn them into one script value.
  var fetchAnswer = window.fetch.bind(window);
  function settle(reply) {
    var env;
    try { env = JSON.parse(reply); } catch (e) { return { ok: false, error: String(e) }; }
    if (!env || env.ok !== undefined) return env;
    if (typeof env.take === 'string') {
      var value = typeof takeAnswer === 'function' ? takeAnswer(env.take) : undefined;
      if (value === undefined) return { ok: false, error: 'the answer could not be read' };
      return { ok: true, value: value };
    }
    if (typeof env.fetch !== 'string') return env;
    return fetchAnswer(env.fetch, { cache: 'no-store' }).then(function (r) {
      if (!r.ok) throw new Error('the answer could not be read (' + r.status + ')');
      return r.json();
    }).then(function (value) {
      return { ok: true, value: value };
    }, function (err) {
      return { ok: false, error: String(err && err.message ? err.message : err) };
    });
  }
  var ipc = {
    request: function (msg) {
      var text;
      try {
        text = typeof msg === 'string' ? msg : JSON.stringify(msg);
      } catch (e) {
        return Promise.resolve({ ok: false, error: String(e) });
      }
      var h = handler();
      if (!h) return Promise.resolve({ ok: false, error: 'bridge unavailable' });
      return h.postMessage(text).then(settle, function (err) {
        return { ok: false, error: String(err && err.message ? err.message : err) };
      });
    },
    deliverChannel: null
  };
  Object.defineProperty(window, '__OSTREL_IPC__', { value: ipc, writable: false, configurable: false });
})();)JS";

// The charts are small canvases that the chart library redraws whole. Drawn through GL, the
// first of them sets up a GL context and compiles its shaders on the page's thread, which costs
// hundreds of milliseconds where GL is rendered in software (no GPU, a virtual display), all of
// it before the first report shows. Drawn on the CPU they cost a few milliseconds each.
void draw_canvases_on_cpu(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "CanvasUsesAcceleratedDrawing") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

bool env_flag(const char* name) {
  const char* v = g_getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// Without a GPU render node the page's process composites and paints through Mesa's software
// rasterizer, on WebKit's painting threads, and has been seen to crash inside it. There the page
// is drawn on the CPU alone, which costs nothing measurable without a GPU.
bool gl_is_software() {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && std::strcmp(forced, "0") != 0 && g_ascii_strcasecmp(forced, "false") != 0) return true;
  bool node = false;
  if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dri)) {
      if (!g_str_has_prefix(name, "renderD")) continue;
      gchar* path = g_build_filename("/dev/dri", name, nullptr);
      node = node || access(path, R_OK | W_OK) == 0;
      g_free(path);
    }
    g_dir_close(dri);
  }
  return !node;
}

// ostrel://localhost/… exactly: our page.
bool is_our_uri(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ours = scheme && g_ascii_strcasecmp(scheme, kScheme) == 0 && host &&
              std::strcmp(host, kHost) == 0 && g_uri_get_port(parsed) == -1 &&
              g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ours;
}

bool is_our_blob(const char* uri) {
  return uri && g_str_has_prefix(uri, "blob:") && is_our_uri(uri + 5);
}

struct Bridge {
  std::shared_ptr<detail::Runtime> rt;
  std::string window_label;
  std::string webview_label;
  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::uint64_t generation = 1;
  // Between the start of a load and its commit the old page still runs, but a script sent now
  // could reach the new document. Scripts are held until it is clear which page they would reach.
  bool provisional = false;
  std::vector<std::pair<std::string, detail::Runtime::ScriptDone>> held_scripts;
  std::optional<std::string> setup_error;
  std::optional<std::string> extension_dir;
  GCancellable* handovers = g_cancellable_new();  // cancelled when the window is gone
  int end_signal = 0;  // the first signal that ended the loop
  GtkBox* foot = nullptr;  // holds the web view and, under it, the bar of notices
  // Reloads after a lost page process within the current minute.
  gint64 reloads_since = 0;
  int reloads = 0;
};

// ---------------------------------------------------------------- custom scheme

void finish_not_found(WebKitURISchemeRequest* request, const char* what) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Answers `request` with `content`, which is taken over and never copied.
void finish_with(WebKitURISchemeRequest* request, std::string content, const char* content_type) {
  auto* body = new std::string(std::move(content));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* b = static_cast<Bridge*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) {
    finish_not_found(request, "bad address");
    return;
  }
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = g_uri_get_path(parsed);  // percent-decoded
  g_uri_unref(parsed);
  if (host != kHost) {
    finish_not_found(request, "unknown host");
    return;
  }
  if (path.starts_with(detail::AnswerStore::kPrefix)) {
    // Only the page load that asked may take its answer, and only once.
    std::optional<std::string> answer;
    if (webkit_uri_scheme_request_get_web_view(request) == b->view) {
      answer = b->rt->answers.take(path, b->webview_label, b->generation);
    }
    if (!answer) {
      finish_not_found(request, "no such answer");
      return;
    }
    finish_with(request, std::move(*answer), "application/json; charset=utf-8");
    return;
  }
  if (path.empty()) path = "/";
  std::optional<ServedAsset> asset;
  try {
    asset = resolve_asset(b->rt->context.assets, path);
  } catch (const std::exception& e) {
    log_line("[shell] " + escape_controls(e.what()));
  }
  if (!asset) {
    finish_not_found(request, "no such asset");
    return;
  }
  finish_with(request, std::move(asset->body), asset->content_type.c_str());
}

// ---------------------------------------------------------------- script bridge

// Answers from this size on are fetched by the page (see the bridge script); below it, one script
// value is cheaper than a second round trip.
constexpr std::size_t kFetchedAnswerBytes = 256 * 1024;

Reply::Sink reply_sink(const Bridge& b, WebKitScriptMessageReply* reply, JSCContext* js) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  std::weak_ptr<detail::Runtime> weak = b.rt;
  // Runs on the answering thread: whatever grows with the answer is done here, not on the main
  // loop, which only hands a short text to WebKit.
  auto answer_page = [reply, js](const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  auto fetched = [weak, webview = b.webview_label, generation = b.generation](std::string body) {
    auto rt = weak.lock();
    std::optional<std::string> path =
        rt ? rt->answers.put(webview, generation, std::move(body)) : std::nullopt;
    return path ? "{\"fetch\":\"" + *path + "\"}"
                : Envelope{false, "\"the page that asked has been unloaded\""}.text();
  };
  return [answer_page, fetched, weak, webview = b.webview_label,
          generation = b.generation](Envelope answer) {
    if (!answer.ok || answer.json.size() < kFetchedAnswerBytes) {
      detail::Runtime::post_main([answer_page, envelope = answer.text()] { answer_page(envelope); });
      return;
    }
    auto rt = weak.lock();
    int fd = rt && rt->page_extension ? detail::sealed_answer_file(answer.json) : -1;
    if (fd < 0) {
      detail::Runtime::post_main([answer_page, envelope = fetched(std::move(answer.json))] {
        answer_page(envelope);
      });
      return;
    }
    // The text stays here until the page process has the file: a page without the extension's
    // taker is answered through the fetch route instead.
    auto body = std::make_shared<std::string>(std::move(answer.json));
    detail::Runtime::post_main([answer_page, fetched, weak, webview, generation, fd, body] {
      auto rt = weak.lock();
      auto done = [answer_page, fetched, weak, body](std::optional<std::string> id) {
        if (!id) {
          answer_page(fetched(std::move(*body)));
          return;
        }
        answer_page("{\"take\":\"" + *id + "\"}");
        // Freeing a large text takes a while: not on the main loop.
        auto rt = weak.lock();
        if (rt) rt->pool->submit([text = std::move(*body)] {});
      };
      if (!rt || !rt->hand_to_extension) {
        close(fd);
        done(std::nullopt);
        return;
      }
      rt->hand_to_extension(webview, generation, fd, std::move(done));
    });
  };
}

// The page process's extension keeps the file for the page's bridge, which takes it by id.
constexpr const char* kAnswerMessage = "ostrel:answer";
constexpr const char* kDropMessage = "ostrel:drop";
constexpr const char* kKeptReply = "ostrel:kept";

struct Handover {
  GCancellable* alive;  // owned
  Bridge* b;
  std::string id;
  std::uint64_t generation;
  std::function<void(std::optional<std::string>)> done;
};

void on_answer_handed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Handover> h(static_cast<Handover*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  bool kept = answer && g_strcmp0(webkit_user_message_get_name(answer), kKeptReply) == 0;
  if (answer) g_object_unref(answer);
  if (error) g_error_free(error);
  const bool gone = g_cancellable_is_cancelled(h->alive);
  g_object_unref(h->alive);
  if (gone) {
    h->done(std::nullopt);  // the bridge is gone too: touch nothing of it
    return;
  }
  if (kept && (h->b->view != WEBKIT_WEB_VIEW(source) || h->b->generation != h->generation)) {
    // The page was replaced meanwhile and may have been handed the file: take it back.
    if (h->b->view) {
      webkit_web_view_send_message_to_page(
          h->b->view, webkit_user_message_new(kDropMessage, g_variant_new_string(h->id.c_str())),
          nullptr, nullptr, nullptr);
    }
    kept = false;
  }
  h->done(kept ? std::optional<std::string>(h->id) : std::nullopt);
}

void hand_to_extension(Bridge& b, const std::string& webview, std::uint64_t generation, int fd,
                       std::function<void(std::optional<std::string>)> done) {
  if (!b.view || webview != b.webview_label || generation != b.generation || b.provisional) {
    close(fd);
    done(std::nullopt);
    return;
  }
  gchar* uuid = g_uuid_string_random();
  auto* h = new Handover{G_CANCELLABLE(g_object_ref(b.handovers)), &b, uuid, generation, std::move(done)};
  g_free(uuid);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kAnswerMessage, g_variant_new_string(h->id.c_str()), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(b.view, message, nullptr, on_answer_handed, h);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* b = static_cast<Bridge*>(data);
  JSCContext* js = jsc_value_get_context(value);
  std::string text;  // anything but a string is refused as a malformed request
  if (jsc_value_is_string(value)) {
    char* t = jsc_value_to_string(value);
    text = t;
    g_free(t);
  }
  // A message that arrives while the window is being torn down is refused, not dropped.
  bool local = b->view && is_our_uri(webkit_web_view_get_uri(b->view));
  b->rt->receive(text, b->window_label, b->webview_label, b->generation, local,
                 reply_sink(*b, reply, js));
  return TRUE;
}

// Runs a script in the page; `done`, when given, is called once the page has run it (or could not).
void run_in_page(WebKitWebView* view, const std::string& script, detail::Runtime::ScriptDone done) {
  if (!done) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<detail::Runtime::ScriptDone> done(static_cast<detail::Runtime::ScriptDone*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        (*done)();
      },
      new detail::Runtime::ScriptDone(std::move(done)));
}

void drop_held_scripts(Bridge& b) {
  std::vector<std::pair<std::string, detail::Runtime::ScriptDone>> held;
  held.swap(b.held_scripts);
  for (auto& [script, done] : held) {
    if (done) done();
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* b = static_cast<Bridge*>(data);
  // Only a committed load replaces the document: listeners and channels of the old one are gone,
  // and requests it sent before the commit carry the old generation. A load that starts and then
  // fails or turns into a download leaves the old page running with its subscriptions, and gets
  // what was held for it meanwhile.
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      b->provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED:
      b->provisional = false;
      drop_held_scripts(*b);
      ++b->generation;
      b->rt->events.reset(b->webview_label, b->generation);
      b->rt->answers.reset(b->webview_label, b->generation);
      break;
    case WEBKIT_LOAD_FINISHED:
      if (b->provisional) {
        b->provisional = false;
        std::vector<std::pair<std::string, detail::Runtime::ScriptDone>> held;
        held.swap(b->held_scripts);
        for (auto& [script, done] : held) run_in_page(b->view, script, std::move(done));
      }
      break;
    default:
      break;
  }
}

// Loads the page again after its process was lost. The marker tells the page that this load
// follows a lost process, not a start or the user's reload: it opens again on the tab and sub-tab
// that were open.
void load_again(WebKitWebView* view) {
  const char* current = webkit_web_view_get_uri(view);
  if (!is_our_uri(current)) {
    webkit_web_view_reload(view);
    return;
  }
  std::string uri = current;
  uri = uri.substr(0, uri.find('#')) + kRestoredFragment;
  webkit_web_view_load_uri(view, uri.c_str());
}

// The page's process ended (crash, out of memory): load the page again rather than leave a blank
// window, but give up after a few quick failures in a row so a page that always dies cannot loop.
// Then the window says so and offers to load the page again, which starts the count afresh.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* b = static_cast<Bridge*>(data);
  const gint64 now = g_get_monotonic_time();
  if (now - b->reloads_since > 60 * G_USEC_PER_SEC) {
    b->reloads_since = now;
    b->reloads = 0;
  }
  const std::string why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "ended";
  if (++b->reloads > 3) {
    log_line("[shell] the page process " + why + " again; not reloading");
    if (!b->foot) return;
    detail::show_foot_notice(b->foot, detail::NoticeKind::kError,
                             "Страница перестала работать: её процесс несколько раз подряд завершился с ошибкой.",
                             detail::FootAction{"Загрузить страницу снова", [b] {
                                                  if (!b->view) return;
                                                  log_line("[shell] loading the page again, as asked");
                                                  b->reloads_since = g_get_monotonic_time();
                                                  b->reloads = 0;
                                                  load_again(b->view);
                                                }});
    return;
  }
  log_line("[shell] the page process " + why + "; reloading the page");
  load_again(view);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_our_blob(uri)) {
    // Blobs of our page are only ever offered as files (the CSV export), never shown.
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_our_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  log_line("[shell] navigation refused: " + (uri ? escape_controls(uri) : std::string("(none)")));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---------------------------------------------------------------- window

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* b = static_cast<Bridge*>(data);
  b->window = nullptr;
  b->view = nullptr;
  b->foot = nullptr;
  g_main_loop_quit(b->loop);
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                            icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

void open_window(Bridge& b) {
  const Context& ctx = b.rt->context;
  b.window_label = ctx.window.label;
  b.webview_label = ctx.window.label;

  b.web_context = webkit_web_context_new();
  b.extension_dir = detail::install_page_extension();
  if (b.extension_dir) {
    webkit_web_context_set_web_extensions_directory(b.web_context, b.extension_dir->c_str());
    b.rt->page_extension = true;
  }
  webkit_web_context_register_uri_scheme(b.web_context, kScheme, on_scheme_request, &b, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(b.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  b.content = webkit_user_content_manager_new();
  g_signal_connect(b.content, "script-message-with-reply-received::ostrel",
                   G_CALLBACK(on_script_message), &b);
  webkit_user_content_manager_register_script_message_handler_with_reply(b.content, kHandlerName,
                                                                          nullptr);
  const gchar* allow[] = {"ostrel://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(b.content, script);
  webkit_user_script_unref(script);
  // A launch measurement asks the page to write its start-up timing to the console; a normal
  // start writes nothing of it.
  if (env_flag("OSTREL_STARTUP_TIMING")) {
    WebKitUserScript* timing = webkit_user_script_new(
        "Object.defineProperty(window, '__OSTREL_STARTUP_TIMING__', { value: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
        nullptr);
    webkit_user_content_manager_add_script(b.content, timing);
    webkit_user_script_unref(timing);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, env_flag("OSTREL_DEVTOOLS"));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              env_flag("OSTREL_WEBVIEW_CONSOLE"));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  draw_canvases_on_cpu(settings);
  if (gl_is_software()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  b.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b.web_context,
                                        "user-content-manager", b.content, "settings", settings,
                                        nullptr));
  g_object_unref(settings);
  g_signal_connect(b.view, "decide-policy", G_CALLBACK(on_decide_policy), &b);
  g_signal_connect(b.view, "create", G_CALLBACK(on_create), &b);
  g_signal_connect(b.view, "load-changed", G_CALLBACK(on_load_changed), &b);
  g_signal_connect(b.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &b);

  b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(b.window), ctx.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(b.window), ctx.window.width, ctx.window.height);
  GdkGeometry geometry{};
  geometry.min_width = ctx.window.min_width;
  geometry.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(b.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* pb = icon_pixbuf(ctx.icon)) {
    gtk_window_set_icon(GTK_WINDOW(b.window), pb);
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
  }
  // The web view above a row for the bar that says what became of a download.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(b.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(b.window), column);
  b.foot = GTK_BOX(column);
  detail::handle_downloads(b.web_context, b.foot);
  g_signal_connect(b.window, "destroy", G_CALLBACK(on_window_destroy), &b);

  b.rt->run_script = [&b](const std::string& webview, std::uint64_t generation, std::string script,
                          detail::Runtime::ScriptDone done) {
    if (!b.view || webview != b.webview_label || generation != b.generation) {
      if (done) done();
      return;
    }
    if (b.provisional) {
      b.held_scripts.emplace_back(std::move(script), std::move(done));
      return;
    }
    run_in_page(b.view, script, std::move(done));
  };
  b.rt->hand_to_extension = [&b](const std::string& webview, std::uint64_t generation, int fd,
                                 std::function<void(std::optional<std::string>)> done) {
    hand_to_extension(b, webview, generation, fd, std::move(done));
  };
  b.rt->quit_loop = [&b] {
    if (b.window) {
      gtk_widget_destroy(b.window);  // quits the loop through "destroy"
    } else {
      g_main_loop_quit(b.loop);
    }
  };

  b.rt->events.reset(b.webview_label, b.generation);
  b.rt->answers.reset(b.webview_label, b.generation);
  std::string url = std::string(kScheme) + "://" + kHost + "/" + ctx.window.url;
  webkit_web_view_load_uri(b.view, url.c_str());
  gtk_widget_show_all(b.window);
  gtk_window_present(GTK_WINDOW(b.window));
}

std::optional<std::string> reexec_self() {
  std::vector<std::string> args;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  if (args.empty()) args.emplace_back("ostrel_desktop");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The executable's path, not /proc/self/exe: after an update replaced the file, /proc/self/exe
  // still names the old (deleted) program, and the restart must start the new one.
  std::string path;
  if (gchar* link = g_file_read_link("/proc/self/exe", nullptr)) {
    path = link;
    g_free(link);
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  }
  std::fflush(nullptr);
  if (!path.empty()) execv(path.c_str(), argv.data());
  execv("/proc/self/exe", argv.data());
  return std::string("restart failed: ") + std::strerror(errno);
}

}  // namespace

// ---------------------------------------------------------------- Builder

struct Builder::Parts {
  std::vector<std::shared_ptr<Plugin>> plugins;
  std::function<void(AppHandle&)> setup;
  CommandHandler handler;
  CommandLane lane;
  bool used = false;
  int exit_code = 0;
  int end_signal = 0;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  if (plugin) parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<void(AppHandle&)> hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::command_lane(CommandLane lane) {
  parts_->lane = std::move(lane);
  return *this;
}

std::optional<std::string> Builder::run(Context context) {
  if (parts_->used) return std::string("the application has already run");
  parts_->used = true;
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::string("cannot start GTK: no display available");
  }
  detail::clean_up_on_lost_display();

  auto rt = std::make_shared<detail::Runtime>();
  rt->context = std::move(context);
  rt->handler = std::move(parts_->handler);
  rt->command_lane = std::move(parts_->lane);
  for (auto& p : parts_->plugins) rt->plugins[p->name()] = p;
  rt->pool = std::make_unique<detail::WorkerPool>();

  Bridge b;
  b.rt = rt;
  b.loop = g_main_loop_new(nullptr, FALSE);
  rt->loop_running = true;

  // A session manager, `kill` or Ctrl+C ends the program the way closing its window does, so
  // that what it made on disk goes too. Watched until the end of the clean-up.
  struct EndSignal {
    Bridge* b;
    int signal;
  };
  std::vector<EndSignal> end_signals = {{&b, SIGTERM}, {&b, SIGINT}, {&b, SIGHUP}};
  std::vector<guint> end_signal_sources;
  for (EndSignal& e : end_signals) {
    end_signal_sources.push_back(g_unix_signal_add(
        e.signal,
        [](gpointer data) -> gboolean {
          auto* e = static_cast<EndSignal*>(data);
          if (!e->b->end_signal) e->b->end_signal = e->signal;
          if (e->b->rt->quit_loop) {
            e->b->rt->quit_loop();
          } else {
            g_main_loop_quit(e->b->loop);
          }
          return G_SOURCE_CONTINUE;
        },
        &e));
  }

  // Plug-ins, then the start-up hook, then the window: once the loop runs, before any command.
  struct Start {
    Bridge* b;
    std::function<void(AppHandle&)> hook;
    bool ran = false;
  } start{&b, std::move(parts_->setup)};
  const guint start_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        s->ran = true;
        Bridge& br = *s->b;
        AppHandle app(br.rt);
        try {
          for (auto& [name, plugin] : br.rt->plugins) plugin->setup(app);
          if (s->hook) s->hook(app);
        } catch (const std::exception& e) {
          br.setup_error = "start-up hook failed: " + std::string(e.what());
        } catch (...) {
          br.setup_error = "start-up hook failed";
        }
        if (br.setup_error) {
          g_main_loop_quit(br.loop);
        } else {
          open_window(br);
        }
        return G_SOURCE_REMOVE;
      },
      &start);

  g_main_loop_run(b.loop);

  // A signal can end the loop before the window was ever opened.
  if (!start.ran) g_source_remove(start_source);
  rt->loop_running = false;
  g_cancellable_cancel(b.handovers);
  rt->page_extension = false;
  rt->hand_to_extension = nullptr;
  rt->run_script = nullptr;
  rt->quit_loop = nullptr;
  if (b.window) {
    g_signal_handlers_disconnect_by_data(b.window, &b);
    gtk_widget_destroy(b.window);
    b.window = nullptr;
    b.view = nullptr;
    b.foot = nullptr;
  }
  if (b.content) {
    g_signal_handlers_disconnect_by_data(b.content, &b);
    g_object_unref(b.content);
  }
  if (b.web_context) {
    g_signal_handlers_disconnect_by_data(b.web_context, &b);
  }
  rt->pool->stop(std::chrono::milliseconds(2000));
  // Answers and scripts still queued for the closed window are dropped with the window.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (b.web_context) g_object_unref(b.web_context);
  g_main_loop_unref(b.loop);
  if (b.extension_dir) detail::remove_page_extension();
  g_object_unref(b.handovers);
  for (const guint source : end_signal_sources) g_source_remove(source);
  parts_->end_signal = b.end_signal;

  if (b.setup_error) return b.setup_error;
  if (rt->restart_requested) return reexec_self();
  parts_->exit_code = rt->exit_code;
  return std::nullopt;
}

int Builder::exit_code() const { return parts_->exit_code; }

int Builder::end_signal() const { return parts_->end_signal; }

}  // namespace ostrel::shell
