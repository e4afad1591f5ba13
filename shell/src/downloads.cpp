// Where downloads offered by the page land: a sanitised name in the user's download folder,
// never overwriting an existing file. The window tells the user where each one landed or why it
// could not be saved.

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "ostrel/log_line.hpp"
#include "ostrel/shell/shell.hpp"
#include "ostrel/utf8.hpp"
#include "runtime.hpp"

namespace ostrel::shell {

std::string sanitize_file_name(std::string_view suggested) {
  // Valid UTF-8 without controls, separators or direction marks: the name reads in the folder, in
  // the notice and in the log as it is stored (no "report<RLO>vsc.exe" that shows as "…exe.csv").
  std::string out = replace_controls(suggested, "_");
  for (char& c : out) {
    if (c == '/' || c == '\\') c = '_';
  }
  // Characters that show as nothing go altogether: two names that look alike are the same name,
  // and "x.csv<ZWSP>" still ends in ".csv".
  for (std::string_view invisible : {"\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF"}) {
    for (auto at = out.find(invisible); at != std::string::npos; at = out.find(invisible, at)) {
      out.erase(at, invisible.size());
    }
  }
  // No leading or trailing blanks; no hidden-file or parent names.
  auto first = out.find_first_not_of(' ');
  auto last = out.find_last_not_of(' ');
  out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  // Keep well under the usual 255-byte name limit, cutting on a UTF-8 boundary. The cut comes out
  // of the name before a short extension, so the file still opens with what it is.
  constexpr std::size_t kMax = 200;
  constexpr std::size_t kMaxExtension = 16;
  if (out.size() > kMax) {
    const auto dot = out.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxExtension) ext = out.substr(dot);
    std::size_t cut = kMax - ext.size();
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += ext;
  }
  if (out.empty()) out = "download";
  return out;
}

std::string unique_path(const std::string& dir, const std::string& name,
                        const std::function<bool(const std::string&)>& taken) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto free = [&](const fs::path& p) {
    return !fs::exists(fs::symlink_status(p, ec)) && !(taken && taken(p.string()));
  };
  fs::path base = fs::path(dir) / name;
  if (free(base)) return base.string();
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
  for (int i = 1;; ++i) {
    fs::path p = fs::path(dir) / (stem + " (" + std::to_string(i) + ")" + ext);
    if (free(p)) return p.string();
  }
}

std::string download_dir() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return xdg;
  return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
}

}  // namespace ostrel::shell

namespace ostrel::shell::detail {

namespace {

// The system's text for `err` in Russian where the system has it, else a Russian lead-in before
// the system's own text.
std::string system_reason(int err) {
  std::string text;
  locale_t ru = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", static_cast<locale_t>(0));
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string plain = c ? strerror_l(err, c) : g_strerror(err);
  if (ru) text = strerror_l(err, ru);
  if (ru) freelocale(ru);
  if (c) freelocale(c);
  if (!text.empty() && text != plain && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    // It follows a colon: "Не удалось сохранить файл «…»: отказано в доступе".
    gchar first[8] = {};
    g_unichar_to_utf8(g_unichar_tolower(g_utf8_get_char(text.c_str())), first);
    return first + std::string(g_utf8_next_char(text.c_str()));
  }
  return "системная ошибка: " + plain;
}

// The first folder on the way to `dir` that stands there as something else (a file).
std::string blocking_file(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path so_far;
  for (const auto& part : fs::path(dir)) {
    so_far /= part;
    auto st = fs::status(so_far, ec);
    if (ec || !fs::exists(st)) break;
    if (!fs::is_directory(st)) return so_far.string();
  }
  return dir;
}

}  // namespace

std::string save_error_text(int err, const std::string& dir) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "нет прав на запись в папку «" + dir + "»";
    case ENOTDIR:
    case EEXIST:
      return "«" + blocking_file(dir) + "» — это файл, а не папка";
    case ENOSPC:
    case EDQUOT:
      return "недостаточно места на диске";
    default:
      return system_reason(err);
  }
}

