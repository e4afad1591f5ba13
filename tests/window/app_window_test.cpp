// The application in a real window under X: the real page, the real dispatcher, the demo
// database. A probe script added next to the page's own script drives the scenarios and sends
// what it saw back through a test command. Skips without a display.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "app.hpp"
#include "app_context.hpp"
#include "cannot_run_here.hpp"
#include "demo_db.hpp"
#include "fixture_db.hpp"
#include "own_display.hpp"
#include "ostrel/local_duckdb.hpp"
#include "window_app.hpp"
#include "window_sightings.hpp"

// Last: X's headers define short macro names (None, Bool, Status).
#include <X11/extensions/XTest.h>

using namespace ostrel;
using nlohmann::json;

namespace {

// A loopback port the page tries to leave for; nothing may ever connect to it.
struct Listener {
    int fd = -1;
    // Stays 0 when socket, bind, listen or getsockname fails, which is what the test checks before
    // it goes on.
    int port = 0;
    Listener() {
        // Non-blocking, so that accept in connected() returns -1 at once when nobody has connected
        // instead of hanging the test.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in `a` is still zero here, so the kernel picks a free one and getsockname reads
        // it back. Calling listen before the page starts matters: the kernel then completes
        // connections by itself and keeps them queued until someone accepts them.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
    }
    // Takes one waiting connection off the queue. A connection made at any time while the window
    // ran is still queued after it closed, so one call at the end of the test is enough.
    bool connected() const { return ::accept(fd, nullptr, nullptr) >= 0; }
    ~Listener() { ::close(fd); }
};

// The script gathers its answers in `seen` and sends them in one probe_report before it tries to
// navigate, so they survive even if the page is replaced. The two deep requests are written out as
// text and bypass call(). The exit command comes last because it ends the program; the line after
// it matters only when it was refused.
const char* const kProbe = R"JS(
const ipc = window.__OSTREL_IPC__;
async function call(cmd, args) {
  const reply = await ipc.request(JSON.stringify({ cmd, args: args || {} }));
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
// Waits as long as it takes; the test's watchdog ends a wait that never ends, naming `what`.
const until = async (what, test) => {
  await call('probe_waiting', { what });
  while (!test()) await new Promise(r => setTimeout(r, 50));
};
const text = () => document.body.innerText;
(async () => {
  const seen = {};
  await until('the start-up gate to pass', () => text().includes('Проверить обновления'));
  await until("the header's source badge", () => text().includes('duckdb_local'));
  const total = await call('sales_adv_total', { year: 2026, priceType: 'GROSS', orgs: [], directions: [],
                                                managers: [], brands: [], mediaTypes: [] });
  seen.report_ok = total.ok && typeof total.value.sales_year === 'number' && total.value.months.length === 12;
  if (!seen.report_ok) seen.total = total;
  seen.unknown = await call('x');
  const deep = '['.repeat(100000) + ']'.repeat(100000);  // about 200 KB
  seen.deep_metadata = await ipc.request('{"cmd":"metadata","args":' + deep + '}');
  seen.deep_unknown = await ipc.request('{"cmd":"x","args":' + deep + '}');
  seen.after_deep = (await call('metadata')).ok;
  seen.close = await call('plugin:window|close');
  seen.version = await call('plugin:app|version');
  await call('probe_emit_from_thread');
  await until('the data-updated notice', () => text().includes('Данные обновлены на сервере (run_id run-42)'));
  await call('probe_report', seen);
  // Once the shell has been asked about the navigation, the page has stayed or been replaced.
  const outside = 'http://127.0.0.1:' + PORT + '/';
  location.href = outside;
  await call('probe_seen', { what: 'asked ' + outside });
  await call('probe_done', { href: location.href });
  const exit = await call('plugin:process|exit', { code: 7 });
  if (!exit.ok) await call('probe_exit_refused', exit);
})().catch((e) => call('probe_failed', { error: String(e && e.stack ? e.stack : e) }));
)JS";

}  // namespace

