// The configuration file ~/.ostrel-desktop/config.yaml and its record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct AppConfig {
    std::string db_path;
    std::string source_type;
    std::string api_url;
    int32_t default_year = 0;
    std::optional<std::string> api_interface;

    bool operator==(const AppConfig&) const = default;

    static AppConfig defaults();
    // ~/.ostrel-desktop/config.yaml; "HOME not set" is fatal.
    static std::string config_path();
    static std::string config_dir();
    // Never fails: a missing file is created with the defaults, a broken one is replaced by
    // the defaults in memory and left untouched on disk.
    static AppConfig load();
    // Creates the folder when missing and replaces the file with this record's text: written beside
    // it, flushed to disk and renamed over it, so on any failure the old file stays as it was.
    // Throws ostrel::Error with the operating system's text ("Permission denied", "File too large").
    void save() const;
};

// The five-line YAML form of the record.
std::string write_config(const AppConfig& config);
// Reads one YAML document; throws ostrel::Error ("missing field `{}`", "duplicate field `{}`", ...).
AppConfig read_config(std::string_view yaml);

// The home directory: $HOME when set and not empty, else the user database. Fatal when neither.
std::string home_dir();

}  // namespace ostrel
