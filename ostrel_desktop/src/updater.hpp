// The updater plug-in's work: asks the release server for a newer version, downloads its package,
// verifies the Minisign signature against the built-in public key and replaces the running
// executable with the one in the package.
//
// Package rule: a gzip-compressed tar archive whose only regular file is the executable
// "ostrel_desktop" at the top level ("./ostrel_desktop" counts as top level). Besides it, only a
// directory entry for the top level itself ("./") is allowed. Every other entry (another file,
// a path with a folder, an absolute path, "..", links, devices, fifos, pax or GNU extension
// headers) makes the whole package refused. Releases are packed with
//   tar --format=ustar -czf ostrel_desktop.tar.gz ostrel_desktop
// and signed with `minisign -S -t "…<TAB>version:X.Y.Z"`.
//
// Nothing is unpacked or written before the signature (and its trusted comment) verified.
// Installing writes the new executable next to the old one and renames it over it; when that
// folder is not writable the install fails (administrator rights are never requested).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/shell/shell.hpp"

namespace ostrel::updater {

// A semantic version: major.minor.patch, optional pre-release and build parts.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers
    std::vector<std::string> build;  // dot-separated identifiers
    std::string text() const;
};
// Parses a version; a leading "v" is removed first. nullopt when it is not a semantic version.
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0. A pre-release ranks below the same version without one; build parts order last.
int compare_versions(const Version& a, const Version& b);

// What the updater reads of plugin_settings["updater"].
struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the Minisign public-key file
};
// Reads and checks the settings: every endpoint must be https.
Settings parse_settings(const nlohmann::json& updater_settings);

struct Options {
    // PEM bundle of trusted roots; empty means the built-in set.
    std::string trust_roots_pem;
    // The executable to replace; empty means the running one (/proc/self/exe resolved).
    std::string install_target;
    std::vector<std::string> platform_keys = {"linux-x86_64-app", "linux-x86_64"};
    std::size_t max_manifest_bytes = std::size_t{4} << 20;
    std::size_t max_package_bytes = std::size_t{512} << 20;
    // Larger executables inside a package are refused.
    std::size_t max_unpacked_bytes = std::size_t{1} << 30;
    long connect_timeout_ms = 30000;
    // A transfer slower than 1 byte/s for this long is abandoned.
    long stall_timeout_s = 60;
    // Progress messages are sent for at least this many bytes (the last one may be smaller).
    std::size_t progress_step = std::size_t{64} << 10;
};

// The signature check on its own: `pubkey_b64` is the Base64 of a Minisign public-key file,
// `signature_b64` the Base64 of a .minisig file. Returns the trusted comment (without its
// "trusted comment: " prefix). Throws ostrel::Error when anything does not verify.
std::string verify_minisign(std::string_view data, std::string_view pubkey_b64, std::string_view signature_b64);

// Throws ostrel::Error when `pubkey_b64` is not the Base64 of a Minisign public-key file.
void check_public_key(std::string_view pubkey_b64);

// The executable held by a package (see the package rule above). The archive is read as it
// inflates and only the executable is kept; a package that would expand past
// `max_unpacked_bytes` (plus 1 MiB for headers) is refused without inflating the rest.
// Throws ostrel::Error.
std::string unpack_executable(std::string_view tar_gz, std::size_t max_unpacked_bytes);

// Replaces `target` atomically by a file with `contents` and the old file's permission bits.
void replace_file(const std::string& target, std::string_view contents);

class Updater {
public:
    // Throws ostrel::Error when the settings are refused.
    Updater(std::string current_version, Settings settings, Options options = {});
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The update description {rid, currentVersion, version, date, body, rawJson}, or null when
    // no newer version is offered. Throws ostrel::Error with the updater's failure text.
    nlohmann::json check();

    // One progress message ({"event": …, "data": …}).
    using ProgressFn = std::function<void(const nlohmann::json&)>;
    // Downloads, verifies and installs the update of `rid`; returns once it is installed.
    void download_and_install(std::uint64_t rid, const ProgressFn& progress);

private:
    struct Pending;
    std::string fetch_package(const std::string& url, const ProgressFn& progress) const;
    std::string install_target();

    std::string current_version_;
    Settings settings_;
    Options options_;
    std::mutex mutex_;
    std::uint64_t next_rid_ = 1;
    std::map<std::uint64_t, std::shared_ptr<const Pending>> pending_;
    std::mutex install_mutex_;
    std::optional<std::string> target_;
};

// The hooks of the shell's updater plug-in. The updater is made on the first command from the
// application context's settings (and `options`); refused settings reject every command.
shell::UpdaterHooks make_hooks(Options options = {});

}  // namespace ostrel::updater
