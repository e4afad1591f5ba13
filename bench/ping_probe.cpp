// How quickly a window's main loop answers, for bench/flood_window.sh: finds the top-level window
// titled TITLE on the display and sends it a _NET_WM_PING every 200 ms for SECONDS, which GTK
// answers from its main loop as it handles input; then prints "pings N answered A median MS max MS"
// (a ping still unanswered when the next one is due counts with its wait so far).
//
//   ping_probe TITLE SECONDS     (DISPLAY from the environment)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

Window find_window(Display* dpy, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return w;
    }
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root_return, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(dpy, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ping_probe TITLE SECONDS\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "ping_probe: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(dpy);
    const Window target = find_window(dpy, root, argv[1]);
    if (!target) {
        std::fprintf(stderr, "ping_probe: no window titled %s\n", argv[1]);
        return 2;
    }
    XSelectInput(dpy, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    const double end = now_ms() + std::atof(argv[2]) * 1000.0;
    std::vector<double> waits;
    int sent = 0;
    long stamp = 0;
    double sent_at = 0;
    bool waiting = false;
    double next = now_ms();
    while (now_ms() < end) {
        if (!waiting && now_ms() >= next) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = target;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(ping);
            ev.xclient.data.l[1] = ++stamp;
            ev.xclient.data.l[2] = static_cast<long>(target);
            XSendEvent(dpy, target, False, NoEventMask, &ev);
            XFlush(dpy);
            sent_at = now_ms();
            waiting = true;
            ++sent;
        }
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 20);
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == ClientMessage && ev.xclient.message_type == protocols &&
                static_cast<Atom>(ev.xclient.data.l[0]) == ping && ev.xclient.data.l[1] == stamp && waiting) {
                waits.push_back(now_ms() - sent_at);
                waiting = false;
                next = sent_at + 200;
            }
        }
    }
    const std::size_t answered = waits.size();
    if (waiting) waits.push_back(now_ms() - sent_at);
    std::sort(waits.begin(), waits.end());
    const double median = waits.empty() ? 0 : waits[waits.size() / 2];
    const double most = waits.empty() ? 0 : waits.back();
    std::printf("pings %d answered %zu median %.1f ms max %.1f ms\n", sent, answered, median, most);
    XCloseDisplay(dpy);
    return 0;
}