// The page's script drives this test: each probe_ command it sends is handled by the lambda given
// to assemble_app, while builder.run holds the test's own thread until the window closes. Results
// travel out through the two promises and are checked after the run.
TEST(AppWindow, RealPageOnTheDemoDatabase) {
    // The macro contains a return statement, so it has to stand in the test's body, not in a
    // helper.
    if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display";
    // Declared before the builder and so destroyed after it, which keeps the directory object
    // alive as long as the application that reads the database in it.
    ostrel::testing::TempDir dir;
    const std::string db = dir.file("demo.duckdb");
    demo::write_demo_database(db, 3000, 7);
    Listener outside;
    ASSERT_GT(outside.port, 0);

    // The real page plus a probe script that runs after the page's own.
    std::string probe = kProbe;
    probe.replace(probe.find("PORT"), 4, std::to_string(outside.port));
    const ostrel::testing::PageWithScript page("probe", probe);
    shell::Context ctx = page.context();

    // A promise takes one value and throws on a second, hence the flags `reported` and `finished`.
    // A repeated probe_report or probe_done matches no branch of the handler and is returned as
    // not handled.
    std::promise<json> report;
    std::promise<json> done;
    // Shared, because both the watchdog and the checks after the run read it, and get_future may
    // be called once.
    std::shared_future<json> done_future = done.get_future().share();
    bool reported = false, finished = false;
    // The test normally takes 3 to 25 s; the limit only ends a hang and names what the probe was
    // waiting for then.
    constexpr auto kLimit = std::chrono::seconds(90);
    // One fixed point in time for the whole run: the watchdog and the wait for the navigation both
    // end at it, however many waits came before.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    WindowSightings sightings;
    // Guards waiting_for, which the command handler writes and the watchdog's thread reads.
    std::mutex m;
    std::string waiting_for = "the page to start";
    shell::Builder builder;
    // The handler returns true for a probe command it has answered. For other names it returns
    // false, so that metadata, the unknown x and the plugin commands get the application's own
    // answers.
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            if (req.name() == "probe_emit_from_thread") {
                shell::AppHandle app = req.app();
                // Emits from a thread that is neither the main loop's nor the handler's, which is
                // the case under test. The join puts the emit before the reply. The payload is
                // JSON text, hence the inner quotes around run-42.
                std::thread([app] { app.emit("ostrel:data-updated", "\"run-42\""); }).join();
            } else if (req.name() == "probe_report" && !reported) {
                reported = true;
                report.set_value(req.args());
            } else if (req.name() == "probe_waiting") {
                std::lock_guard lock(m);
                waiting_for = req.args()["what"].get<std::string>();
            } else if (req.name() == "probe_seen") {
                const std::string what = req.args()["what"].get<std::string>();
                {
                    // The lock ends with this block, before the wait below; held through that
                    // wait, it would keep the watchdog from reading waiting_for.
                    std::lock_guard lock(m);
                    waiting_for = "the shell to see: " + what;
                }
                sightings.wait(what, deadline);  // when it never comes, the watchdog ends the test
            } else if (req.name() == "probe_failed") {
                ADD_FAILURE() << "the probe failed: " << req.args()["error"].get<std::string>();
                req.app().exit();
            } else if (req.name() == "probe_done" && !finished) {
                finished = true;
                done.set_value(req.args());
            } else if (req.name() == "probe_exit_refused") {
                ADD_FAILURE() << "plugin:process|exit: " << req.args().dump();
                req.app().exit();
            } else {
                return false;
            }
            // One reply for each branch above. The script awaits it, so its next step starts after
            // the branch has finished its work.
            req.reply().resolve("null");
            return true;
        });
    // Closes the window if the probe never finishes, saying what it was waiting for.
    struct Watchdog : shell::Plugin {
        // Set, like `body`, before the builder runs, because setup uses both.
        WindowSightings* sightings = nullptr;
        std::function<void(shell::AppHandle)> body;
        std::thread thread;
        std::string name() const override { return "watchdog"; }
        bool handle(std::string_view, shell::Request&) override { return false; }
        void setup(shell::AppHandle& app) override {
            sightings->watch();
            // std::thread copies `body` and `app`, so the new thread does not depend on the
            // reference that setup was given.
            thread = std::thread(body, app);
        }
    };
    // The test keeps its own pointer to the plugin so that it can join the thread after the run.
    auto watchdog = std::make_shared<Watchdog>();
    watchdog->sightings = &sightings;
    std::string gave_up;
    watchdog->body = [&](shell::AppHandle app) {
        // Ready means that probe_done came in time; gave_up then stays empty, and that is what the
        // test expects.
        if (done_future.wait_until(deadline) == std::future_status::ready) return;
        std::lock_guard lock(m);
        gave_up = waiting_for;
        app.exit();
    };
    builder.plugin(watchdog);
    const auto err = builder.run(std::move(ctx));
    // The thread ends when `done` is set or at the deadline. It must be joined before gave_up is
    // read, since it writes it.
    if (watchdog->thread.joinable()) watchdog->thread.join();
    ASSERT_FALSE(err.has_value()) << *err;
    EXPECT_EQ(gave_up, "") << "the probe was still waiting for this after " << kLimit.count() << " s";
    EXPECT_EQ(builder.exit_code(), 7) << "the page's exit command must end the program with its code";

    auto r = report.get_future();
    // Checked without waiting, because get() on a promise that was never set would block for good.
    ASSERT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the probe never reported";
    const json seen = r.get();
    EXPECT_TRUE(seen["report_ok"].get<bool>()) << seen.dump();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(seen["unknown"], (json{{"ok", false}, {"error", "Command x not found"}}));
    // The probe nests 100000 levels, far over the 512. A known and an unknown command must get the
    // same answer, so depth is judged before the command's name; the plain request that follows
    // must still work.
    const json too_deep = {{"ok", false}, {"error", "invalid request: nested deeper than 512 levels"}};
    EXPECT_EQ(seen["deep_metadata"], too_deep);
    EXPECT_EQ(seen["deep_unknown"], too_deep);
    EXPECT_EQ(seen["after_deep"], true);
    EXPECT_EQ(seen["close"], (json{{"ok", false}, {"error", "Command plugin:window|close not allowed by ACL"}}));
    EXPECT_EQ(seen["version"], (json{{"ok", true}, {"value", "0.2.11"}}));

    auto d = done_future;
    ASSERT_EQ(d.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the page left after navigating";
    // The href is still the probe page's own, so the attempt to leave was refused and the script
    // lived on to report it.
    EXPECT_EQ(d.get()["href"], "ostrel://localhost/probe.html");
    // Asked after the window has closed, so it covers the whole run.
    EXPECT_FALSE(outside.connected());
}

