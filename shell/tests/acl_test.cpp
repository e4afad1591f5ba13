// Permission table and request routing: which calls are carried out, refused or not found.

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/shell/permissions.hpp"
#include "ostrel/shell/shell.hpp"
#include "runtime.hpp"

using namespace ostrel::shell;

namespace {

// Asks the permission table directly who may call what, then sends requests through
// Runtime::dispatch and compares the JSON that the page would get. The routing tests share a
// fixture that builds a fresh Runtime for each test, with two plug-ins and one application
// handler. Restart and exit post work to the default main loop, so their tests run that loop until
// nothing is ready. The names in this list leave out the "plugin:" prefix, which the test adds
// before asking.
const std::vector<std::string> kRefused = {
    "app|app_hide", "app|app_show", "app|default_window_icon", "app|fetch_data_store_identifiers",
    "app|remove_data_store", "app|set_app_theme", "app|set_dock_visibility",
    "webview|clear_all_browsing_data", "webview|create_webview", "webview|create_webview_window",
    "webview|print", "webview|reparent", "webview|set_webview_auto_resize",
    "webview|set_webview_background_color", "webview|set_webview_focus",
    "webview|set_webview_position", "webview|set_webview_size", "webview|set_webview_zoom",
    "webview|webview_close", "webview|webview_hide", "webview|webview_show", "window|center",
    "window|close", "window|create", "window|destroy", "window|hide", "window|maximize",
    "window|minimize", "window|request_user_attention", "window|set_always_on_bottom",
    "window|set_always_on_top", "window|set_background_color", "window|set_badge_count",
    "window|set_badge_label", "window|set_closable", "window|set_content_protected",
    "window|set_cursor_grab", "window|set_cursor_icon", "window|set_cursor_position",
    "window|set_cursor_visible", "window|set_decorations", "window|set_effects",
    "window|set_enabled", "window|set_focus", "window|set_focusable", "window|set_fullscreen",
    "window|set_icon", "window|set_ignore_cursor_events", "window|set_max_size",
    "window|set_maximizable", "window|set_min_size", "window|set_minimizable",
    "window|set_overlay_icon", "window|set_position", "window|set_progress_bar",
    "window|set_resizable", "window|set_shadow", "window|set_simple_fullscreen", "window|set_size",
    "window|set_size_constraints", "window|set_skip_taskbar", "window|set_theme",
    "window|set_title", "window|set_title_bar_style", "window|set_visible_on_all_workspaces",
    "window|show", "window|start_dragging", "window|start_resize_dragging",
    "window|toggle_maximize", "window|unmaximize", "window|unminimize"};

}  // namespace

