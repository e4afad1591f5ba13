// A download the page offers, in a real window under X: the window says where the file landed, or
// why it could not be saved. The test page (download_page/) offers one file while the download
// folder cannot be made (a file stands in its place), then again once it can. Needs a display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "cannot_run_here.hpp"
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

void find_view(GtkWidget* widget, gpointer data) {
  auto* found = static_cast<GtkWidget**>(data);
  if (!*found && WEBKIT_IS_WEB_VIEW(widget)) *found = widget;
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
      // The bar has its own row under the web view: nothing of the page lies under it.
      GtkWidget* page = nullptr;
      gtk_container_forall(GTK_CONTAINER(gtk_widget_get_parent(bar)), find_view, &page);
      GtkAllocation b{}, p{};
      gtk_widget_get_allocation(bar, &b);
      if (page) gtk_widget_get_allocation(page, &p);
      n.page_clear = page && b.height > 1 && p.height > 1 && p.y + p.height <= b.y;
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
  if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display (run under xvfb-run -a)";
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
  EXPECT_EQ(refused.text, "Не удалось сохранить файл «" + kName + "»: «" + downloads.string() +
                              "» — это файл, а не папка");
  EXPECT_TRUE(saved.shown) << "nothing in the window said where the file landed";
  EXPECT_EQ(saved.type, GTK_MESSAGE_INFO);
  EXPECT_EQ(saved.text, "Файл сохранён: " + (downloads / kName).string());
  EXPECT_EQ(landed, kCsv);
}

// What the bar says when a folder will not take the file, from the failures the system really
// gives where a test can cause them, and from the errno where it cannot (a full disk).
TEST(DownloadNotice, SaysInRussianWhyAFolderTakesNoFile) {
  const fs::path root = g_home / "reasons";
  fs::create_directories(root / "free");
  std::ofstream(root / "file") << "not a folder";
  EXPECT_EQ(detail::cannot_write_in((root / "free").string()), 0);
  EXPECT_TRUE(fs::is_empty(root / "free")) << "the write check left its file behind";

  struct Case {
    fs::path dir;
    std::string says;
  } folders[] = {
      {root / "file", "«" + (root / "file").string() + "» — это файл, а не папка"},
      {root / "file" / "inner", "«" + (root / "file").string() + "» — это файл, а не папка"},
  };
  for (const auto& c : folders) {
    const int err = detail::cannot_write_in(c.dir.string());
    EXPECT_EQ(detail::save_error_text(err, c.dir.string()), c.says) << c.dir << ": " << std::strerror(err);
  }

  // A folder the user may not write: root writes anywhere, so the check runs as nobody.
  const fs::path locked = root / "locked";
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  ::chmod(g_home.c_str(), 0755);
  ::chmod(root.c_str(), 0755);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
    const std::string says = detail::save_error_text(detail::cannot_write_in(locked.string()), locked.string());
    (void)!::write(pipefd[1], says.data(), says.size());
    _exit(0);
  }
  ::close(pipefd[1]);
  std::string says;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) says.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check as another user did not run";
  EXPECT_EQ(says, "нет прав на запись в папку «" + locked.string() + "»");

  struct Errno {
    int err;
    std::string says;
  } errnos[] = {
      {EROFS, "нет прав на запись в папку «/d»"},
      {EPERM, "нет прав на запись в папку «/d»"},
      {ENOSPC, "недостаточно места на диске"},
      {EDQUOT, "недостаточно места на диске"},
  };
  for (const auto& e : errnos) EXPECT_EQ(detail::save_error_text(e.err, "/d"), e.says) << std::strerror(e.err);
  // Any other reason: the system's own words, in Russian where the system has them.
  const std::string other = detail::save_error_text(EIO, "/d");
  const bool russian = g_utf8_validate(other.c_str(), -1, nullptr) && !other.empty() &&
                       g_unichar_islower(g_utf8_get_char(other.c_str())) &&
                       g_utf8_get_char(other.c_str()) >= 0x400;
  EXPECT_TRUE(russian || other == std::string("системная ошибка: ") + "Input/output error") << other;
}