namespace {

// Clicks where the page says, with real pointer events through the X server, and waits for what
// the window shows: the page cannot tell that its clicks never arrive.
const char* const kClickProbe = R"JS(
const ipc = window.__OSTREL_IPC__;
async function call(cmd, args) {
  const reply = await ipc.request(JSON.stringify({ cmd, args: args || {} }));
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
const until = async (what, test) => {
  await call('probe_waiting', { what });
  while (!test()) await new Promise(r => setTimeout(r, 50));
};
const frame = () => new Promise(r => requestAnimationFrame(() => r()));
const text = () => document.body.innerText;
const tab = (key) => document.querySelector('button[data-tab="' + key + '"]');
const exportButton = () => [...document.querySelectorAll('button')].find(b => b.textContent.includes('Экспортировать в Excel'));
async function click(what, el) {
  el.scrollIntoView({ block: 'center' });
  await frame();
  await frame();
  const r = el.getBoundingClientRect();
  await call('probe_click', { what, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
}
(async () => {
  await until('the start-up gate to pass', () => text().includes('Проверить обновления'));
  await click('Payments in the sidebar', tab('payments'));
  await until('the export button', () => exportButton());
  await click('the export button', exportButton());
  await call('probe_notice', { what: 'the bar saying the file was saved', starts: 'Файл сохранён: ' });
  await click('Sales Mega in the sidebar', tab('sales_mega'));
  await until('Sales Mega to open on a click while the bar is shown', () => text().includes('Продажи RADO'));
  await click('Payments in the sidebar', tab('payments'));
  await until('the export button again', () => exportButton());
  await click('the export button again', exportButton());
  await call('probe_file', { what: 'the second file', name: 'План-факт поступления ДС (1).csv' });
  await call('probe_done');
})().catch((e) => call('probe_failed', { error: String(e && e.stack ? e.stack : e) }));
)JS";

// Depth first, a widget before its children, and the first match wins. The list from GTK belongs
// to the caller but the widgets in it do not, so the list alone is freed. Must run on the main
// loop's thread, like other GTK calls; command threads get there through on_main.
GtkWidget* find_widget(GtkWidget* w, const std::function<bool(GtkWidget*)>& is) {
    if (is(w)) return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l && !found; l = l->next) found = find_widget(GTK_WIDGET(l->data), is);
        g_list_free(children);
    }
    return found;
}

// Tries one top-level window after another and stops at the first match; null when no window holds
// one. The same ownership rule applies: free the list, not the windows.
GtkWidget* find_in_windows(const std::function<bool(GtkWidget*)>& is) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l && !found; l = l->next) found = find_widget(GTK_WIDGET(l->data), is);
    g_list_free(windows);
    return found;
}

// Runs `f` on the main loop and returns what it returned; called from a command thread.
template <typename F>
auto on_main(F f) -> decltype(f()) {
    // `result` and `run` live on this stack and the main loop gets a bare pointer to `run`; the
    // wait at the end keeps them alive until it has been called. The main loop must be running, or
    // that wait does not end. `f` must return a value, since set_value is given its result.
    std::promise<decltype(f())> result;
    std::function<void()> run = [&] { result.set_value(f()); };
    // The null context is the default one, which GTK's main loop serves. The callback is a plain C
    // function pointer, so `run` goes in as its data, and G_SOURCE_REMOVE makes it run once.
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        &run);
    return result.get_future().get();
}

