// A real window under X: the test page (tests/page) runs the bridge scenarios and reports what it
// saw through the "report" command. Needs a display; skips without one.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "cannot_run_here.hpp"
#include "ostrel/shell/shell.hpp"
#include "private_home.hpp"
#include "runtime.hpp"
#include "shell_test_assets.hpp"
#include "window_sightings.hpp"

using namespace ostrel::shell;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path g_home;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A loopback listener the page tries to navigate to; nothing may ever connect to it.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port = ntohs(a.sin_port);
  }
  bool connected() const { return accept(fd, nullptr, nullptr) >= 0; }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
};

// Runs `fn` on the main loop and waits for it (the test thread is not the main thread).
void on_main(std::function<void()> fn) {
  std::promise<void> done;
  auto task = new std::function<void()>([&] {
    fn();
    done.set_value();
  });
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      task);
  done.get_future().wait();
}

struct WindowFacts {
  std::string title;
  int width = 0, height = 0;            // as opened
  int shrunk_width = 0, shrunk_height = 0;  // after asking for 500 x 400
  int icon_width = 0, icon_height = 0;
  std::uint32_t icon_pixel = 0;         // 0xRRGGBBAA of the top-left pixel
};

GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

WindowFacts inspect_window(std::chrono::steady_clock::time_point deadline) {
  WindowFacts f;
  on_main([&] {
    GtkWindow* w = main_window();
    if (!w) return;
    f.title = gtk_window_get_title(w);
    gtk_window_get_size(w, &f.width, &f.height);
    if (GdkPixbuf* icon = gtk_window_get_icon(w)) {
      f.icon_width = gdk_pixbuf_get_width(icon);
      f.icon_height = gdk_pixbuf_get_height(icon);
      const guchar* px = gdk_pixbuf_read_pixels(icon);
      f.icon_pixel = (std::uint32_t(px[0]) << 24) | (px[1] << 16) | (px[2] << 8) | px[3];
    }
    gtk_window_resize(w, 500, 400);
  });
  // The X server answers the resize when it gets to it.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    on_main([&] {
      if (GtkWindow* w = main_window()) gtk_window_get_size(w, &f.shrunk_width, &f.shrunk_height);
    });
  } while (f.shrunk_width == f.width && f.shrunk_height == f.height &&
           std::chrono::steady_clock::now() < deadline);
  return f;
}

// Texts of one, two, three and four bytes in UTF-8, a line separator and escapes.
json big_answer() {
  json rows = json::array();
  for (int i = 0; i < 40000; ++i) {
    rows.push_back("строка\xE2\x80\xA8 \xF0\x9F\x98\x80\"\\\t" + std::to_string(i));
  }
  return json{{"rows", rows}, {"n", 1.5e300}, {"none", nullptr}};
}

// Set by --without-page-extension: the extension cannot be installed and large answers take the
// fetch route.
bool g_without_extension = false;
// Otherwise $XDG_RUNTIME_DIR names a folder anyone may write in: the extension must come from
// another one.
fs::path g_shared_runtime;

// How long the page, its downloads and the window may take all together: the test normally takes
// 5 to 20 s; this only ends a hang, and the failure names what was still awaited.
constexpr auto kLimit = std::chrono::seconds(90);

struct Fixture {
  WindowFacts window;
  std::mutex m;
  std::condition_variable cv;
  bool fast_done = false;
  json report;
  std::atomic<bool> reported{false};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kLimit;
  WindowSightings sightings;  // what the page waits for with the "seen" command
  std::string last_command;   // the page's, while it has not reported
  std::string gave_up;        // what was still awaited when the time ran out
  bool made_in_shared = false;  // anything in g_shared_runtime while the page ran
};

}  // namespace

