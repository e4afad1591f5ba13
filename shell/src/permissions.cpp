// The page's resolved permission table and its check.

#include <fnmatch.h>

#include <initializer_list>
#include <string>

#include "ostrel/shell/permissions.hpp"

namespace ostrel::shell {

namespace {

// Turns a fixed list of plug-in commands into a lookup table and answers from it whether a given
// window or web view may run a command. The table is keyed by the full command string, so a check
// is one lookup followed by a walk over that command's entries. The answer is no unless some entry
// says yes: an unknown command, a foreign origin or a label that fits no pattern all end in a
// refusal. The two message functions only build text and consult no table.
struct Granted {
  const char* plugin;
  // A view that owns nothing: the names stay valid because kGrant, which holds them, has static
  // lifetime.
  std::initializer_list<const char*> commands;
};

// The default sets of the built-in plug-ins plus the process and updater plug-ins, as granted to
// the window "main". Plug-in commands not listed here are refused.
const std::initializer_list<Granted> kGrant = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// Shell-style match of the whole label: "main" fits only "main", while "main*" would also fit
// "main-2". An fnmatch error counts as no match.
bool glob_match(const std::string& pattern, std::string_view label) {
  // fnmatch needs a terminated string, which a string_view does not promise.
  std::string l(label);
  return fnmatch(pattern.c_str(), l.c_str(), 0) == 0;
}

}  // namespace

Permissions Permissions::application_default() {
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> table;
  for (const auto& g : kGrant) {
    for (const char* cmd : g.commands) {
      // For example "event" and "listen" give the key "plugin:event|listen"; `allows` compares the
      // whole string, so the spelling must be exact. Assigning rather than appending keeps one
      // entry even if a command is listed twice.
      table[std::string("plugin:") + g.plugin + "|" + cmd] = {PermissionEntry{true, {"main"}, {}}};
    }
  }
  return Permissions(std::move(table));
}

bool Permissions::allows(std::string_view command, std::string_view window_label,
                         std::string_view webview_label, bool local_origin) const {
  auto it = allowed_.find(command);
  if (it == allowed_.end()) return false;
  for (const auto& e : it->second) {
    // Skips this entry only; a later one without the restriction can still allow the command.
    if (e.local_only && !local_origin) continue;
    for (const auto& p : e.window_patterns) {
      if (glob_match(p, window_label)) return true;
    }
    // Either label is enough. An empty pattern list matches nothing, so the default entries are
    // decided by the window label alone.
    for (const auto& p : e.webview_patterns) {
      if (glob_match(p, webview_label)) return true;
    }
  }
  return false;
}

std::string not_allowed_message(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace ostrel::shell
