// The updater: the release manifest, the download and the hooks of the shell's updater plug-in.
#include "updater.hpp"

#include <curl/curl.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include <boost/url/parse.hpp>

#include "log.hpp"
#include "ostrel/error.hpp"
#include "ostrel/utf8.hpp"
#include "root_certs.hpp"

namespace ostrel::updater {

namespace {

constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";
constexpr const char* kInsecure = "The configured updater endpoint must use a secure protocol like `https`.";

bool is_https(const std::string& url) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
    std::string scheme(parsed->scheme());
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "https";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // expanded again and the loop ends.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The settings' "{{…}}" placeholders of an endpoint.
std::string endpoint_url(std::string url, const std::string& current_version) {
    replace_all(url, "{{current_version}}", current_version);
    replace_all(url, "{{target}}", "linux");
    replace_all(url, "{{arch}}", "x86_64");
    replace_all(url, "{{bundle_type}}", "app");
    return url;
}

// State of one GET, shared by https_get and its write callback. Set `limit` first, since 0 refuses
// every non-empty body, and use a fresh Transfer per request: nothing resets `head_seen` or
// `body`.
struct Transfer {
    std::size_t limit = 0;
    bool too_large = false;
    bool head_seen = false;
    long status = 0;
    CURL* handle = nullptr;
    std::string body;
    std::function<void(std::optional<std::uint64_t>)> on_head;  // 2xx answers only
    std::function<void(std::size_t)> on_chunk;                  // 2xx answers only
    // An exception of a callback, kept until the transfer has unwound: none may cross libcurl.
    std::exception_ptr failure;
};

bool success(long status) { return status >= 200 && status <= 299; }

// Handles the answer's head once: on the first body bytes, or after the transfer if there were
// none. Redirects have been followed by then, so the status is that of the final answer.
void see_head(Transfer& t) {
    if (t.head_seen) return;
    t.head_seen = true;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
    // The length is -1 when the server announces none; `known` then stays empty and only the
    // running count in on_body enforces the limit.
    curl_off_t length = -1;
    std::optional<std::uint64_t> known;
    if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        known = static_cast<std::uint64_t>(length);
    }
    // Stops before a byte is kept: with a limit of 4194304, an announced length of 5000000 is
    // refused here and on_head is not called.
    if (known && *known > t.limit) {
        t.too_large = true;
        return;
    }
    if (success(t.status) && t.on_head) t.on_head(known);
}

size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const size_t n = size * count;
    try {
        see_head(t);
        // A body of exactly `limit` bytes passes, one byte more fails. Returning 0 for a non-empty
        // chunk makes libcurl abort with a write error, which https_get replaces by the size
        // message.
        if (t.too_large || t.body.size() + n > t.limit) {
            t.too_large = true;
            return 0;
        }
        t.body.append(data, n);
        if (success(t.status) && t.on_chunk) t.on_chunk(n);
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return n;
}

// One HTTPS GET, verified against `roots` only. Throws on transport failures (the curl text).
void https_get(const std::string& url, const char* accept, const Options& options, const std::string& roots,
               const std::string& user_agent, Transfer& t) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (!h) throw Error("out of memory");
    curl_slist* headers = curl_slist_append(nullptr, (std::string("Accept: ") + accept).c_str());
    // Frees both on every way out, throws included. The list goes last because the handle refers
    // to it until its own clean-up.
    struct Cleanup {
        CURL* h;
        curl_slist* headers;
        ~Cleanup() {
            curl_easy_cleanup(h);
            curl_slist_free_all(headers);
        }
    } cleanup{h, headers};
    t.handle = h;

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // The callers' is_https test sees only the first address; this keeps a redirect from leaving
    // https.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    use_only_roots(h, roots);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    // No option limits the total time, so a big package may take as long as it needs while bytes
    // keep coming.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(h);
    // The order matters: a callback that stopped the transfer also leaves a write error in `rc`,
    // so the kept exception and the size are looked at first to report the real cause.
    if (t.failure) std::rethrow_exception(t.failure);
    if (t.too_large) throw Error("the answer is larger than " + std::to_string(t.limit) + " bytes");
    // `errbuf` started zeroed, so an empty text means that libcurl left no detail and the general
    // text of the code is used.
    if (rc != CURLE_OK) throw Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    see_head(t);  // an empty body calls no write function
    if (t.too_large) throw Error("the answer is larger than " + std::to_string(t.limit) + " bytes");
}

