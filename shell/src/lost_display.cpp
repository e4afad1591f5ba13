// The X server can go away under the window (the display closed, the connection cut). GDK then
// ends the process from inside Xlib, so nothing after the main loop runs: the window's files are
// removed first, then GDK's handler ends the process as before.

#include <gdk/gdkx.h>
#include <unistd.h>

#include <mutex>

#include "runtime.hpp"

namespace ostrel::shell::detail {

namespace {

XIOErrorHandler g_previous = nullptr;

int on_display_lost(Display* display) {
  remove_page_extension();
  if (g_previous) return g_previous(display);
  _exit(1);
}

}  // namespace

void clean_up_on_lost_display() {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetIOErrorHandler(on_display_lost); });
}

}  // namespace ostrel::shell::detail