int cannot_write_in(const std::string& dir, std::uint64_t bytes) {
  std::string probe = (std::filesystem::path(dir) / ".ostrel-write-XXXXXX").string();
  const int fd = g_mkstemp_full(probe.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return errno ? errno : EIO;
  close(fd);
  g_unlink(probe.c_str());
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return 0;
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (fs.f_bavail == 0 || bytes > free_bytes) return ENOSPC;
  return 0;
}

namespace {

constexpr int kActionResponse = 1;

void on_notice_response(GtkInfoBar* bar, gint response, gpointer) {
  auto* action = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(bar), "ostrel-notice-action"));
  std::function<void()> run = response == kActionResponse && action ? *action : nullptr;
  g_object_set_data(G_OBJECT(bar), "ostrel-notice-action", nullptr);
  gtk_widget_hide(GTK_WIDGET(bar));
  if (run) run();
}

}  // namespace

// The bar under the page that says what became of the last download, or that the page is gone;
// it stays until it is closed, its action is taken, or the next notice replaces it. It has a row
// of the window to itself, under the web view, never laid over the page. Its texts hold names and
// paths from outside, so they are set as plain text, never as markup.
void show_foot_notice(GtkBox* host, NoticeKind kind, const std::string& text, std::optional<FootAction> action) {
  auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(host), "ostrel-notice"));
  if (!bar) {
    bar = gtk_info_bar_new();
    gtk_widget_set_name(bar, kDownloadNoticeName);
    g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), nullptr);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // A wrapping label asks for its height at its narrowest: a letter a line would make the
    // window taller than the screen.
    gtk_label_set_width_chars(GTK_LABEL(label), 40);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // the path can be copied
    gtk_widget_set_can_focus(label, FALSE);            // but Tab passes it by
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    gtk_widget_show(label);
    GtkWidget* button = gtk_info_bar_add_button(GTK_INFO_BAR(bar), "", kActionResponse);
    gtk_box_pack_end(host, bar, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(host), "ostrel-notice", bar);
    g_object_set_data(G_OBJECT(bar), "ostrel-notice-label", label);
    g_object_set_data(G_OBJECT(bar), "ostrel-notice-button", button);
  }
  // A notice that waits for its action (the page is gone) is not pushed aside by a plain one: the
  // window would be dead again without a word.
  if (!action && gtk_widget_get_visible(bar) && g_object_get_data(G_OBJECT(bar), "ostrel-notice-action")) return;
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), "ostrel-notice-label"));
  auto* button = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), "ostrel-notice-button"));
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), kind == NoticeKind::kError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO);
  if (action) {
    gtk_button_set_label(GTK_BUTTON(button), action->label.c_str());
    gtk_widget_show(button);
    g_object_set_data_full(G_OBJECT(bar), "ostrel-notice-action", new std::function<void()>(std::move(action->run)),
                           [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  } else {
    gtk_widget_hide(button);
    g_object_set_data(G_OBJECT(bar), "ostrel-notice-action", nullptr);
  }
  // Only the action takes away a notice that has one.
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), !action);
  gtk_widget_show(bar);
}

std::string failed_save_text(const std::string& dir, std::uint64_t bytes, const std::string& engine_message) {
  const int err = g_mkdir_with_parents(dir.c_str(), 0700) != 0 ? errno : cannot_write_in(dir, bytes);
  return err ? save_error_text(err, dir) : "не удалось записать файл в папку «" + dir + "» (" + engine_message + ")";
}

namespace {

// Destinations of downloads still running (main thread only). A file being written may not exist
// under its final name yet, so a second download offered meanwhile must not pick the same name.
std::set<std::string>& pending_destinations() {
  static std::set<std::string> pending;
  return pending;
}

void release_destination(WebKitDownload* download) {
  auto* dest = static_cast<std::string*>(g_object_get_data(G_OBJECT(download), "ostrel-dest"));
  if (!dest) return;
  pending_destinations().erase(*dest);
  g_object_set_data(G_OBJECT(download), "ostrel-dest", nullptr);  // "finished" follows "failed"
}

void show_notice(WebKitDownload* download, NoticeKind kind, const std::string& text) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(download), "ostrel-notice-host"));
  GtkWidget* host = ref ? GTK_WIDGET(g_weak_ref_get(ref)) : nullptr;
  if (!host) return;  // the window is gone
  show_foot_notice(GTK_BOX(host), kind, text);
  g_object_unref(host);
  g_object_set_data(G_OBJECT(download), "ostrel-told", GINT_TO_POINTER(1));
}

