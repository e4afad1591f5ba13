// Watches what is on an X display, for the launch measurement (bench/first_report.mjs): grabs
// the root window again and again, keeps every picture that differs from the one before (every
// 4th pixel of every 4th row), and when told to stop (SIGTERM or SIGINT) writes to OUT one line
// per kept picture, "frame MS LAST PREV" (CLOCK_MONOTONIC milliseconds when the grab began, the
// shares of sampled pixels that differ from the last picture and from the one before), then
// "drawn MS": the first picture from which on every picture is within --within (default 0.05)
// of the last one, i.e. when what the window ends up showing was on screen, spinners and chart
// animations aside.
//
//   screen_probe OUT [--within 0.05]     (DISPLAY from the environment)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<bool> stop{false};
void on_signal(int) { stop = true; }

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Frame {
    double at;
    std::vector<std::uint32_t> pixels;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT [--within 0.05]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    double within = 0.05;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--within") == 0) within = std::atof(argv[i + 1]);
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<Frame> frames;
    if (Display* d = XOpenDisplay(nullptr)) {
        // The display ending under us ends a run too: stop grabbing and write what was seen.
        XSetIOErrorExitHandler(d, [](Display*, void*) { stop = true; }, nullptr);
        const Window root = DefaultRootWindow(d);
        XWindowAttributes attrs{};
        XGetWindowAttributes(d, root, &attrs);
        const int w = attrs.width, h = attrs.height;
        while (!stop) {
            const double at = now_ms();
            XImage* img = XGetImage(d, root, 0, 0, w, h, AllPlanes, ZPixmap);
            if (!img) break;
            std::vector<std::uint32_t> px;
            px.reserve((w / 4 + 1) * (h / 4 + 1));
            for (int y = 0; y < h; y += 4) {
                for (int x = 0; x < w; x += 4) px.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)));
            }
            XDestroyImage(img);
            if (frames.empty() || frames.back().pixels != px) frames.push_back({at, std::move(px)});
            usleep(10000);
        }
    } else {
        std::fprintf(stderr, "screen_probe: no display\n");
    }

    std::FILE* f = std::fopen((out + ".tmp").c_str(), "w");
    if (!f) return 1;
    double drawn = -1;
    if (!frames.empty()) {
        const auto& last = frames.back().pixels;
        auto share = [](const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
            std::size_t n = 0;
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
            return static_cast<double>(n) / static_cast<double>(a.size());
        };
        std::vector<double> diff;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            diff.push_back(share(frames[k].pixels, last));
            std::fprintf(f, "frame %.1f %.4f %.4f\n", frames[k].at, diff.back(),
                         k ? share(frames[k].pixels, frames[k - 1].pixels) : 1.0);
        }
        std::size_t first = frames.size() - 1;
        while (first > 0 && diff[first - 1] <= within) --first;
        drawn = frames[first].at;
    }
    std::fprintf(f, "drawn %.1f\n", drawn);
    std::fclose(f);
    std::rename((out + ".tmp").c_str(), out.c_str());
    return 0;
}
