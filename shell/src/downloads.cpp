// Where downloads offered by the page land: a sanitised name in the user's download folder,
// never overwriting an existing file. The window tells the user where each one landed or why it
// could not be saved.

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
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
  // No leading or trailing blanks; no hidden-file or parent names.
  auto first = out.find_first_not_of(' ');
  auto last = out.find_last_not_of(' ');
  out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  // Keep well under the usual 255-byte name limit, cutting on a UTF-8 boundary.
  constexpr std::size_t kMax = 200;
  if (out.size() > kMax) {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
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

// Leaves `height` pixels free under the page. Set after the allocation that called for it: a size
// changed while sizes are being given out would not be laid out again.
void make_room(GtkWidget* page, int height) {
  if (gtk_widget_get_margin_bottom(page) == height) return;
  struct Room {
    GtkWidget* page;
    int height;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer p) -> gboolean {
        auto* room = static_cast<Room*>(p);
        gtk_widget_set_margin_bottom(room->page, room->height);
        return G_SOURCE_REMOVE;
      },
      new Room{GTK_WIDGET(g_object_ref(page)), height},
      [](gpointer p) {
        auto* room = static_cast<Room*>(p);
        g_object_unref(room->page);
        delete room;
      });
}

// The bar at the foot of the window that says what became of the last download; it stays until
// it is closed or the next download replaces it. Its texts hold names and paths from outside, so
// they are set as plain text, never as markup.
void show_notice(WebKitDownload* download, GtkMessageType type, const std::string& text) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(download), "ostrel-notice-host"));
  GtkWidget* host = ref ? GTK_WIDGET(g_weak_ref_get(ref)) : nullptr;
  if (!host) return;  // the window is gone
  auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(host), "ostrel-notice"));
  if (!bar) {
    bar = gtk_info_bar_new();
    gtk_widget_set_name(bar, kDownloadNoticeName);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    g_signal_connect(bar, "response", G_CALLBACK(gtk_widget_hide), nullptr);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);  // the path can be copied
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    gtk_widget_show(label);
    gtk_widget_set_valign(bar, GTK_ALIGN_END);
    // The page gives the bar its room rather than lie under it: its foot (the export button)
    // stays in view and clickable while the bar is shown.
    g_signal_connect(bar, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle* a, gpointer page) {
                       make_room(GTK_WIDGET(page), gtk_widget_get_visible(w) ? a->height : 0);
                     }), gtk_bin_get_child(GTK_BIN(host)));
    g_signal_connect(bar, "hide", G_CALLBACK(+[](GtkWidget*, gpointer page) { make_room(GTK_WIDGET(page), 0); }),
                     gtk_bin_get_child(GTK_BIN(host)));
    gtk_overlay_add_overlay(GTK_OVERLAY(host), bar);
    g_object_set_data(G_OBJECT(host), "ostrel-notice", bar);
    g_object_set_data(G_OBJECT(bar), "ostrel-notice-label", label);
  }
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), "ostrel-notice-label"));
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
  gtk_widget_show(bar);
  g_object_unref(host);
  g_object_set_data(G_OBJECT(download), "ostrel-told", GINT_TO_POINTER(1));
}

void tell_not_saved(WebKitDownload* download, const std::string& reason) {
  const auto* name = static_cast<std::string*>(g_object_get_data(G_OBJECT(download), "ostrel-name"));
  show_notice(download, GTK_MESSAGE_ERROR,
              "Не удалось сохранить файл «" + (name ? *name : std::string("download")) + "»: " + reason);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string name = sanitize_file_name(suggested ? suggested : "");
  g_object_set_data_full(G_OBJECT(download), "ostrel-name", new std::string(name),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  std::string dir = download_dir();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    const char* why = g_strerror(errno);
    log_line("[shell] download failed: cannot create " + escape_controls(dir) + ": " + escape_controls(why));
    tell_not_saved(download, "не удалось создать папку «" + dir + "»: " + why);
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
  tell_not_saved(download, error ? error->message : "неизвестная ошибка");
}

void on_download_finished(WebKitDownload* download, gpointer) {
  release_destination(download);
  if (g_object_get_data(G_OBJECT(download), "ostrel-failed")) return;
  const char* dest = webkit_download_get_destination(download);
  log_line("[shell] download saved: " + (dest ? escape_controls(dest) : std::string("(unknown)")));
  gchar* path = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
  show_notice(download, GTK_MESSAGE_INFO, std::string("Файл сохранён: ") + (path ? path : dest ? dest : ""));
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

void handle_downloads(WebKitWebContext* context, GtkOverlay* notice_host) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), notice_host);
}

}  // namespace ostrel::shell::detail
