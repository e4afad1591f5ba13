// Loaded by WebKit into the page's web process. Large answers reach our page through here: the
// window process sends each answer's text as a sealed memory file, and the page's bridge takes it
// by id and gets the value parsed straight from the mapped text, with no body stream, no copy and
// no text decoding in the page's script.
//
// The page sees one thing only: at document start a claim function that hands the taker to the
// first caller (our bridge script, which runs before any page script). Messages reach this code
// only from the window process that started the web process.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <string>

// Exported by the engine for years but missing from its installed headers.
extern "C" JSStringRef JSStringCreateWithCharactersNoCopy(const JSChar* chars, size_t count);

namespace {

constexpr const char* kClaimProperty = "__OSTREL_PAGE_EXT__";
constexpr const char* kAnswerMessage = "ostrel:answer";
constexpr const char* kDropMessage = "ostrel:drop";
constexpr const char* kKeptReply = "ostrel:kept";
constexpr const char* kRefusedReply = "ostrel:refused";

// One page's current document: whether its bridge has claimed the taker, and the answers sent for
// it and not yet taken. A new document drops both.
struct PageState {
  std::uint64_t document = 0;
  bool claimed = false;
  std::map<std::string, int> kept;  // id -> sealed memory file

  void clear() {
    for (auto& [id, fd] : kept) close(fd);
    kept.clear();
    claimed = false;
  }
};

std::map<guint64, PageState> g_pages;  // the web process's main thread only

struct Owner {
  guint64 page;
  std::uint64_t document;
};

PageState* current(const Owner* o) {
  auto it = g_pages.find(o->page);
  return it != g_pages.end() && it->second.document == o->document ? &it->second : nullptr;
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, key, nullptr);
  JSStringRelease(key);
  return value;
}

// The file holds the answer's text in UTF-16, the engine's own form for texts with letters beyond
// Latin-1, so the engine's string is the mapping itself: no copy and no decoding before the parse.
JSValueRef value_from_file(JSContextRef ctx, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 2 || st.st_size % 2 != 0) return nullptr;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  JSStringRef text = JSStringCreateWithCharactersNoCopy(static_cast<const JSChar*>(map), size / 2);
  JSValueRef string = JSValueMakeString(ctx, text);
  JSStringRelease(text);
  // The script's own JSON.parse: the parse the page would do, and quicker than the C API's.
  JSValueRef json = property(ctx, JSContextGetGlobalObject(ctx), "JSON");
  JSValueRef parse = json && JSValueIsObject(ctx, json)
                         ? property(ctx, JSValueToObject(ctx, json, nullptr), "parse")
                         : nullptr;
  JSValueRef value = nullptr;
  if (parse && JSValueIsObject(ctx, parse)) {
    JSValueRef exception = nullptr;
    value = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, parse, nullptr), nullptr, 1, &string,
                                   &exception);
    if (exception) value = nullptr;
  }
  // The parsed value copies what it keeps, but the string object still points into the mapping
  // until the collector frees it. Nothing reads it any more; its pages are swapped for empty ones
  // rather than unmapped, so that even a stray read finds memory.
  if (mmap(map, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    g_printerr("[page] cannot release an answer's memory\n");
  }
  return value;
}

