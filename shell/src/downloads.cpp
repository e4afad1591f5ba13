// Where downloads offered by the page land: a sanitised name in the user's download folder,
// never overwriting an existing file.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "ostrel/shell/shell.hpp"

namespace ostrel::shell {

std::string sanitize_file_name(std::string_view suggested) {
  std::string out;
  out.reserve(suggested.size());
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
      out += '_';
    } else {
      out += c;
    }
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
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
    out = fixed;
    g_free(fixed);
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