namespace {

// A folder on a file system of its own with `free_bytes` left (a 8 KiB tmpfs, partly filled);
// empty `error` when it is ready. Mounting needs root: elsewhere the tests that need it skip.
struct SmallDisk {
  fs::path dir;
  std::string error;
  SmallDisk(const fs::path& where, std::size_t free_bytes) : dir(where) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec)) && !fs::is_directory(dir, ec)) fs::remove(dir, ec);
    fs::create_directories(dir, ec);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k,mode=0700") != 0) {
      error = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted = true;
    fill(free_bytes);
  }
  // Leaves `free_bytes` free.
  void fill(std::size_t free_bytes) {
    std::error_code ec;
    fs::remove(dir / ".filler", ec);
    struct statvfs st {};
    ::statvfs(dir.c_str(), &st);
    const std::size_t have = st.f_bavail * st.f_frsize;
    std::ofstream(dir / ".filler", std::ios::binary) << std::string(have > free_bytes ? have - free_bytes : 0, 'f');
    ::statvfs(dir.c_str(), &st);
    if (st.f_bavail * st.f_frsize != free_bytes) error = "the small disk has " + std::to_string(st.f_bavail * st.f_frsize) + " bytes free";
  }
  // What is in the folder besides the filler.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename() != ".filler") out.push_back(e.path().filename().string());
    }
    return out;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
  bool mounted = false;
};

}  // namespace

// A disk with 4 KiB free and a file of 5 000 bytes: the file cannot be saved, and the bar names
// the lack of room, whether that is seen before writing or only once a write has failed.
TEST(DownloadNotice, NamesTheLackOfRoomOnTheDisk) {
  SmallDisk disk(g_home / "small", 4096);
  if (!disk.mounted) OSTREL_CANNOT_RUN_HERE() << disk.error;
  ASSERT_EQ(disk.error, "");
  const std::string dir = disk.dir.string();
  const struct {
    std::uint64_t bytes;
    int err;
  } room[] = {{0, 0}, {4096, 0}, {4097, ENOSPC}, {5000, ENOSPC}};
  for (const auto& r : room) EXPECT_EQ(detail::cannot_write_in(dir, r.bytes), r.err) << r.bytes << " bytes";
  // After a failed write: the part written is gone, so there is room again, but not for the file.
  EXPECT_EQ(detail::failed_save_text(dir, 5000, "Load request cancelled"), "недостаточно места на диске");
  EXPECT_EQ(detail::failed_save_text(dir, 100, "Load request cancelled"),
            "не удалось записать файл в папку «" + dir + "» (Load request cancelled)");
  disk.fill(0);
  EXPECT_EQ(detail::failed_save_text(dir, 0, "Load request cancelled"), "недостаточно места на диске");
  EXPECT_TRUE(disk.files().empty()) << "the checks left a file behind";
}

TEST(DownloadNotice, SaysTheDiskHasNoRoomForTheOfferedFile) {
  if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display (run under xvfb-run -a)";
  SmallDisk disk(g_home / "Downloads", 4096);
  if (!disk.mounted) OSTREL_CANNOT_RUN_HERE() << disk.error;
  ASSERT_EQ(disk.error, "");

  Notice said;
  std::promise<void> finished;
  std::shared_future<void> finished_future = finished.get_future().share();
  // What can be known beforehand is said beforehand: no file is ever begun.
  static std::atomic<int> begun{0};
  begun = 0;
  Builder builder;
  builder.setup([finished_future](AppHandle& app) {
    g_type_class_ref(WEBKIT_TYPE_DOWNLOAD);
    g_signal_add_emission_hook(
        g_signal_lookup("created-destination", WEBKIT_TYPE_DOWNLOAD), 0,
        [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
          ++begun;
          return TRUE;
        },
        nullptr, nullptr);
    std::thread([app, finished_future] {
      if (finished_future.wait_for(std::chrono::seconds(100)) != std::future_status::ready) app.exit(1);
    }).detach();
  });
  builder.invoke_handler([&](Request& req) -> bool {
    if (req.name() != "after_space") return false;
    said = wait_for_notice([](const Notice& n) { return n.shown; });
    finished.set_value();
    req.app().exit();
    req.reply().resolve("null");
    return true;
  });
  Context ctx;
  ctx.assets = download_page_assets();
  ctx.window.url = "index.html#space";
  const auto err = builder.run(std::move(ctx));
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(builder.exit_code(), 0) << "the page never offered its file";
  EXPECT_EQ(said.type, GTK_MESSAGE_ERROR);
  EXPECT_EQ(said.text, "Не удалось сохранить файл «Платежи.csv»: недостаточно места на диске");
  EXPECT_EQ(begun.load(), 0) << "the file was begun on a disk known to have no room for it";
  EXPECT_TRUE(disk.files().empty()) << "something half-written stayed: " << disk.files().front();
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
