#include "app_context.hpp"

// The release server is chosen per installation; a build without one has no endpoint and its
// update check fails at once, without touching the network.
#ifndef OSTREL_UPDATER_ENDPOINT
#define OSTREL_UPDATER_ENDPOINT ""
#endif
#ifndef OSTREL_UPDATER_PUBKEY
#define OSTREL_UPDATER_PUBKEY ""
#endif

namespace ostrel {

shell::Context build_app_context(const shell::AssetTable& assets) {
    shell::Context ctx;
    ctx.product_name = "Ostrel Desktop";
    ctx.version = "0.2.11";
    ctx.identifier = "com.ostrel.desktop";
    ctx.window.label = "main";
    ctx.window.url = "index.html";
    ctx.window.title = "Ostrel Desktop";
    ctx.window.width = 1440;
    ctx.window.height = 900;
    ctx.window.min_width = 1024;
    ctx.window.min_height = 700;
    ctx.icon = shell::Icon::solid(32, 32, 0x3b, 0x82, 0xf6);
    ctx.assets = assets;
    ctx.permissions = shell::Permissions::application_default();
    const std::string endpoint = OSTREL_UPDATER_ENDPOINT;
    ctx.plugin_settings = nlohmann::json{
        {"updater",
         nlohmann::json{{"active", true},
                                {"dialog", false},
                                {"endpoints", endpoint.empty() ? nlohmann::json::array() : nlohmann::json::array({endpoint})},
                                {"pubkey", OSTREL_UPDATER_PUBKEY}}}};
    return ctx;
}

}  // namespace ostrel