// The download bar's text while it is shown, else empty.
std::string notice_text() {
    // The text is copied into a std::string while still on the main loop, because the label owns
    // the characters and may change them later.
    return on_main([] {
        GtkWidget* bar = find_in_windows(
            [](GtkWidget* w) { return g_strcmp0(gtk_widget_get_name(w), "ostrel-download-notice") == 0; });
        if (!bar || !gtk_widget_is_visible(bar)) return std::string();
        GtkWidget* label = find_widget(bar, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
        return std::string(label ? gtk_label_get_text(GTK_LABEL(label)) : "");
    });
}

// A left click at the point (x, y) of the widget that `find` finds (at its centre when x < 0), as
// the X server delivers a user's.
bool click_at(const std::function<GtkWidget*()>& find, int x, int y) {
    // Everything the calling thread needs from GTK, gathered in one visit to the main loop; the X
    // calls that follow touch no widget.
    struct Point {
        int x, y;
        std::string display;  // the window's own
    };
    const auto root = on_main([&]() -> std::optional<Point> {
        GtkWidget* widget = find();
        if (!widget || !gtk_widget_is_visible(widget)) return std::nullopt;
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        int px = x, py = y, tx = 0, ty = 0, ox = 0, oy = 0;
        // Only x is tested, so a negative x makes y meaningless. A widget of 120 by 30 is then
        // clicked at (60, 15).
        if (px < 0) {
            px = gtk_widget_get_allocated_width(widget) / 2;
            py = gtk_widget_get_allocated_height(widget) / 2;
        }
        // Two steps to screen coordinates: from the widget to its top-level window, then from that
        // window to the root. A point that is (40, 20) in the window, with the window's origin at
        // (100, 50), is clicked at (140, 70).
        if (!gtk_widget_translate_coordinates(widget, top, px, py, &tx, &ty)) return std::nullopt;
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        return Point{ox + tx, oy + ty, gdk_display_get_name(gtk_widget_get_display(top))};
    });
    if (!root) return false;
    // A connection of its own, so that this thread does not share GDK's with the main loop. It
    // uses the display of the window itself rather than whatever DISPLAY says now.
    Display* dpy = XOpenDisplay(root->display.c_str());
    if (!dpy) return false;
    // Screen -1 is the one the pointer is on. The last argument of these calls is a delay in
    // milliseconds; CurrentTime is 0, so move, press and release follow each other at once.
    XTestFakeMotionEvent(dpy, -1, root->x, root->y, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, /*is_press=*/1, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, /*is_press=*/0, CurrentTime);
    // Sends the buffered requests and waits until the server has processed them, before the
    // connection is closed.
    XSync(dpy, /*discard=*/0);
    XCloseDisplay(dpy);
    // True means that the server took the click, not that the window reacted; callers check the
    // effect themselves.
    return true;
}

// Points DISPLAY at an X server of this process's own: real clicks land where the X server finds a
// window, and on a display shared with other tests' windows they could land on one of those. The
// server is started once and ends with this process; false when it did not start.
bool use_own_display() {
    // Created by the first call and reused by later ones, so the tests that call this in one
    // process share a server. A failed start is remembered too: the name stays empty and each
    // later call returns false.
    static auto* own = new ostrel::testing::OwnDisplay;
    if (own->name.empty()) return false;
    ::setenv("DISPLAY", own->name.c_str(), 1);
    return true;
}

// The page sends getBoundingClientRect values, which count from the viewport's corner, and they
// are used unchanged as coordinates inside the web view widget.
bool click_in_page(int x, int y) {
    return click_at([] { return find_in_windows([](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w); }); }, x, y);
}

}  // namespace

