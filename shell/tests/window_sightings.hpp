// What a window does that its page cannot see for itself, for the window tests to wait on:
// "download URI" once a download of URI has started, "asked URI" once the shell was asked whether
// to navigate to URI, "failed URI" once a load of URI ended without a page.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class WindowSightings {
 public:
  WindowSightings() = default;
  WindowSightings(const WindowSightings&) = delete;
  WindowSightings& operator=(const WindowSightings&) = delete;
  ~WindowSightings() {
    for (auto [signal, hook] : hooks_) g_signal_remove_emission_hook(signal, hook);
  }

  // On the main thread, once the toolkit is up. Emission hooks see every web view and web context
  // of the process, ahead of the shell's own handlers.
  void watch() {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT);
    add("download-started", WEBKIT_TYPE_WEB_CONTEXT, [](const GValue* params) {
      auto* download = WEBKIT_DOWNLOAD(g_value_get_object(&params[1]));
      return "download " + uri(webkit_uri_request_get_uri(webkit_download_get_request(download)));
    });
    add("decide-policy", WEBKIT_TYPE_WEB_VIEW, [](const GValue* params) {
      if (g_value_get_enum(&params[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return std::string();
      auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
      return "asked " + uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    });
    add("load-failed", WEBKIT_TYPE_WEB_VIEW,
        [](const GValue* params) { return "failed " + uri(g_value_get_string(&params[2])); });
  }

  void saw(std::string what) {
    {
      std::lock_guard lock(m_);
      seen_.insert(std::move(what));
    }
    cv_.notify_all();
  }

  // True once `what` was seen; false when `deadline` came first.
  bool wait(const std::string& what, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_);
    return cv_.wait_until(lock, deadline, [&] { return seen_.count(what) > 0; });
  }

 private:
  using Describe = std::string (*)(const GValue* params);
  struct Hook {
    WindowSightings* self;
    Describe describe;
  };

  static std::string uri(const char* text) { return text ? text : ""; }

  void add(const char* signal, GType type, Describe describe) {
    const guint id = g_signal_lookup(signal, type);
    const gulong hook = g_signal_add_emission_hook(
        id, 0,
        [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
          auto* h = static_cast<Hook*>(data);
          std::string what = h->describe(params);
          if (!what.empty()) h->self->saw(std::move(what));
          return TRUE;
        },
        new Hook{this, describe}, [](gpointer data) { delete static_cast<Hook*>(data); });
    hooks_.emplace_back(id, hook);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> seen_;
  std::vector<std::pair<guint, gulong>> hooks_;
};