// The "version:" field of a trusted comment (tab-separated fields), if any.
std::optional<std::string> signed_version(std::string_view comment) {
    // Takes one field per round; the first `version:` field wins and loses one leading v, so
    // `version:v1.4.0` gives `1.4.0`. Nothing behind the colon gives an empty text, which the
    // caller refuses as a version.
    while (!comment.empty()) {
        const auto tab = comment.find('\t');
        std::string_view item = comment.substr(0, tab);
        if (item.starts_with("version:")) {
            item.remove_prefix(8);
            if (item.starts_with('v')) item.remove_prefix(1);
            return std::string(item);
        }
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

// The manifest's fields as the updater uses them; nullopt when the manifest is not usable.
struct Release {
    Version version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
};

std::optional<Release> read_release(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    // Two levels of optional: the outer one is empty for a value of the wrong type, the inner one
    // for a member that is absent or null. So `"notes": null` is accepted, while `"notes": 5`
    // refuses the manifest.
    const auto text_member = [&](const char* key) -> std::optional<std::optional<std::string>> {
        const auto it = j.find(key);
        if (it == j.end() || it->is_null()) return std::optional<std::string>{};
        if (!it->is_string()) return std::nullopt;
        return std::optional<std::string>{it->get<std::string>()};
    };
    auto version_text = text_member("version");
    // `name` stands in only when `version` is absent or null; a `version` of the wrong type is
    // refused without trying it.
    if (version_text && !*version_text) version_text = text_member("name");
    const auto date = text_member("pub_date");
    const auto notes = text_member("notes");
    if (!version_text || !*version_text || !date || !notes) return std::nullopt;
    const auto platforms = j.find("platforms");
    if (platforms != j.end() && !platforms->is_null() && !platforms->is_object()) return std::nullopt;
    const std::optional<Version> version = parse_version(**version_text);
    if (!version) return std::nullopt;
    return Release{*version, *date, *notes};
}

std::string keys_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + keys[i] + "\"";
    }
    return out + "]";
}