// The page's script leads and waits for each reply; the handler clicks through the X server and
// watches the bar and the download directory. Opening Sales Mega while the bar is shown proves
// that clicks still reach the page, and the second export proves it again.
TEST(AppWindow, PageTakesClicksWhileTheDownloadBarIsShown) {
    if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display";
    // GTK reads DISPLAY when it opens its display, so this has to come before the builder runs.
    ASSERT_TRUE(use_own_display()) << "Xvfb did not start within 30 s";
    namespace fs = std::filesystem;
    ostrel::testing::TempDir dir;
    const std::string db = dir.file("demo.duckdb");
    demo::write_demo_database(db, 3000, 7);
    const fs::path downloads = shell::download_dir();
    const fs::path first = downloads / "План-факт поступления ДС.csv";
    const fs::path second = downloads / "План-факт поступления ДС (1).csv";
    std::error_code ec;
    // A file left by an earlier run would satisfy the wait for the second file and the checks at
    // the end without any export. With the error_code argument, a failure here does not throw.
    fs::remove(first, ec);
    fs::remove(second, ec);

    const std::string probe = kClickProbe;
    const ostrel::testing::PageWithScript page("probe", probe);
    shell::Context ctx = page.context();

    // Each wait below ends at this deadline at the latest and then names what it waited for.
    constexpr auto kLimit = std::chrono::seconds(90);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Guards waiting_for, failures and ended, which command threads, the watchdog and the test's
    // thread share.
    std::mutex m;
    std::string waiting_for = "the page to start";
    std::vector<std::string> failures;
    std::promise<void> over;  // set once, when the probe is done or the window has closed
    std::shared_future<void> over_future = over.get_future().share();
    bool finished = false, ended = false;
    // Called by probe_done and again after the run; `ended` keeps the second call from setting the
    // promise twice, which would throw.
    auto end = [&] {
        std::lock_guard lock(m);
        if (!ended) over.set_value();
        ended = true;
    };
    // Takes the lock itself, so it must not be called with `m` held. It asks the application to
    // exit but does not answer the request; the handler still does that at its end.
    auto fail = [&](shell::Request& req, std::string what) {
        std::lock_guard lock(m);
        failures.push_back(std::move(what));
        req.app().exit();
    };
    // Blocks the command thread, and with it the script's await, until the test holds. The lock is
    // let go before polling, because a test may have to wait for the main loop.
    auto wait_for = [&](const std::string& what, const std::function<bool()>& test) {
        {
            std::lock_guard lock(m);
            waiting_for = what;
        }
        // Ends before the watchdog closes the window, so that a failure can still say what the bar says.
        while (!test()) {
            // With a limit of 90 s this gives up after about 80 s, counted from the start of the
            // test and not of this wait. The condition is tried before the clock, so one that
            // already holds passes even late.
            if (std::chrono::steady_clock::now() > deadline - std::chrono::seconds(10)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    shell::Builder builder;
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            // A const json must have the key that [] asks for, so the script has to send each
            // field read below.
            const json args = req.args();
            if (req.name() == "probe_waiting") {
                std::lock_guard lock(m);
                waiting_for = args["what"].get<std::string>();
            } else if (req.name() == "probe_click") {
                if (!click_in_page(args["x"].get<int>(), args["y"].get<int>())) {
                    fail(req, "could not click " + args["what"].get<std::string>());
                }
            } else if (req.name() == "probe_notice") {
                const std::string starts = args["starts"].get<std::string>();
                // Compares the beginning alone, since the text after it depends on where the file
                // was saved.
                if (!wait_for(args["what"].get<std::string>(), [&] { return notice_text().starts_with(starts); })) {
                    fail(req, "no " + args["what"].get<std::string>() + "; the bar says: " + notice_text());
                }
            } else if (req.name() == "probe_file") {
                const fs::path file = downloads / args["name"].get<std::string>();
                // The name the script sends is that of `second`. It carries (1) because the first
                // export's file is still there, so waiting for it also shows that the first was
                // not overwritten.
                if (!wait_for(args["what"].get<std::string>(), [&] { return fs::exists(file); })) {
                    fail(req, "no " + args["what"].get<std::string>() + " at " + file.string() +
                                  "; the bar says: " + notice_text());
                }
            } else if (req.name() == "probe_failed") {
                fail(req, "the probe failed: " + args["error"].get<std::string>());
            } else if (req.name() == "probe_done") {
                finished = true;
                // Wakes the watchdog before the application is asked to exit, so that it does not
                // report a wait.
                end();
                req.app().exit();
            } else {
                return false;
            }
            req.reply().resolve("null");
            return true;
        });
    // Closes the window if the probe never finishes, saying what it was waiting for.
    std::thread watchdog;
    builder.plugin(std::make_shared<ostrel::testing::OnStart>([&](shell::AppHandle& app) {
        // `app` is captured by value because the reference belongs to the start callback, which
        // returns while this thread goes on waiting.
        watchdog = std::thread([&, app] {
            if (over_future.wait_until(deadline) == std::future_status::ready) return;
            std::lock_guard lock(m);
            failures.push_back("the probe was still waiting for " + waiting_for + " after " +
                               std::to_string(kLimit.count()) + " s");
            app.exit();
        });
    }));
    const auto err = builder.run(std::move(ctx));
    // Covers a window that closed without probe_done, for instance after fail(): the watchdog is
    // woken here and the join does not last until the deadline.
    end();
    if (watchdog.joinable()) watchdog.join();
    ASSERT_FALSE(err.has_value()) << *err;
    std::lock_guard lock(m);
    // Failures are gathered on command threads and the watchdog's, and reported here on the test's
    // own thread.
    for (const auto& f : failures) ADD_FAILURE() << f;
    // Catches a window that closed early with no failure recorded.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
}

namespace {

// The open page before and after its process is killed, and after the user's own reload.
const char* const kRestoreProbe = R"JS(
const ipc = window.__OSTREL_IPC__;
async function call(cmd, args) {
  const reply = await ipc.request(JSON.stringify({ cmd, args: args || {} }));
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
const until = async (what, test) => {
  await call('probe_waiting', { what });
  while (!test()) await new Promise(r => setTimeout(r, 50));
};
const text = () => document.body.innerText;
const open = () => ({
  tab: document.querySelector('button[aria-current="page"]')?.dataset.tab,
  sub: document.querySelector('.tab-active')?.textContent,
});
(async () => {
  const phase = (await call('probe_phase')).value;
  await until('the start-up gate to pass (' + phase + ')', () => text().includes('Проверить обновления'));
  if (phase === 'first') {
    document.querySelector('button[data-tab="sk123"]').click();
    await until('the SK1/2/3 sub-tabs', () => [...document.querySelectorAll('.tab-btn')].some(b => b.textContent === 'СК3'));
    [...document.querySelectorAll('.tab-btn')].find(b => b.textContent === 'СК3').click();
    document.querySelector('button[data-tab="payments"]').click();
    await until('Payments on СК3', () => open().tab === 'payments' && open().sub === 'СК3');
    await call('probe_kill');
  } else if (phase === 'after_kill') {
    await call('probe_open', { phase, ...open() });
    location.reload();
  } else {
    await call('probe_open', { phase, ...open() });
    await call('probe_done');
  }
})().catch((e) => call('probe_failed', { error: String(e && e.stack ? e.stack : e) }));
)JS";

// The page processes this process started (directly or through a sandbox launcher).
std::vector<pid_t> web_processes() {
    namespace fs = std::filesystem;
    // The stat line reads "pid (name) state ppid ...", and the name may itself hold spaces and
    // brackets, so the last closing bracket is the one to trust. From "812 (a) b) S 400" the rest
    // starts at "S 400" and the parent is 400. A process that has gone meanwhile reads as empty
    // and gives 0, which ends the walk below.
    auto parent_of = [](pid_t pid) -> pid_t {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        return ppid;
    };
    std::vector<pid_t> found;
    std::error_code ec;
    // With the error_code, a /proc that cannot be opened gives an empty loop rather than an
    // exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Keeps the entries whose names are all digits, which are the processes, and passes over
        // names such as self or meminfo.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string what;
        std::getline(comm, what);
        // The kernel keeps 15 characters of a process name, so the 16 of WebKitWebProcess arrive
        // without the last one.
        if (what != "WebKitWebProces" && what != "WebKitWebProcess") continue;
        const pid_t pid = std::stoi(name);
        // Climbs from parent to parent until this process is met or the chain ends at 1 or 0. With
        // page 900 under launcher 880 under this process 800, 900 is found at the second step.
        // Page processes of other programs do not lead here and are left alone.
        for (pid_t p = parent_of(pid); p > 1; p = parent_of(p)) {
            if (p == ::getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace

// The script starts from the top on each load and remembers nothing, so the test keeps the phase
// for it: "first" opens a tab and asks for the kill, "after_kill" reports what came back and
// reloads, "after_reload" reports again and ends.
TEST(AppWindow, PageOpensWhereItWasAfterItsProcessDies) {
    if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display";
    ostrel::testing::TempDir dir;
    const std::string db = dir.file("demo.duckdb");
    demo::write_demo_database(db, 3000, 7);

    const std::string probe = kRestoreProbe;
    const ostrel::testing::PageWithScript page("probe", probe);
    shell::Context ctx = page.context();

    constexpr auto kLimit = std::chrono::seconds(90);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Guards everything the handler shares with the watchdog and with the checks after the run,
    // `phase` and `seen` included.
    std::mutex m;
    std::string waiting_for = "the page to start", phase = "first";
    std::vector<std::string> failures;
    std::map<std::string, json> seen;
    std::promise<void> over;
    std::shared_future<void> over_future = over.get_future().share();
    bool ended = false;
    auto end = [&] {
        std::lock_guard lock(m);
        if (!ended) over.set_value();
        ended = true;
    };
    shell::Builder builder;
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            const json args = req.args();
            // Held for the whole handler, so the branches must not call anything that takes `m`
            // again, such as end().
            std::lock_guard lock(m);
            if (req.name() == "probe_waiting") {
                waiting_for = args["what"].get<std::string>();
            } else if (req.name() == "probe_phase") {
                // Answers with the phase as a JSON string, quotes included, and returns here
                // because a request is answered once; the common reply below must not follow.
                req.reply().resolve(json(phase).dump());
                // Moves on as soon as the phase is handed out, since the script's reload comes
                // next and must find the new one.
                if (phase == "after_kill") phase = "after_reload";
                return true;
            } else if (req.name() == "probe_kill") {
                const auto pids = web_processes();
                if (pids.empty()) failures.push_back("no page process found to kill");
                // The reloaded page may ask for its phase at once, but it has to wait for the lock
                // and so sees "after_kill", set just below.
                for (pid_t pid : pids) ::kill(pid, SIGKILL);
                phase = "after_kill";
                waiting_for = "the page to come back after its process was killed";
            } else if (req.name() == "probe_open") {
                seen[args["phase"].get<std::string>()] = args;
            } else if (req.name() == "probe_failed") {
                failures.push_back("the probe failed: " + args["error"].get<std::string>());
                req.app().exit();
            } else if (req.name() == "probe_done") {
                // Does what end() does, written out because the lock is already held and a
                // std::mutex cannot be locked twice by one thread.
                if (!ended) over.set_value();
                ended = true;
                req.app().exit();
            } else {
                return false;
            }
            req.reply().resolve("null");
            return true;
        });
    std::thread watchdog;
    builder.plugin(std::make_shared<ostrel::testing::OnStart>([&](shell::AppHandle& app) {
        watchdog = std::thread([&, app] {
            if (over_future.wait_until(deadline) == std::future_status::ready) return;
            std::lock_guard lock(m);
            failures.push_back("the probe was still waiting for " + waiting_for + " after " +
                               std::to_string(kLimit.count()) + " s");
            app.exit();
        });
    }));
    const auto err = builder.run(std::move(ctx));
    // Runs after the window has closed, when the handler no longer holds the lock, and releases a
    // watchdog that is still waiting.
    end();
    if (watchdog.joinable()) watchdog.join();
    ASSERT_FALSE(err.has_value()) << *err;
    std::lock_guard lock(m);
    for (const auto& f : failures) ADD_FAILURE() << f;
    // Back where the user was; the user's own reload starts afresh, on the first page.
    EXPECT_EQ(seen["after_kill"].value("tab", ""), "payments") << seen["after_kill"].dump();
    EXPECT_EQ(seen["after_kill"].value("sub", ""), "СК3") << seen["after_kill"].dump();
    EXPECT_EQ(seen["after_reload"].value("tab", ""), "sales_adv") << seen["after_reload"].dump();
    EXPECT_EQ(seen["after_reload"].value("sub", ""), "Total") << seen["after_reload"].dump();
}

namespace {

// Says each time the page is up: at the start, after a lost process and after the bar's action.
const char* const kUpProbe = R"JS(
const ipc = window.__OSTREL_IPC__;
(async () => {
  while (!document.body.innerText.includes('Проверить обновления')) await new Promise(r => setTimeout(r, 50));
  await ipc.request(JSON.stringify({ cmd: 'probe_up', args: {} }));
})();
)JS";

// The bar at the window's foot as the user sees it.
struct FootBar {
    // When this is false the other fields keep their defaults, because read_foot_bar returns
    // before it reads them.
    bool shown = false;
    std::string text;
    // The tests below take a non-empty action as the sign that the window has given up reloading.
    std::string action;     // the label of its shown button with a label, if any
    bool closable = false;  // a close button is shown
    bool under_page = false;  // in its own row under the web view
};

// Finds the bar by the same widget name as notice_text, and finds it hidden too; callers check
// visibility. Call it on the main loop.
GtkWidget* foot_bar() {
    return find_in_windows([](GtkWidget* w) { return g_strcmp0(gtk_widget_get_name(w), "ostrel-download-notice") == 0; });
}

// Passes over buttons without a label or with an empty one, so what it finds is the button that
// offers something. It serves both read_foot_bar and click_at, which each call it on the main
// loop.
GtkWidget* foot_bar_action() {
    GtkWidget* bar = foot_bar();
    if (!bar) return nullptr;
    return find_widget(bar, [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_widget_is_visible(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
               *gtk_button_get_label(GTK_BUTTON(w));
    });
}

FootBar read_foot_bar() {
    return on_main([] {
        FootBar f;
        GtkWidget* bar = foot_bar();
        if (!bar || !gtk_widget_is_visible(bar)) return f;
        f.shown = true;
        // A button's caption is a label as well; asking for a selectable one picks the bar's
        // message instead.
        GtkWidget* label = find_widget(bar, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_label_get_selectable(GTK_LABEL(w)); });
        f.text = label ? gtk_label_get_text(GTK_LABEL(label)) : "";
        if (GtkWidget* action = foot_bar_action()) f.action = gtk_button_get_label(GTK_BUTTON(action));
        f.closable = gtk_info_bar_get_show_close_button(GTK_INFO_BAR(bar));
        GtkWidget* view = find_in_windows([](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w); });
        GtkAllocation b{}, p{};
        gtk_widget_get_allocation(bar, &b);
        if (view) gtk_widget_get_allocation(view, &p);
        // A widget that has not been laid out yet has a height of 1, so such sizes do not count. A
        // page at 0 with height 700 and a bar at 700 pass, since 700 <= 700; a bar laid over the
        // page at 660 does not.
        f.under_page = view && b.height > 1 && p.height > 1 && p.y + p.height <= b.y;
        return f;
    });
}

}  // namespace

// A page whose process keeps dying is loaded again three times a minute; after that the window
// says so at its foot and offers to load it again, and that starts the count afresh.
TEST(AppWindow, PageThatKeepsDyingIsNeverSilentlyDead) {
    if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display";
    ASSERT_TRUE(use_own_display()) << "Xvfb did not start within 30 s";
    ostrel::testing::TempDir dir;
    const std::string db = dir.file("demo.duckdb");
    demo::write_demo_database(db, 3000, 7);
    const ostrel::testing::PageWithScript page("probe", kUpProbe);
    shell::Context ctx = page.context();

    // Each wait ends at this deadline at the latest and names what it waited for.
    constexpr auto kLimit = std::chrono::seconds(120);
    // 110 s after the start. No watchdog is needed here: the driver's waits all end at this point,
    // and then it closes the window itself.
    const auto deadline = std::chrono::steady_clock::now() + kLimit - std::chrono::seconds(10);
    std::mutex m;
    std::condition_variable changed;
    // Counts page loads over the whole test and is never reset, so the waits below name a total,
    // not a difference.
    int ups = 0;
    std::vector<std::string> failures;
    // Returns nothing, so that `return fail(...)` both records the reason and leaves the driver's
    // steps.
    auto fail = [&](std::string what) {
        std::lock_guard lock(m);
        failures.push_back(std::move(what));
    };
    // Waits until the page is up `n` times, or the bar shows an action when `or_bar`.
    auto wait_up = [&](int n, bool or_bar) {
        std::unique_lock lock(m);
        while (ups < n) {
            if (or_bar) {
                // Reading the bar waits for the main loop. The lock is released meanwhile so that
                // the handler can count a load.
                lock.unlock();
                const bool bar = !read_foot_bar().action.empty();
                lock.lock();
                if (bar) return false;
            }
            // False can thus mean the bar or the deadline; a caller that needs to know which looks
            // at the bar again.
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A page load wakes this at once through `changed`, but nothing signals the bar's
            // appearance, hence the 50 ms limit.
            changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    };
    auto kill_page = [&] {
        const auto pids = web_processes();
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        return !pids.empty();
    };
    // Snapshots taken by the driver's thread and read by the test after it has joined that thread.
    FootBar notice, after_action, after_fresh_kill;
    int kills_to_notice = 0;
    std::chrono::steady_clock::duration kill_span{};
    shell::Builder builder;
    assemble_app(
        builder, std::make_shared<const LocalDuckDB>(db), std::nullopt, [](EmitFn, std::string) {},
        [&](shell::Request& req) -> bool {
            if (req.name() != "probe_up") return false;
            {
                std::lock_guard lock(m);
                ++ups;
            }
            changed.notify_all();
            req.reply().resolve("null");
            return true;
        });
    std::thread driver;
    builder.plugin(std::make_shared<ostrel::testing::OnStart>([&](shell::AppHandle& app) {
        // On its own thread, because its steps wait for the main loop, which therefore has to stay
        // free.
        driver = std::thread([&, app] {
            // A lambda, so that each early return still reaches the app.exit() after it; without
            // that the window would stay open and the run would not end.
            auto drive = [&] {
                if (!wait_up(1, false)) return fail("the page never came up");
                // Killed as soon as it is back, until the window gives up reloading. Were the four
                // kills spread over more than a minute, the count would start again: kill on.
                const auto first_kill = std::chrono::steady_clock::now();
                // After kill n the page should be up n + 1 times, counting the first load. If
                // three kills are reloaded, `ups` stands at 4; the fourth brings the bar instead,
                // wait_up(5, true) returns false, and kills_to_notice becomes 4, which ends the
                // loop.
                for (int kill = 1; kills_to_notice == 0; ++kill) {
                    if (kill > 12) return fail("twelve kills and the window never said the page was gone");
                    if (!kill_page()) return fail("no page process to kill (kill " + std::to_string(kill) + ")");
                    if (wait_up(kill + 1, true)) continue;
                    // No action on the bar means that the wait above ended at the deadline.
                    if (read_foot_bar().action.empty()) {
                        return fail("after kill " + std::to_string(kill) + " neither the page came back nor did the "
                                    "window say at its foot that it is gone");
                    }
                    kills_to_notice = kill;
                    kill_span = std::chrono::steady_clock::now() - first_kill;
                }
                notice = read_foot_bar();
                int up_now;
                {
                    // Read before the click, so that the load the button causes is sure to be
                    // counted on top of it.
                    std::lock_guard lock(m);
                    up_now = ups;
                }
                if (!click_at(foot_bar_action, -1, -1)) return fail("could not click the bar's button");
                if (!wait_up(up_now + 1, false)) return fail("the bar's button did not bring the page back");
                after_action = read_foot_bar();
                if (!kill_page()) return fail("no page process to kill after the bar's action");
                // One kill after the action has to lead to another load and not to the bar, which
                // shows that the count began afresh.
                if (!wait_up(up_now + 2, true)) {
                    return fail("after the bar's action one more kill was not reloaded; the bar says: " + read_foot_bar().text);
                }
                after_fresh_kill = read_foot_bar();
            };
            drive();
            app.exit();
        });
    }));
    const auto err = builder.run(std::move(ctx));
    // The driver writes the snapshots and counters checked below, so it has to be finished first.
    if (driver.joinable()) driver.join();
    ASSERT_FALSE(err.has_value()) << *err;
    std::lock_guard lock(m);
    for (const auto& f : failures) ADD_FAILURE() << f;
    // Within 30 s all kills fall into one minute, so three reloads and then the notice are certain
    // to be due at the fourth kill. On a slower machine the count may have started again, and the
    // number is not checked.
    if (kill_span < std::chrono::seconds(30)) {
        EXPECT_EQ(kills_to_notice, 4) << "the kills took under 30 s";
    }
    EXPECT_EQ(notice.text, "Страница перестала работать: её процесс несколько раз подряд завершился с ошибкой.");
    EXPECT_EQ(notice.action, "Загрузить страницу снова");
    EXPECT_FALSE(notice.closable) << "closing the bar would leave the window silently dead";
    EXPECT_TRUE(notice.under_page) << "the bar is not in the window's foot row";
    EXPECT_FALSE(after_action.shown) << "the bar stayed after its action: " << after_action.text;
    EXPECT_FALSE(after_fresh_kill.shown) << after_fresh_kill.text;
}
