// The baseline of the launch measurement (bench/first_report.mjs): a bare WebKitGTK window of the
// application's size loading a small local page from a custom scheme, nothing else. Writes
// "[bare] loaded" to standard output once the load has finished; runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

// All styles are inline and nothing external is named, so the page needs no second request. The
// literal lives as long as the program, which on_request relies on.
constexpr const char* kPage = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Окно</title>
<style>
body { margin: 0; font-family: sans-serif; background: #f3f4f6; color: #111827; }
header { height: 56px; background: #1f2937; color: #fff; display: flex; align-items: center; padding: 0 24px; font-size: 18px; }
main { padding: 24px; display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
.card { background: #fff; border: 1px solid #e5e7eb; border-radius: 8px; padding: 16px; height: 260px; }
.bar { background: #3b82f6; height: 24px; margin: 10px 0; }
</style></head>
<body><header>Продажи — 2026</header><main>
<div class="card"><h3>Выручка</h3><div class="bar" style="width:80%"></div><div class="bar" style="width:55%"></div><div class="bar" style="width:30%"></div></div>
<div class="card"><h3>Оплаты</h3><div class="bar" style="width:40%"></div><div class="bar" style="width:70%"></div><div class="bar" style="width:90%"></div></div>
</main></body></html>)";

void on_request(WebKitURISchemeRequest* request, gpointer) {
    // The stream borrows kPage instead of copying it, and the null destroy function means nothing
    // is freed. strlen counts bytes, as the stream needs: the title "Окно" is 4 letters but 8
    // bytes in UTF-8.
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
    // The request holds its own reference to the stream, so only the one created here is dropped.
    g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::printf("[bare] loaded\n");
        // Standard output into a pipe is block-buffered; without the flush the line would stay in
        // the buffer while gtk_main keeps running.
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
    // The context can only be set at construction, and the view must share the one where "bare"
    // was registered, or on_request would not be called.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The load runs asynchronously and its callbacks arrive in gtk_main, with on_load_changed
    // already connected.
    webkit_web_view_load_uri(view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