// A grant holds for the whole combination of command, labels and local page. Each name is
// therefore tried three times, and changing the origin or the labels alone must turn the answer to
// false.
TEST(Permissions, GrantHas98CommandsForMainOnly) {
  Permissions p = Permissions::application_default();
  ASSERT_EQ(p.size(), 98u);
  // Counting per plug-in catches a command moved from one plug-in to another, which the total of
  // 98 would not show.
  std::map<std::string, int> per_plugin;
  for (const auto& [name, entries] : p.table()) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Seven is the length of "plugin:", which the assertion above has made sure of. In
    // "plugin:app|version" the bar is at 10, so three characters are taken and the key is "app".
    per_plugin[name.substr(7, name.find('|') - 7)]++;
    EXPECT_TRUE(p.allows(name, "main", "main", true)) << name;
    EXPECT_FALSE(p.allows(name, "main", "main", false)) << name << " from a remote page";
    EXPECT_FALSE(p.allows(name, "other", "other", true)) << name;
  }
  std::map<std::string, int> expected = {{"app", 8},     {"event", 4},  {"image", 5},
                                         {"menu", 22},   {"path", 8},   {"process", 2},
                                         {"resources", 1}, {"tray", 12}, {"updater", 4},
                                         {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(Permissions, RefusedListAndUnknownNames) {
  Permissions p = Permissions::application_default();
  // The fixed size makes a dropped or added entry fail here, since the loop below would pass just
  // as well on a shorter list.
  ASSERT_EQ(kRefused.size(), 71u);
  for (const auto& c : kRefused) {
    EXPECT_FALSE(p.allows("plugin:" + c, "main", "main", true)) << c;
  }
  // Names must match as a whole: an unknown plug-in, another letter case, a trailing space, an
  // empty command or an extra part after a valid name each lead to a refusal.
  for (const char* name : {"plugin:fs|read_file", "plugin:shell|open", "plugin:http|fetch",
                           "plugin:Event|listen", "plugin:event|Listen", "plugin:event|listen ",
                           "plugin:event", "plugin:", "plugin:updater|", "plugin:window|close|x"}) {
    EXPECT_FALSE(p.allows(name, "main", "main", true)) << name;
  }
  // The command is one that "main" may call, so a refusal here comes from the label. "*" is taken
  // as plain text and matches nothing.
  for (const char* label : {"Main", "main ", "mainx", "", "*"}) {
    EXPECT_FALSE(p.allows("plugin:event|listen", label, label, true)) << "label " << label;
  }
  EXPECT_EQ(not_allowed_message("plugin:window|close"),
            "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(not_found_message("x"), "Command x not found");
}

// Routing through the runtime, without a window: what the page would receive for each call.
class Routing : public ::testing::Test {
 protected:
  // A new Runtime for each test keeps restart_requested and exit_code from carrying over into the
  // next one.
  void SetUp() override {
    rt = std::make_shared<detail::Runtime>();
    rt->plugins["process"] = process_plugin();
    rt->plugins["updater"] = updater_plugin();
    // Returning false tells dispatch that the handler does not know the name, and the page then
    // gets "not found".
    rt->handler = [](Request& req) {
      if (req.name() != "sales_adv_total") return false;
      req.reply().resolve(R"({"total":1.5})");
      return true;
    };
  }
  // Returns the answer given by the time dispatch is done, so it suits handlers that answer at
  // once. The window name is passed for both labels. got is declared before req because a reply
  // may still write to it while req is destroyed.
  std::string call(const std::string& name, bool local = true, std::string window = "main") {
    std::string got;
    Request req(name, nlohmann::json::object(), window, window,
                Reply(name, [&](std::string env) { got = std::move(env); }), AppHandle(rt), 1);
    rt->dispatch(req, local);
    return got;
  }
  // The text goes through the JSON library so that quotes and backslashes in a message are escaped
  // as in the real answer.
  static std::string error(const std::string& text) {
    return R"({"ok":false,"error":)" + nlohmann::json(text).dump() + "}";
  }
  std::shared_ptr<detail::Runtime> rt;
};

TEST_F(Routing, AnswersForEachKindOfCall) {
  struct Case {
    std::string name;
    bool local;
    std::string window;
    std::string expected;
  };
  // The permission check comes before the search for a plug-in. SetUp registers no "fs", yet the
  // page is told "not allowed" and not "not found"; the second text appears for plug-in commands
  // only once the list has let them through.
  const std::vector<Case> cases = {
      {"sales_adv_total", true, "main", R"({"ok":true,"value":{"total":1.5}})"},
      {"plugin:app|version", true, "main", R"({"ok":true,"value":"0.2.11"})"},
      // application commands bypass the list but only from our page
      {"sales_adv_total", false, "main", error("Command sales_adv_total not allowed by ACL")},
      {"sales_adv_total", true, "other", R"({"ok":true,"value":{"total":1.5}})"},
      {"Sales_adv_total", true, "main", error("Command Sales_adv_total not found")},
      {"sales_adv_total ", true, "main", error("Command sales_adv_total  not found")},
      {"plugin:window|close", true, "main", error("Command plugin:window|close not allowed by ACL")},
      {"plugin:fs|read_file", true, "main", error("Command plugin:fs|read_file not allowed by ACL")},
      {"plugin:app|version", true, "other", error("Command plugin:app|version not allowed by ACL")},
      {"plugin:app|version", false, "main", error("Command plugin:app|version not allowed by ACL")},
      // allowed by the list but not implemented
      {"plugin:menu|new", true, "main", error("Command plugin:menu|new not found")},
      {"plugin:updater|download", true, "main", error("Command plugin:updater|download not found")},
      // hooks not filled in yet
      {"plugin:updater|check", true, "main", error("updater is not available in this build")},
      {"plugin:updater|download_and_install", true, "main",
       error("updater is not available in this build")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.local, c.window), c.expected) << c.name << " from " << c.window;
  }
  EXPECT_FALSE(rt->restart_requested);
}

TEST_F(Routing, RestartAnswersAndRequestsRestart) {
  EXPECT_EQ(call("plugin:process|restart"), R"({"ok":true,"value":null})");
  // Read before the loop runs, so the flag must have been set during dispatch and not by the
  // posted exit request.
  EXPECT_TRUE(rt->restart_requested);
  // The exit request is posted to the main loop; drain it so nothing leaks into other tests.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST_F(Routing, ExitAnswersAndEndsTheLoopWithItsCode) {
  std::vector<int> quits;
  // Records the exit code at the moment the loop would be told to quit, which shows that the code
  // is stored before the quit is asked for.
  rt->quit_loop = [&] { quits.push_back(rt->exit_code); };
  // Differs from Routing::call in taking arguments and in running the main loop afterwards,
  // because the quit happens in a posted task and would otherwise be missing from quits.
  const auto call_with = [&](nlohmann::json args) {
    std::string got;
    Request req("plugin:process|exit", std::move(args), "main", "main",
                Reply("x", [&](std::string env) { got = std::move(env); }), AppHandle(rt), 1);
    rt->dispatch(req, true);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return got;
  };
  // A missing code and a null code both mean 0, and both still get a normal answer.
  EXPECT_EQ(call_with(nlohmann::json::object()), R"({"ok":true,"value":null})");
  EXPECT_EQ(call_with({{"code", 3}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(call_with({{"code", nullptr}}), R"({"ok":true,"value":null})");
  // The two large numbers are 2^32 and 2^64-1. Cut down to 32 bits they would become 0 and -1 and
  // pass for real exit codes, so they must be refused like the string and the fraction.
  for (const nlohmann::json& bad : {nlohmann::json("1"), nlohmann::json(1.5), nlohmann::json(4294967296LL),
                                    nlohmann::json(18446744073709551615ULL)}) {
    EXPECT_EQ(call_with({{"code", bad}}), error("invalid args `code` for command `exit`: expected an integer"))
        << bad.dump();
  }
  // Three entries for seven calls: the four refused ones did not quit. The 0 after the 3 shows
  // that a null code does not keep the code of the call before.
  EXPECT_EQ(quits, (std::vector<int>{0, 3, 0}));
  EXPECT_FALSE(rt->restart_requested);
}

TEST_F(Routing, UpdaterHooksReceiveTheirCommands) {
  // Takes the place of the plug-in from SetUp, whose hooks are empty. The first function serves
  // check, the second download_and_install.
  rt->plugins["updater"] = updater_plugin(UpdaterHooks{
      [](Request& r) { r.reply().resolve("null"); },
      [](Request& r) {
        // Without onEvent the lookup falls back to null, which gives no channel, and the answer
        // would be "false" instead of the id 4 expected below.
        auto ch = r.channel(r.args().value("onEvent", nlohmann::json()));
        r.reply().resolve(ch ? std::to_string(ch->id()) : "false");
      }});
  EXPECT_EQ(call("plugin:updater|check"), R"({"ok":true,"value":null})");
  std::string got;
  // Built by hand because Routing::call sends an empty argument object.
  Request req("plugin:updater|download_and_install", {{"onEvent", {{"__channel", 4}}}, {"rid", 1}},
              "main", "main", Reply("x", [&](std::string e) { got = e; }), AppHandle(rt), 1);
  rt->dispatch(req, true);
  EXPECT_EQ(got, R"({"ok":true,"value":4})");
}
