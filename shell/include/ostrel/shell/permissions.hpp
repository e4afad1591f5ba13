#pragma once
// The page's permission list for "plugin:" commands, resolved into a table keyed by the full
// command name ("plugin:event|listen").

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

struct PermissionEntry {
  bool local_only = true;                     // matches only calls from our own page
  std::vector<std::string> window_patterns;   // glob patterns for the window label
  std::vector<std::string> webview_patterns;  // glob patterns for the web-view label
};

class Permissions {
 public:
  Permissions() = default;
  explicit Permissions(std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed)
      : allowed_(std::move(allowed)) {}

  // The grant of the application: 98 plug-in commands for the window "main" from the local page.
  static Permissions application_default();

  // Whether `command` may run for a call from `window_label`/`webview_label`; `local_origin` is true
  // when the calling page is our own (ostrel://localhost). Anything not in the table is refused.
  bool allows(std::string_view command, std::string_view window_label,
              std::string_view webview_label, bool local_origin) const;

  std::size_t size() const { return allowed_.size(); }
  const auto& table() const { return allowed_; }

 private:
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed_;
};

// "Command {} not allowed by ACL"
std::string not_allowed_message(std::string_view command);
// "Command {} not found"
std::string not_found_message(std::string_view command);

}  // namespace ostrel::shell
