// A private home for a window test: downloads and web view data land there; no proxies. Called
// first thing in main, before anything reads HOME.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

// Makes <temp folder>/<prefix>_XXXXXX (TMPDIR, else /tmp) and points HOME at it; empty when it
// cannot be made.
inline std::filesystem::path use_private_home(const std::string& prefix) {
  std::string dir = std::string(g_get_tmp_dir()) + "/" + prefix + "_XXXXXX";
  if (!mkdtemp(dir.data())) return {};
  setenv("HOME", dir.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "http_proxy",
                        "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                        "ALL_PROXY", "NO_PROXY"}) {
    unsetenv(v);
  }
  return dir;
}
