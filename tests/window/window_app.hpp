// What the window tests and the page walk share: the application's real page with one more script,
// run after the page's own, that drives the page from inside it; a hook on the loop's start.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "ostrel/shell/assets.hpp"
#include "ostrel/shell/shell.hpp"
#include "ostrel_ui_assets.hpp"

namespace ostrel::testing {

inline std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Serves the page as "/NAME.html" with "/assets/NAME.js" holding `script`. The asset table points
// into this object, so it stays where it was made for as long as the context is used.
class PageWithScript {
public:
    PageWithScript(const std::string& name, const std::string& script)
        : page_key_("/" + name + ".html"), script_key_("/assets/" + name + ".js") {
        const shell::AssetTable& real = ostrel_ui_assets();
        std::string index = shell::decompress_asset(*real.find("/index.html"));
        index.replace(index.rfind("</body>"), 7,
                      "<script type=\"module\" src=\"" + script_key_ + "\"></script></body>");
        index_br_ = brotli(index);
        script_br_ = brotli(script);
        entries_.assign(real.entries, real.entries + real.count);
        entries_.push_back({script_key_.c_str(), reinterpret_cast<const unsigned char*>(script_br_.data()),
                            script_br_.size(), script.size()});
        entries_.push_back({page_key_.c_str(), reinterpret_cast<const unsigned char*>(index_br_.data()),
                            index_br_.size(), index.size()});
        std::sort(entries_.begin(), entries_.end(),
                  [](const auto& a, const auto& b) { return std::string_view(a.key) < std::string_view(b.key); });
    }
    PageWithScript(const PageWithScript&) = delete;
    PageWithScript& operator=(const PageWithScript&) = delete;

    // The application's context, its window opening the page.
    shell::Context context() const {
        shell::Context ctx = build_app_context(shell::AssetTable{entries_.data(), entries_.size()});
        ctx.window.url = page_key_.substr(1);
        return ctx;
    }

private:
    std::string page_key_, script_key_, index_br_, script_br_;
    std::vector<shell::EmbeddedAsset> entries_;
};

// Runs `start` once the loop has started (the application's own start-up hook is taken).
struct OnStart : shell::Plugin {
    std::function<void(shell::AppHandle&)> start;
    explicit OnStart(std::function<void(shell::AppHandle&)> f) : start(std::move(f)) {}
    std::string name() const override { return "on_start"; }
    bool handle(std::string_view, shell::Request&) override { return false; }
    void setup(shell::AppHandle& app) override { start(app); }
};

}  // namespace ostrel::testing
