// The application's fixed description for the window shell: identity, the one window, the
// icon, the embedded page, the page's permissions and the updater's settings.
#pragma once

#include "ostrel/shell/shell.hpp"

namespace ostrel {

// Assembles the context around the given asset table; no input, no branches, no failure.
shell::Context build_app_context(const shell::AssetTable& assets);

}  // namespace ostrel