std::string string_argument(JSContextRef ctx, std::size_t argc, const JSValueRef argv[]) {
  if (argc < 1 || !JSValueIsString(ctx, argv[0])) return {};
  JSStringRef s = JSValueToStringCopy(ctx, argv[0], nullptr);
  if (!s) return {};
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

// take(id): the answer's value, once; undefined when there is none.
JSValueRef take_answer(JSContextRef ctx, JSObjectRef self, JSObjectRef, std::size_t argc,
                       const JSValueRef argv[], JSValueRef*) {
  PageState* page = current(static_cast<Owner*>(JSObjectGetPrivate(self)));
  JSValueRef value = nullptr;
  if (page) {
    auto it = page->kept.find(string_argument(ctx, argc, argv));
    if (it != page->kept.end()) {
      int fd = it->second;
      page->kept.erase(it);
      value = value_from_file(ctx, fd);
      close(fd);
    }
  }
  return value ? value : JSValueMakeUndefined(ctx);
}

// claim(): the taker, to the first caller of this document only.
JSValueRef claim_taker(JSContextRef ctx, JSObjectRef self, JSObjectRef, std::size_t,
                       const JSValueRef[], JSValueRef*);

JSClassRef function_class(JSObjectCallAsFunctionCallback call) {
  JSClassDefinition def = kJSClassDefinitionEmpty;
  def.className = "Function";
  def.callAsFunction = call;
  def.finalize = [](JSObjectRef self) { delete static_cast<Owner*>(JSObjectGetPrivate(self)); };
  return JSClassCreate(&def);
}

JSValueRef claim_taker(JSContextRef ctx, JSObjectRef self, JSObjectRef, std::size_t,
                       const JSValueRef[], JSValueRef*) {
  auto* owner = static_cast<Owner*>(JSObjectGetPrivate(self));
  PageState* page = current(owner);
  if (!page || page->claimed) return JSValueMakeUndefined(ctx);
  page->claimed = true;
  static JSClassRef taker = function_class(take_answer);
  return JSObjectMake(ctx, taker, new Owner(*owner));
}

bool is_our_page(const char* uri) {
  return uri && std::strncmp(uri, "ostrel://localhost/", 19) == 0;
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* web_page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  PageState& page = g_pages[webkit_web_page_get_id(web_page)];
  page.clear();
  ++page.document;
  if (!is_our_page(webkit_frame_get_uri(frame))) return;
  // The engine's C API: its GLib wrapper cannot make a value from UTF-16 text.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(frame);
  G_GNUC_END_IGNORE_DEPRECATIONS
  static JSClassRef claimer = function_class(claim_taker);
  JSObjectRef claim = JSObjectMake(ctx, claimer, new Owner{webkit_web_page_get_id(web_page), page.document});
  JSStringRef name = JSStringCreateWithUTF8CString(kClaimProperty);
  // Deletable so that the bridge can remove it; neither enumerable nor writable.
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, claim,
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
  JSStringRelease(name);
}

// A sealed memory file: nobody can change it while it is read.
int sealed_file(WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return -1;
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return -1;
  const int needed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & needed) != needed) {
    close(fd);
    return -1;
  }
  return fd;
}

void reply(WebKitUserMessage* message, const char* name) {
  webkit_user_message_send_reply(message, webkit_user_message_new(name, nullptr));
}

gboolean on_user_message(WebKitWebPage* web_page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return FALSE;
  const char* id = g_variant_get_string(params, nullptr);
  PageState& page = g_pages[webkit_web_page_get_id(web_page)];
  if (std::strcmp(name, kAnswerMessage) == 0) {
    // Kept only for a page whose bridge can take it; otherwise the window process falls back.
    int fd = page.claimed ? sealed_file(message) : -1;
    if (fd < 0 || page.kept.count(id)) {
      if (fd >= 0) close(fd);
      reply(message, kRefusedReply);
      return TRUE;
    }
    page.kept.emplace(id, fd);
    reply(message, kKeptReply);
    return TRUE;
  }
  if (std::strcmp(name, kDropMessage) == 0) {
    if (auto it = page.kept.find(id); it != page.kept.end()) {
      close(it->second);
      page.kept.erase(it);
    }
    reply(message, kKeptReply);
    return TRUE;
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* web_page, gpointer) {
  g_signal_connect(web_page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  g_object_weak_ref(
      G_OBJECT(web_page),
      [](gpointer id, GObject*) {
        auto it = g_pages.find(*static_cast<guint64*>(id));
        if (it != g_pages.end()) {
          it->second.clear();
          g_pages.erase(it);
        }
        delete static_cast<guint64*>(id);
      },
      new guint64(webkit_web_page_get_id(web_page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