// Absent members and values that are not text both become an empty text, so callers test only for
// emptiness.
std::string text_at(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// What check() keeps of an offer for a later install. The caller hands back only the rid, so
// address, signature and version are those the check saw.
struct Updater::Pending {
    std::string version;
    std::string url;
    std::string signature;
};

Settings parse_settings(const nlohmann::json& updater_settings) {
    Settings s;
    // Also reached when the application has no updater settings: make_hooks then passes a JSON
    // null.
    if (!updater_settings.is_object()) throw Error("the updater has no settings");
    const auto endpoints = updater_settings.find("endpoints");
    // A value that is not an array counts as absent and ends in the error below; a single entry
    // that is not text refuses all settings.
    if (endpoints != updater_settings.end() && endpoints->is_array()) {
        for (const auto& e : *endpoints) {
            if (!e.is_string()) throw Error("the updater's endpoints must be texts");
            s.endpoints.push_back(e.get<std::string>());
        }
    }
    if (s.endpoints.empty()) throw Error("Updater does not have any endpoints set.");
    for (const std::string& e : s.endpoints) {
        if (!is_https(e)) throw Error(kInsecure);
    }
    // The key is not judged here: a missing one becomes an empty text, still lets check() work and
    // is refused by check_public_key at install.
    s.pubkey = text_at(updater_settings, "pubkey");
    return s;
}

Updater::Updater(std::string current_version, Settings settings, Options options)
    : current_version_(std::move(current_version)), settings_(std::move(settings)), options_(std::move(options)) {
    // Tested again because a Settings value can be filled in without parse_settings.
    if (settings_.endpoints.empty()) throw Error("Updater does not have any endpoints set.");
    for (const std::string& e : settings_.endpoints) {
        if (!is_https(e)) throw Error(kInsecure);
    }
    // Filled in once, so that each transfer can point libcurl at this member, which outlives it.
    if (options_.trust_roots_pem.empty()) options_.trust_roots_pem = std::string(builtin_root_certs());
}

Updater::~Updater() = default;

nlohmann::json Updater::check() {
    // Without a readable running version nothing can be compared, so this fails before any
    // request.
    const std::optional<Version> current = parse_version(current_version_);
    if (!current) throw Error("the running version `" + current_version_ + "` is not a semantic version");
    const std::string agent = "ostrel_desktop-updater/" + current_version_;

    std::optional<nlohmann::json> raw;
    std::optional<Release> release;
    // Endpoints are tried in order. Transport errors, bad statuses and unusable manifests are
    // logged and lead to the next one; the first usable manifest ends the search, even if its
    // version turns out not to be newer.
    for (const std::string& endpoint : settings_.endpoints) {
        const std::string url = endpoint_url(endpoint, current_version_);
        Transfer t;
        t.limit = options_.max_manifest_bytes;
        try {
            https_get(url, "application/json", options_, options_.trust_roots_pem, agent, t);
        } catch (const Error& e) {
            log_line("[updater] " + escape_controls(url) + ": " + escape_controls(e.text()));
            continue;
        }
        // 204 is a full answer meaning no update, so the remaining endpoints are not asked. The
        // null pointer becomes a JSON null.
        if (t.status == 204) return nullptr;
        if (!success(t.status)) {
            log_line("[updater] " + escape_controls(url) + ": status " + std::to_string(t.status));
            continue;
        }
        // Parsing recurses once per level: a manifest nested deeper is refused before it is read.
        nlohmann::json j = !shell::nested_deeper_than(t.body, 64) ? nlohmann::json::parse(t.body, nullptr, false)
                                                                 : nlohmann::json(nlohmann::json::value_t::discarded);
        if (j.is_discarded() || !(release = read_release(j))) {
            log_line("[updater] " + escape_controls(url) + ": the answer is not a valid release manifest");
            continue;
        }
        raw = std::move(j);
        break;
    }
    if (!raw) throw Error(kNoRelease);
    // `release` holds a value whenever `raw` does. For a running 1.4.0, an offered 1.4.0 or
    // 1.4.0-rc.1 gives null, while 1.4.1 and 1.5.0-rc.1 go on.
    if (compare_versions(release->version, *current) <= 0) return nullptr;

    auto pending = std::make_shared<Pending>();
    pending->version = release->version.text();
    const auto platforms = raw->find("platforms");
    // Without a `platforms` object the manifest describes one package in its top-level members.
    if (platforms == raw->end() || platforms->is_null()) {
        pending->url = text_at(*raw, "url");
        pending->signature = text_at(*raw, "signature");
        if (pending->url.empty()) throw Error("the `url` field was not set on the updater response");
        if (pending->signature.empty()) throw Error("the `signature` field was not set on the updater response");
    } else {
        bool found = false;
        // Keys go from preferred to fallback. An entry without address or signature is passed
        // over, so with the default keys `linux-x86_64` is used when `linux-x86_64-app` has no
        // signature.
        for (const std::string& key : options_.platform_keys) {
            const auto entry = platforms->find(key);
            if (entry == platforms->end() || !entry->is_object()) continue;
            pending->url = text_at(*entry, "url");
            pending->signature = text_at(*entry, "signature");
            if (!pending->url.empty() && !pending->signature.empty()) {
                found = true;
                break;
            }
        }
        if (!found) {
            throw Error("None of the fallback platforms `" + keys_list(options_.platform_keys) +
                        "` were found in the response `platforms` object");
        }
    }

    std::uint64_t rid;
    {
        // The requests above ran without the lock, so a slow server does not block other callers.
        // Rids only grow, so the map's first entry is the oldest one: rid 17 pushes out rid 1 if
        // all are still pending.
        std::lock_guard lock(mutex_);
        rid = next_rid_++;
        pending_[rid] = pending;
        // Only recent checks can still be installed.
        while (pending_.size() > 16) pending_.erase(pending_.begin());
    }
    // `version` is the normalised text without a leading v, while `rawJson` keeps the whole
    // manifest.
    return nlohmann::json{{"rid", rid},
                          {"currentVersion", current_version_},
                          {"version", pending->version},
                          {"date", release->date ? nlohmann::json(*release->date) : nlohmann::json(nullptr)},
                          {"body", release->notes ? nlohmann::json(*release->notes) : nlohmann::json(nullptr)},
                          {"rawJson", *raw}};
}

std::string Updater::fetch_package(const std::string& url, const ProgressFn& progress) const {
    // The address comes from the manifest, and check() stored it without this test.
    if (!is_https(url)) throw Error("the update package's address must use a secure protocol like `https`");
    Transfer t;
    t.limit = options_.max_package_bytes;
    std::size_t unsent = 0;
    // Called through see_head, so Started goes out once, also for an empty body, and not at all
    // for a status outside 2xx.
    t.on_head = [&](std::optional<std::uint64_t> length) {
        progress({{"event", "Started"},
                  {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
    };
    // Small chunks are added up: with a step of 65536, four chunks of 16384 bytes make one
    // message. The rest is sent after the transfer, so the lengths add up to the body's size.
    t.on_chunk = [&](std::size_t n) {
        unsent += n;
        if (unsent >= options_.progress_step) {
            progress({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
            unsent = 0;
        }
    };
    try {
        https_get(url, "application/octet-stream", options_, options_.trust_roots_pem,
                  "ostrel_desktop-updater/" + current_version_, t);
    } catch (const Error& e) {
        throw e.with_context("Failed to download the update");
    }
    // https_get throws for transport failures and size only, so the status has to be judged here.
    if (!success(t.status)) throw Error("Download request failed with status: " + std::to_string(t.status));
    if (unsent) progress({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
    // Finished means downloaded: the signature check and the replacement still follow and can
    // fail.
    progress({{"event", "Finished"}});
    // `t.body` is a member, so without the move the whole package would be copied.
    return std::move(t.body);
}

// Call it with `install_mutex_` held, which guards `target_`. The path is worked out once and
// kept, so later installs by this process aim at the same file.
std::string Updater::install_target() {
    if (!target_) {
        if (!options_.install_target.empty()) {
            target_ = options_.install_target;
        } else {
            char buf[PATH_MAX];
            const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
            // readlink adds no NUL, so the text is built from the returned length.
            if (n <= 0) throw Error("the running application's file cannot be found");
            std::string path(buf, static_cast<std::size_t>(n));
            // Already replaced once by this process: the name is still the installed one.
            constexpr std::string_view kDeleted = " (deleted)";
            // The suffix is cut only if no file of that full name exists; an application really
            // named like this keeps its name.
            if (path.ends_with(kDeleted) && ::access(path.c_str(), F_OK) != 0) {
                path.resize(path.size() - kDeleted.size());
            }
            target_ = path;
        }
    }
    return *target_;
}

void Updater::download_and_install(std::uint64_t rid, const ProgressFn& progress) {
    std::shared_ptr<const Pending> pending;
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(rid);
        // Sharing the entry keeps it alive if a check drops it from the map during the download.
        if (it != pending_.end()) pending = it->second;
    }
    // Also reached for an update that was already installed or pushed out by newer checks.
    if (!pending) throw Error("the update " + std::to_string(rid) + " is unknown: check for updates again");

    // One install at a time, from the download to the rename, while checks can still run. `mutex_`
    // is taken inside this lock at the end; taking the two the other way round elsewhere could
    // deadlock.
    std::lock_guard install(install_mutex_);
    const std::string target = install_target();
    check_public_key(settings_.pubkey);  // before spending a download on a package nobody can verify
    const std::string package = fetch_package(pending->url, progress);
    // Throws unless the package matches. The comment it returns is covered by a signature too, so
    // its version can be held against the manifest's.
    const std::string comment = verify_minisign(package, settings_.pubkey, pending->signature);
    if (const std::optional<std::string> signed_for = signed_version(comment)) {
        const std::optional<Version> v = parse_version(*signed_for);
        // Both sides are normalised: a signed `v1.4.0` matches an announced `1.4.0`, while a
        // signed `1.3.0` is refused. Pre-release and build parts must agree as well.
        if (!v || v->text() != pending->version) {
            throw Error("The update was signed for version " + *signed_for +
                        " but the update endpoint announced version " + pending->version +
                        ". The endpoint response may have been tampered with to force installing a different "
                        "release.");
        }
    }
    // The archive is checked to its end in memory before the installed file is touched.
    const std::string executable = unpack_executable(package, options_.max_unpacked_bytes);
    replace_file(target, executable);
    std::lock_guard lock(mutex_);
    // Reached only after success: a failed install leaves its rid in the map for another try.
    pending_.erase(rid);
}

shell::UpdaterHooks make_hooks(Options options) {
    // Both hooks hold the same instance, so a rid handed out by one is known to the other.
    struct Shared {
        Options options;
        std::mutex mutex;
        bool made = false;
        std::shared_ptr<Updater> updater;
        std::string refusal;
    };
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);

    // The updater of this application, made from its context on first use.
    auto updater_of = [shared](shell::Request& req) -> std::shared_ptr<Updater> {
        std::lock_guard lock(shared->mutex);
        if (!shared->made) {
            // Set before the attempt: refused settings are not read again, and later commands get
            // the kept text. The lock covers only the making of the updater, not its work.
            shared->made = true;
            try {
                const shell::Context& ctx = req.app().context();
                const auto it = ctx.plugin_settings.find("updater");
                Settings settings = parse_settings(it != ctx.plugin_settings.end() ? *it : nlohmann::json());
                shared->updater = std::make_shared<Updater>(ctx.version, std::move(settings), shared->options);
            } catch (const std::exception& e) {
                shared->refusal = e.what();
                log_line("[updater] settings refused: " + escape_controls(shared->refusal));
            }
        }
        if (!shared->updater) throw Error(shared->refusal);
        return shared->updater;
    };

    shell::UpdaterHooks hooks;
    hooks.check = [updater_of](shell::Request& req) {
        try {
            req.reply().resolve(updater_of(req)->check().dump());
        } catch (const Error& e) {
            req.reply().reject(e.text());
        }
    };
    hooks.download_and_install = [updater_of](shell::Request& req) {
        try {
            const nlohmann::json& args = req.args();
            const auto rid = args.is_object() ? args.find("rid") : args.end();
            // Accepts whole numbers from 0 up, not -1, 1.5 or a text. Arguments that are not an
            // object stop here too, before `onEvent` is looked up in them.
            if (rid == args.end() || !rid->is_number_unsigned()) {
                throw Error("invalid args `rid` for command `download_and_install`");
            }
            std::optional<shell::Channel> channel;
            if (const auto on_event = args.find("onEvent"); on_event != args.end()) channel = req.channel(*on_event);
            if (!channel) throw Error("invalid args `onEvent` for command `download_and_install`");
            // The call returns only when the install is over, so the lambda may hold `channel` by
            // reference.
            updater_of(req)->download_and_install(rid->get<std::uint64_t>(),
                                                  [&](const nlohmann::json& message) { channel->send(message); });
            req.reply().resolve("null");
        } catch (const Error& e) {
            req.reply().reject(e.text());
        }
    };
    return hooks;
}

}  // namespace ostrel::updater