TEST(Window, PageTalksToTheShell) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    OSTREL_CANNOT_RUN_HERE() << "no display (run under xvfb-run -a)";
  }
  Fixture fx;
  Listener outside;
  ASSERT_GT(outside.port, 0);
  Builder builder;
  std::atomic<bool> setup_ran{false};
  std::thread watchdog;
  builder.plugin(process_plugin())
      .plugin(updater_plugin())
      .setup([&](AppHandle& app) {
        setup_ran = true;
        app.manage(std::make_shared<int>(7));
        fx.sightings.watch();
        // Closes the window if the page never reports; after its report, the waits below end at
        // the same deadline.
        watchdog = std::thread([app, &fx] {
          std::unique_lock lock(fx.m);
          if (fx.cv.wait_until(lock, fx.deadline, [&] { return fx.reported.load(); })) return;
          fx.gave_up = "the page's report (its last command: " + fx.last_command + ")";
          lock.unlock();
          app.exit();
        });
      })
      .invoke_handler([&](Request& req) -> bool {
        const std::string& n = req.name();
        {
          std::lock_guard lock(fx.m);
          fx.last_command = n == "seen" ? n + " " + req.args()["what"].dump() : n;
        }
        if (n == "echo") {
          EXPECT_EQ(*req.app().state<int>(), 7);
          EXPECT_EQ(req.window_label(), "main");
          req.reply().resolve(req.args().dump());
        } else if (n == "throws") {
          throw std::runtime_error("boom \"quoted\"");
        } else if (n == "big") {
          req.reply().resolve_written(big_answer().dump());  // about 1 MB
        } else if (n == "big_same") {
          req.reply().resolve(req.args()["value"] == big_answer() ? "true" : "false");
        } else if (n == "bytes") {
          req.reply().resolve(std::to_string(req.has_bytes() ? req.bytes().size() : 0));
        } else if (n == "slow") {
          // Holds a worker until "fast" has been answered: the main loop must keep going.
          std::unique_lock lock(fx.m);
          bool ok = fx.cv.wait_until(lock, fx.deadline, [&] { return fx.fast_done; });
          req.reply().resolve(ok ? "\"slow\"" : "\"timeout\"");
        } else if (n == "fast") {
          req.reply().resolve("\"fast\"");
          std::thread([&fx] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard lock(fx.m);
            fx.fast_done = true;
            fx.cv.notify_all();
          }).detach();
        } else if (n == "emit_later") {
          AppHandle app = req.app();
          std::thread([app] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            app.emit("test:ping", "\"run\xE2\x80\xA8id\"");
          }).detach();
          req.reply().resolve("null");
        } else if (n == "channel") {
          auto ch = req.channel(req.args()["onEvent"]);
          if (!ch) throw std::runtime_error("no channel");
          for (int i = 1; i <= 3; ++i) ch->send(json{{"event", "Progress"}, {"data", {{"chunkLength", i}}}});
          req.reply().resolve("null");
        } else if (n == "outside_url") {
          req.reply().resolve(json("http://127.0.0.1:" + std::to_string(outside.port) + "/").dump());
        } else if (n == "seen") {
          const bool seen = fx.sightings.wait(req.args()["what"].get<std::string>(), fx.deadline);
          req.reply().resolve(seen ? "true" : "false");
        } else if (n == "report") {
          {
            std::lock_guard lock(fx.m);
            fx.report = req.args();
            fx.reported = true;
            std::error_code ec;
            fx.made_in_shared = !g_shared_runtime.empty() && !fs::is_empty(g_shared_runtime, ec);
          }
          fx.cv.notify_all();
          req.reply().resolve("null");
          AppHandle app = req.app();
          // Wait until both downloads have landed whole (a file appears before its bytes do),
          // look at the window, then close.
          std::thread([app, &fx] {
            const std::string csv = "\xEF\xBB\xBFМесяц;Сумма\n2026-01;1,5\n";
            while (read_file(g_home / "Downloads" / "План-факт поступления ДС.csv") != csv ||
                   read_file(g_home / "Downloads" / "План-факт поступления ДС (1).csv") != csv) {
              if (std::chrono::steady_clock::now() > fx.deadline) {
                std::lock_guard lock(fx.m);
                fx.gave_up = "both downloads to land whole";
                break;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (const char* shot = std::getenv("OSTREL_SHELL_SCREENSHOT")) {
              std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it paint
              std::string cmd = std::string("import -window root '") + shot + "'";
              if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "screenshot failed\n");
            }
            fx.window = inspect_window(fx.deadline);
            app.exit();
          }).detach();
        } else {
          return false;
        }
        return true;
      });

  Context ctx;
  ctx.assets = shell_test_assets();
  auto err = builder.run(std::move(ctx));
  if (watchdog.joinable()) watchdog.join();
  ASSERT_FALSE(err) << *err;
  ASSERT_TRUE(setup_ran);
  EXPECT_EQ(fx.gave_up, "") << "still awaited after " << kLimit.count() << " s";
  ASSERT_TRUE(fx.reported) << "the page never reported";
  const json& r = fx.report;
  SCOPED_TRACE(r.dump(2));
  ASSERT_FALSE(r.contains("failed"));
  EXPECT_EQ(r["unseen"], json::array()) << "what the page waited for in vain";

  EXPECT_EQ(r["bridge"], true);
  EXPECT_EQ(r["origin"], "ostrel://localhost/index.html");
  EXPECT_EQ(r["inlineBlocked"], true) << "the content security policy must block inline scripts";
  EXPECT_EQ(r["version"], (json{{"ok", true}, {"value", "0.2.11"}}));
  EXPECT_EQ(r["echo"], (json{{"ok", true}, {"value", {{"text", "привет"}, {"n", 5}}}}));
  EXPECT_EQ(r["unknown"], (json{{"ok", false}, {"error", "Command x not found"}}));
  EXPECT_EQ(r["close"],
            (json{{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(r["throws"], (json{{"ok", false}, {"error", "boom \"quoted\""}}));
  EXPECT_EQ(r["bytes"], (json{{"ok", true}, {"value", 3}}));
  EXPECT_EQ(r["big"], (json{{"n", 40000},
                             {"first", "строка\xE2\x80\xA8 \xF0\x9F\x98\x80\"\\\t0"},
                             {"last", "строка\xE2\x80\xA8 \xF0\x9F\x98\x80\"\\\t39999"}}));
  EXPECT_EQ(r["bigSame"], true);
  EXPECT_EQ(r["bigAfterReload"], true);
  EXPECT_EQ(r["extensionHidden"], true);
  if (g_without_extension) {
    EXPECT_EQ(r["bigRoute"], "fetch");
    EXPECT_EQ(r["bigFirstFetch"], 40000);
    EXPECT_EQ(r["bigSecondFetch"], "refused") << "an answer is served once";
  } else {
    EXPECT_EQ(r["bigRoute"], "take") << "a large answer must go through the page process's extension";
    EXPECT_FALSE(fx.made_in_shared) << "the extension was made in a folder that others can change";
  }
  EXPECT_EQ(r["deep"], (json{{"ok", false}, {"error", "invalid request: nested deeper than 512 levels"}}));
  EXPECT_EQ(r["order"], (json{"fast", "slow"}));
  EXPECT_EQ(r["event"]["event"], "test:ping");
  EXPECT_EQ(r["event"]["payload"], "run\xE2\x80\xA8id");
  EXPECT_EQ(r["pageKept"], "ostrel://localhost/index.html");
  EXPECT_EQ(r["eventAfterFile"], r["event"])
      << "a load that never replaced the page must keep its subscriptions";
  EXPECT_EQ(r["unlisten"], (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(r["afterReload"], json::array()) << "a reload must drop the old page's listeners";
  ASSERT_EQ(r["channelAtResolve"].size(), 3u) << "channel messages must arrive before the reply";
  EXPECT_EQ(r["channelAtResolve"][2]["data"]["chunkLength"], 3);
  EXPECT_NE(r["fallback"].get<std::string>().find("about page"), std::string::npos);
  EXPECT_EQ(r["fallbackIndex"], true);
  EXPECT_EQ(r["windowOpen"], "null");
  EXPECT_EQ(r["afterNav"], "ostrel://localhost/index.html") << "navigation away must be refused";
  EXPECT_FALSE(outside.connected()) << "nothing outside our scheme may be loaded";

  EXPECT_EQ(fx.window.title, "Ostrel Desktop");
  EXPECT_EQ(fx.window.width, 1440);
  EXPECT_EQ(fx.window.height, 900);
  EXPECT_EQ(fx.window.shrunk_width, 1024) << "minimum width";
  EXPECT_EQ(fx.window.shrunk_height, 700) << "minimum height";
  EXPECT_EQ(fx.window.icon_width, 32);
  EXPECT_EQ(fx.window.icon_height, 32);
  EXPECT_EQ(fx.window.icon_pixel, 0x3b82f6ffu);

  const std::string csv = "\xEF\xBB\xBFМесяц;Сумма\n2026-01;1,5\n";
  EXPECT_EQ(read_file(g_home / "Downloads" / "План-факт поступления ДС.csv"), csv);
  EXPECT_EQ(read_file(g_home / "Downloads" / "План-факт поступления ДС (1).csv"), csv);
}

int main(int argc, char** argv) {
  g_home = use_private_home("shell_window");
  if (g_home.empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--without-page-extension") g_without_extension = true;
  }
  if (g_without_extension) {
    // The only folder offered for the extension's directory is a file.
    std::ofstream((g_home / "not-a-directory").string()) << "";
    ostrel::shell::detail::set_page_extension_parents(std::vector<std::string>{g_home / "not-a-directory"});
  } else {
    g_shared_runtime = g_home / "shared";
    fs::create_directory(g_shared_runtime);
    if (geteuid() == 0 && chown(g_shared_runtime.c_str(), 65534, 65534) != 0) return 1;
    if (chmod(g_shared_runtime.c_str(), 0777) != 0) return 1;
    setenv("XDG_RUNTIME_DIR", g_shared_runtime.c_str(), 1);
  }
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("OSTREL_KEEP_TEST_HOME")) fs::remove_all(g_home, ec);
  std::fflush(nullptr);
  _exit(rc);  // web view threads may still be winding down
}
