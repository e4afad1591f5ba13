// A download the page offers, in a real window under X: the window says where the file landed, or
// why it could not be saved. The test page (download_page/) offers one file while the download
// folder cannot be made (a file stands in its place), then again once it can. Needs a display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "download_page_assets.hpp"
#include "ostrel/shell/shell.hpp"
#include "private_home.hpp"
#include "runtime.hpp"

using namespace ostrel::shell;
namespace fs = std::filesystem;

namespace {

fs::path g_home;

// As markup, "&amp;" would show as "&", and a bare "&" would empty the whole text.
const std::string kName = "План &amp; факт & ДС.csv";
const std::string kCsv = "\xEF\xBB\xBFМесяц;Сумма\n2026-01;1,5\n";

struct Notice {
  bool shown = false;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  std::string text;
  bool page_clear = false;  // the page ends above the bar instead of lying under it
};

void find_named(GtkWidget* widget, gpointer data) {
  auto* found = static_cast<GtkWidget**>(data);
  if (*found) return;
  if (g_strcmp0(gtk_widget_get_name(widget), detail::kDownloadNoticeName) == 0) {
    *found = widget;
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), find_named, data);
  }
}

void find_label(GtkWidget* widget, gpointer data) {
  auto* found = static_cast<GtkWidget**>(data);
  if (!*found && GTK_IS_LABEL(widget)) *found = widget;
}

// What the window's download notice says now; read on the main loop (this runs on a command thread).
Notice read_notice() {
  std::promise<Notice> result;
  std::function<void()> read = [&] {
    Notice n;
    GtkWidget* bar = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) find_named(GTK_WIDGET(l->data), &bar);
    g_list_free(windows);
    if (bar && gtk_widget_is_visible(bar)) {
      GtkWidget* label = nullptr;
      gtk_container_forall(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), find_label, &label);
      n.shown = true;
      n.type = gtk_info_bar_get_message_type(GTK_INFO_BAR(bar));
      n.text = label ? gtk_label_get_text(GTK_LABEL(label)) : "(no text)";
      // The page keeps a margin as tall as the bar, so that nothing of it lies under the bar.
      GtkWidget* page = gtk_bin_get_child(GTK_BIN(gtk_widget_get_parent(bar)));
      n.page_clear = gtk_widget_get_allocated_height(bar) > 1 &&
                     gtk_widget_get_margin_bottom(page) == gtk_widget_get_allocated_height(bar);
    }
    result.set_value(n);
  };
  g_main_context_invoke(
      nullptr, [](gpointer f) -> gboolean {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_REMOVE;
      },
      &read);
  return result.get_future().get();
}

// Waits until the notice says something that `done` accepts; the last notice read either way. The
// bound only keeps a broken build from hanging: two waits and the window's own limit fit in the
// test's time limit, so a failure is named.
Notice wait_for_notice(const std::function<bool(const Notice&)>& done) {
  Notice n;
  for (int i = 0; i < 400; ++i) {
    n = read_notice();
    if (done(n)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return n;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DownloadNotice, SaysWhereTheFileLandedOrWhyItWasNotSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
  const fs::path downloads = g_home / "Downloads";
  std::ofstream(downloads) << "a file where the download folder belongs";

  Notice refused, saved;
  std::string landed;
  std::promise<void> finished;
  std::shared_future<void> finished_future = finished.get_future().share();
  Builder builder;
  builder.setup([finished_future](AppHandle& app) {
    // Closes the window if the page never gets through (longer than the two waits for notices).
    std::thread([app, finished_future] {
      if (finished_future.wait_for(std::chrono::seconds(100)) != std::future_status::ready) app.exit(1);
    }).detach();
  });
  builder.invoke_handler([&](Request& req) -> bool {
    if (req.name() == "after_refused") {
      refused = wait_for_notice([](const Notice& n) { return n.shown && n.page_clear; });
      std::error_code ec;
      fs::remove(downloads, ec);
      fs::create_directory(downloads, ec);
    } else if (req.name() == "after_saved") {
      saved = wait_for_notice([](const Notice& n) { return n.shown && n.page_clear && n.type == GTK_MESSAGE_INFO; });
      landed = read_file(downloads / kName);
      finished.set_value();
      req.app().exit();
    } else {
      return false;
    }
    req.reply().resolve("null");
    return true;
  });
  Context ctx;
  ctx.assets = download_page_assets();
  const auto err = builder.run(std::move(ctx));
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(builder.exit_code(), 0) << "the page never got through both downloads";

  // Names and paths are shown as they are: no markup.
  EXPECT_TRUE(refused.shown) << "nothing in the window said the file was not saved";
  EXPECT_TRUE(refused.page_clear) << "the bar lies over the foot of the page";
  EXPECT_EQ(refused.type, GTK_MESSAGE_ERROR);
  EXPECT_EQ(refused.text, "Не удалось сохранить файл «" + kName + "»: не удалось создать папку «" +
                              downloads.string() + "»: " + g_strerror(ENOTDIR));
  EXPECT_TRUE(saved.shown) << "nothing in the window said where the file landed";
  EXPECT_EQ(saved.type, GTK_MESSAGE_INFO);
  EXPECT_EQ(saved.text, "Файл сохранён: " + (downloads / kName).string());
  EXPECT_EQ(landed, kCsv);
}

int main(int argc, char** argv) {
  g_home = use_private_home("shell_download");
  if (g_home.empty()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_home, ec);
  std::fflush(nullptr);
  _exit(rc);  // web view threads may still be winding down
}