void tell_not_saved(WebKitDownload* download, const std::string& reason) {
  const auto* name = static_cast<std::string*>(g_object_get_data(G_OBJECT(download), "ostrel-name"));
  show_notice(download, NoticeKind::kError,
              "Не удалось сохранить файл «" + (name ? *name : std::string("download")) + "»: " + reason);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string name = sanitize_file_name(suggested ? suggested : "");
  g_object_set_data_full(G_OBJECT(download), "ostrel-name", new std::string(name),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  std::string dir = download_dir();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    const int err = errno;
    log_line("[shell] download failed: cannot create " + escape_controls(dir) + ": " + escape_controls(g_strerror(err)));
    tell_not_saved(download, save_error_text(err, dir));
    webkit_download_cancel(download);
    return TRUE;
  }
  // WebKit says only "Load request cancelled" when it cannot make the file: what can be known
  // beforehand is said beforehand.
  // A blob (the CSV export) comes with its length.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const std::uint64_t size = response ? webkit_uri_response_get_content_length(response) : 0;
  g_object_set_data(G_OBJECT(download), "ostrel-size", GSIZE_TO_POINTER(size));
  if (const int err = cannot_write_in(dir, size)) {
    log_line("[shell] download failed: cannot write in " + escape_controls(dir) + ": " + escape_controls(g_strerror(err)));
    tell_not_saved(download, save_error_text(err, dir));
    webkit_download_cancel(download);
    return TRUE;
  }
  auto& pending = pending_destinations();
  std::string path = unique_path(dir, name, [&](const std::string& p) { return pending.count(p) > 0; });
  pending.insert(path);
  g_object_set_data_full(G_OBJECT(download), "ostrel-dest", new std::string(path),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), "ostrel-failed", GINT_TO_POINTER(1));
  release_destination(download);
  // A download given up in choosing its place has already said why.
  if (g_object_get_data(G_OBJECT(download), "ostrel-told")) return;
  const char* dest = webkit_download_get_destination(download);
  log_line("[shell] download failed: " + (dest ? escape_controls(dest) : std::string("(no destination)")) + ": " +
           (error ? escape_controls(error->message) : std::string("unknown error")));
  // WebKit's own text says little ("Load request cancelled"): the folder is asked again why.
  std::string dir = download_dir();
  if (dest) {
    gchar* path = g_filename_from_uri(dest, nullptr, nullptr);
    if (path) {
      gchar* parent = g_path_get_dirname(path);
      dir = parent;
      g_free(parent);
      g_free(path);
    }
  }
  // A disk that filled up part-way has room again once the part written is gone, but not for the
  // whole file.
  const std::uint64_t size = std::max<std::uint64_t>(
      GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), "ostrel-size")),
      webkit_download_get_received_data_length(download));
  tell_not_saved(download, failed_save_text(dir, size, error ? error->message : "причина неизвестна"));
}

void on_download_finished(WebKitDownload* download, gpointer) {
  release_destination(download);
  if (g_object_get_data(G_OBJECT(download), "ostrel-failed")) return;
  const char* dest = webkit_download_get_destination(download);
  log_line("[shell] download saved: " + (dest ? escape_controls(dest) : std::string("(unknown)")));
  gchar* path = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
  show_notice(download, NoticeKind::kInfo, std::string("Файл сохранён: ") + (path ? path : dest ? dest : ""));
  g_free(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer notice_host) {
  auto* host = new GWeakRef;
  g_weak_ref_init(host, notice_host);
  g_object_set_data_full(G_OBJECT(download), "ostrel-notice-host", host, [](gpointer p) {
    g_weak_ref_clear(static_cast<GWeakRef*>(p));
    delete static_cast<GWeakRef*>(p);
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, GtkBox* notice_host) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), notice_host);
}

}  // namespace ostrel::shell::detail
