#include "api_source.hpp"
#include "http_helpers.hpp"

#include "log.hpp"

#include <curl/curl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <boost/url/parse.hpp>

#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/utf8.hpp"
#include "root_certs.hpp"

namespace ostrel {

namespace {

// The metadata endpoint wraps its record in one member.
struct MetaResponse {
    DataSourceMetadata data_source;

    static constexpr std::string_view record_name = "MetaResponse";
    static constexpr auto fields() { return std::make_tuple(field("data_source", &MetaResponse::data_source)); }
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// True when NO_PROXY (or no_proxy) names the host: "*", the host itself, or a domain it ends in.
bool no_proxy_matches(const std::string& host) {
    const char* list = env("no_proxy");
    if (!list) list = env("NO_PROXY");
    if (!list) return false;
    const std::string h = ascii_lower(host);
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (entry == "*") return true;
        if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty()) continue;
        const std::string e = ascii_lower(entry);
        if (h == e) return true;
        if (h.size() > e.size() && h.compare(h.size() - e.size(), e.size(), e) == 0 &&
            h[h.size() - e.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

// A compact JSON object whose members are added in ascending key order.
class Body {
public:
    template <class T>
    Body& add(std::string_view key, const T& value) {
        start(key);
        detail::write_value(out_, value);
        return *this;
    }
    Body& add_optional(std::string_view key, const std::optional<std::string>& value) {
        if (value) add(key, *value);
        return *this;
    }
    Body& add_conds(std::string_view key, const std::vector<DomainCond>& conds) {
        start(key);
        out_ += '[';
        bool first = true;
        for (const DomainCond& cond : conds) {
            if (!first) out_ += ',';
            first = false;
            std::visit(
                [this](const auto& c) {
                    out_ += "{\"col\":";
                    detail::write_value(out_, c.col);
                    if constexpr (std::is_same_v<std::decay_t<decltype(c)>, DomainCondEq>) {
                        out_ += ",\"eq\":";
                        detail::write_value(out_, c.eq);
                    } else {
                        out_ += ",\"in\":";
                        detail::write_value(out_, c.in);
                    }
                    out_ += '}';
                },
                cond);
        }
        out_ += ']';
        return *this;
    }
    std::string done() {
        out_ += '}';
        return std::move(out_);
    }

private:
    void start(std::string_view key) {
        out_ += out_.size() == 1 ? "" : ",";
        detail::write_value(out_, key);
        out_ += ':';
    }
    std::string out_ = "{";
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// HTTP exchange on libcurl

// Answers from this size on are read while they arrive.
constexpr std::size_t kReadWhileArrivingFrom = std::size_t{1} << 20;

struct HttpAnswer {
    long status = 0;
    std::string body;
    // Set when the answer's head arrived but its body could not be read whole.
    std::optional<Error> body_error;
    // The body reader ran over the whole body while it arrived; what it threw, if anything.
    bool read_while_arriving = false;
    std::exception_ptr read_failure;
};

// Reads the records of a successful answer; given to perform to run while the body arrives.
using BodyReader = std::function<void(detail::JsonReader&)>;

// A large successful answer with a known length is read while it arrives: its room is taken in
// full before the first byte, so the bytes already there stay in place, and a second thread
// runs the reader over the part that is there, waiting between tokens for the rest.
class ArrivingBody {
public:
    ArrivingBody(const char* data, std::size_t expected) : data_(data), expected_(expected) {}
    ~ArrivingBody() { end(0); }

    void start(const BodyReader& read) {
        thread_ = std::thread([this, &read] {
            detail::JsonReader reader(std::string_view(data_, 0), &ArrivingBody::more, this, expected_);
            try {
                read(reader);
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }
    // After bytes were added: `size` of them are there now.
    void arrived(std::size_t size) {
        const std::size_t readable = prefix_.advance(data_, size);
        if (readable == published_) return;
        published_ = readable;
        {
            std::lock_guard lock(mutex_);
            readable_ = readable;
        }
        grew_.notify_one();
    }
    // No more bytes will come; `size` of them arrived. Waits for the reader to finish.
    void end(std::size_t size) {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            final_size_ = size;
        }
        grew_.notify_one();
        thread_.join();
    }
    std::exception_ptr failure() const { return failure_; }

private:
    static std::string_view more(void* self, std::size_t size) {
        auto& a = *static_cast<ArrivingBody*>(self);
        std::unique_lock lock(a.mutex_);
        a.grew_.wait(lock, [&] { return a.done_ || a.readable_ > size; });
        return std::string_view(a.data_, a.done_ ? a.final_size_ : a.readable_);
    }

    const char* const data_;
    const std::size_t expected_;
    // The receiving thread's own.
    detail::JsonPrefix prefix_;
    std::size_t published_ = 0;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::size_t readable_ = 0;
    bool done_ = false;
    std::size_t final_size_ = 0;
    std::thread thread_;
    std::exception_ptr failure_;
};

class ApiHttpClient {
public:
    ApiHttpClient(std::optional<std::string> interface_name, ApiClientSettings settings)
        : interface_(std::move(interface_name)), settings_(std::move(settings)) {
        static std::once_flag global_init;
        std::call_once(global_init, [] {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
                fatal("building the HTTP client failed: the client builder cannot fail");
            }
        });
        if (settings_.trust_roots_pem.empty()) settings_.trust_roots_pem = std::string(builtin_root_certs());
        share_ = curl_share_init();
        if (!share_) fatal("building the HTTP client failed: the client builder cannot fail");
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ApiHttpClient::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ApiHttpClient::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        // Connections are not shared here: libcurl does not support one connection cache used by
        // several threads at once. Each idle multi handle of the pool keeps its own instead.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        try {
            reaper_ = std::thread([this] { reap(); });
        } catch (const std::system_error&) {
            fatal("building the HTTP client failed: the client builder cannot fail");
        }
    }
    ~ApiHttpClient() {
        {
            std::lock_guard lock(pool_mutex_);
            stopping_ = true;
        }
        pool_changed_.notify_all();
        reaper_.join();
        for (const Idle& idle : idle_multis_) curl_multi_cleanup(idle.multi);
        curl_share_cleanup(share_);
    }

    // Sends one request. Throws the send failure (context: `url`); returns the answer otherwise.
    // `read`, when given, may read a large successful answer's body while it arrives.
    HttpAnswer perform(const std::string& url, const std::string* post_body, const BodyReader* read = nullptr) const;

private:
    struct Request;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ApiHttpClient*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ApiHttpClient*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
    }
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static int on_ready(void* self, char*, char*, int, int);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    // Drives the transfer on the calling thread, holding it to the three limits.
    CURLcode run(CURL* h, Request& r) const;
    std::chrono::steady_clock::time_point now() const {
        return settings_.now ? settings_.now() : std::chrono::steady_clock::now();
    }
    static int on_socket(void* self, curl_socket_t fd, curlsocktype purpose);
    // Closes the connections of multi handles left unused for the idle limit, when it passes
    // rather than when the next request comes.
    void reap();

    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    std::optional<std::string> interface_;
    ApiClientSettings settings_;
    CURLSH* share_ = nullptr;
    // Multi handles not in use, each with the open connections of its earlier requests; a request
    // takes one for itself, so requests at the same time travel on separate connections. The
    // most recently used is at the back.
    struct Idle {
        CURLM* multi;
        std::chrono::steady_clock::time_point since;
    };
    mutable std::mutex pool_mutex_;
    mutable std::vector<Idle> idle_multis_;
    mutable std::condition_variable pool_changed_;
    bool stopping_ = false;
    mutable std::array<std::mutex, kLocks> locks_;
    std::thread reaper_;
};

struct ApiHttpClient::Request {
    using Clock = std::chrono::steady_clock;
    Request(const ApiHttpClient* c, CURL* h) : client(c), handle(h), started(c->now()) {}
    const ApiHttpClient* client;
    CURL* handle;
    Clock::time_point started;
    // The start of the current connection's making (each redirect makes its own), and whether
    // that connection is ready for the request.
    Clock::time_point connecting_since{};
    bool connected = false;
    Clock::time_point head_at{};
    bool head_done = false;
    enum class Timeout { None, Connect, Head, Body } timed_out = Timeout::None;
    // The answer currently arriving; a redirect to follow is not the final one.
    long status = 0;
    bool has_location = false;
    bool redirect = false;
    bool too_large = false;
    std::string bind_error;
    HttpAnswer answer;
    const BodyReader* read = nullptr;
    // Declared after the answer: the reader thread ends before the body goes.
    std::unique_ptr<ArrivingBody> arriving;
};

size_t ApiHttpClient::on_header(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<Request*>(self);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (r.head_done) return n;  // trailers after a chunked body
    if (line.starts_with("HTTP/")) {
        r.status = 0;
        r.has_location = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) r.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return n;
    }
    if (line.size() >= 9 && ascii_lower(line.substr(0, 9)) == "location:") {
        r.has_location = true;
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (r.status >= 100 && r.status < 200) return n;  // interim answer
        // Only these are followed; any other 3xx is a final answer, with or without a location.
        r.redirect = r.has_location && (r.status == 301 || r.status == 302 || r.status == 303 ||
                                        r.status == 307 || r.status == 308);
        if (r.redirect) return n;
        r.head_done = true;
        r.head_at = r.client->now();
        r.answer.status = r.status;
        curl_off_t length = -1;
        if (curl_easy_getinfo(r.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
            if (static_cast<std::size_t>(length) > r.client->settings_.max_body_bytes) {
                r.too_large = true;
                return 0;
            }
            // The body's whole room at once: growing by doubling would hold up to three times
            // its size while it is copied over.
            r.answer.body.reserve(static_cast<std::size_t>(length));
            detail::advise_huge_pages(r.answer.body.data(), r.answer.body.capacity());
            if (r.read && r.status >= 200 && r.status <= 299 &&
                static_cast<std::size_t>(length) >= kReadWhileArrivingFrom) {
                auto arriving = std::make_unique<ArrivingBody>(r.answer.body.data(), static_cast<std::size_t>(length));
                try {
                    arriving->start(*r.read);
                    r.arriving = std::move(arriving);
                } catch (const std::system_error&) {
                    // No thread: the body is read once it is all there.
                }
            }
        }
        return n;
    }
    return n;
}

// Called once the connection (new or reused) is ready, before the request goes out on it.
int ApiHttpClient::on_ready(void* self, char*, char*, int, int) {
    static_cast<Request*>(self)->connected = true;
    return CURL_PREREQFUNC_OK;
}

size_t ApiHttpClient::on_body(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<Request*>(self);
    const size_t n = size * count;
    if (!r.head_done) return n;  // body of a redirect that will be followed
    if (r.answer.body.size() + n > r.client->settings_.max_body_bytes) {
        r.too_large = true;
        return 0;
    }
    if (r.arriving && r.answer.body.size() + n > r.answer.body.capacity()) {
        // More than announced: the body is about to move, so the reader stops first and the
        // body is read once it is all there.
        r.arriving->end(r.answer.body.size());
        r.arriving.reset();
    }
    r.answer.body.append(data, n);
    if (r.arriving) r.arriving->arrived(r.answer.body.size());
    return n;
}

CURLcode ApiHttpClient::run(CURL* h, Request& r) const {
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_multis_.empty()) {
            multi = idle_multis_.back().multi;
            idle_multis_.pop_back();
        }
    }
    if (!multi) multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, h);
    r.connecting_since = now();
    r.connected = false;
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
            }
            break;
        }
        // Until the head: the head limit from the start, and the connect limit while the
        // connection is made; then the body limit from the head.
        auto deadline = r.head_done ? r.head_at + settings_.body_timeout : r.started + settings_.head_timeout;
        auto kind = r.head_done ? Request::Timeout::Body : Request::Timeout::Head;
        if (!r.connected && r.connecting_since + settings_.connect_timeout < deadline) {
            deadline = r.connecting_since + settings_.connect_timeout;
            kind = Request::Timeout::Connect;
        }
        const auto at = now();
        if (at >= deadline) {
            r.timed_out = kind;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - at).count();
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left_ms, 1000)), nullptr);
    }
    curl_multi_remove_handle(multi, h);
    {
        std::lock_guard lock(pool_mutex_);
        idle_multis_.push_back(Idle{multi, std::chrono::steady_clock::now()});
    }
    pool_changed_.notify_all();
    return rc;
}

void ApiHttpClient::reap() {
    std::unique_lock lock(pool_mutex_);
    while (!stopping_) {
        if (idle_multis_.empty()) {
            pool_changed_.wait(lock);
            continue;
        }
        // Handles go back in the order their requests ended, so the oldest is at the front.
        const auto due = idle_multis_.front().since + settings_.idle_timeout;
        if (std::chrono::steady_clock::now() < due) {
            pool_changed_.wait_until(lock, due);
            continue;
        }
        CURLM* expired = idle_multis_.front().multi;
        idle_multis_.erase(idle_multis_.begin());
        lock.unlock();
        curl_multi_cleanup(expired);
        lock.lock();
    }
}

// A socket for a new connection: after one that was ready (libcurl retries a request on a fresh
// connection when a reused one turns out dead), the connect limit starts again. The socket is
// bound to the configured interface by its index, before it connects.
int ApiHttpClient::on_socket(void* self, curl_socket_t fd, curlsocktype purpose) {
    auto& r = *static_cast<Request*>(self);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    if (r.connected) {
        r.connected = false;
        r.connecting_since = r.client->now();
    }
    if (!r.client->interface_) return CURL_SOCKOPT_OK;
    const std::string& name = *r.client->interface_;
    const unsigned index = name.empty() ? 0 : if_nametoindex(name.c_str());
    if (index == 0) {
        r.bind_error = "binding to interface `" + name + "`: no such network interface";
        return CURL_SOCKOPT_ERROR;
    }
    const int value = static_cast<int>(index);
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) != 0) {
        r.bind_error = "binding to interface `" + name + "`: " + std::strerror(errno);
        return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
}

HttpAnswer ApiHttpClient::perform(const std::string& url, const std::string* post_body, const BodyReader* read) const {
    const std::string shown_url = mask_url_password(url);
    auto send_failure = [&](std::string kind, std::vector<std::string> causes) -> Error {
        Error e(causes.back());
        for (auto it = causes.rbegin() + 1; it != causes.rend(); ++it) e = e.with_context(*it);
        return e.with_context(std::move(kind)).with_context(shown_url);
    };

    // The URL must be absolute, with an http or https scheme and a host.
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) throw send_failure("builder error", {parsed.error().message()});
    const std::string scheme = ascii_lower(parsed->scheme());
    if (scheme != "http" && scheme != "https") {
        throw send_failure("builder error for url (" + shown_url + ")", {"URL scheme is not allowed"});
    }
    if (!parsed->has_authority() || parsed->encoded_host().empty()) {
        throw send_failure("builder error for url (" + shown_url + ")", {"empty host"});
    }
    // libcurl's own reading of the URL, with the flags a transfer uses, so that whatever it would
    // refuse (a port out of range, say) is a builder error here and never after sending.
    {
        CURLU* u = curl_url();
        if (!u) throw send_failure("builder error for url (" + shown_url + ")", {"out of memory"});
        const CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
        curl_url_cleanup(u);
        if (uc != CURLUE_OK) throw send_failure("builder error for url (" + shown_url + ")", {curl_url_strerror(uc)});
    }

    CURL* h = curl_easy_init();
    if (!h) throw send_failure("error sending request for url (" + shown_url + ")", {"out of memory"});
    struct Cleanup {
        CURL* h;
        curl_slist* headers = nullptr;
        curl_slist* get_headers = nullptr;
        ~Cleanup() {
            curl_easy_cleanup(h);
            curl_slist_free_all(headers);
            curl_slist_free_all(get_headers);
        }
    } cleanup{h};

    Request r(this, h);
    r.read = read;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Redirects are followed below, not by libcurl: it would also follow 300, 304, 305 and 306
    // and keep the POST's Content-Type on the GET that a 301, 302 or 303 turns it into.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // All three limits are held in run(), on one clock; libcurl's own connect limit (300 s) is
    // never the one reached.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &ApiHttpClient::on_ready);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &r);
    // The reaper closes idle connections on time; this keeps libcurl from reusing one that is
    // just about to go.
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::chrono::ceil<std::chrono::seconds>(settings_.idle_timeout).count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);

    // Only the built-in roots: the default bundle and directory of the system are switched off.
    use_only_roots(h, settings_.trust_roots_pem);

    // libcurl reads http_proxy only in lower case; the upper-case form is honoured here.
    // Without it (null) libcurl picks the proxy from the environment for each URL itself.
    auto choose_proxy = [&](const boost::urls::url_view& target) {
        const char* chosen = nullptr;
        if (ascii_lower(target.scheme()) == "http" && !env("http_proxy")) {
            if (const char* proxy = env("HTTP_PROXY")) {
                std::string host(target.encoded_host());
                if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
                if (!no_proxy_matches(host)) chosen = proxy;
            }
        }
        curl_easy_setopt(h, CURLOPT_PROXY, chosen);
    };
    choose_proxy(*parsed);

    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    cleanup.get_headers = headers;
    if (post_body) {
        headers = curl_slist_append(nullptr, "Accept: */*");
        headers = curl_slist_append(headers, "Content-Type: application/json");
        headers = curl_slist_append(headers, "Expect:");
        cleanup.headers = headers;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (post_body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ApiHttpClient::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ApiHttpClient::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &ApiHttpClient::on_socket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &r);

    // Each redirect is one more request on the same handle, within the same limit for the head.
    std::string current = url;
    CURLcode rc = CURLE_OK;
    for (int redirects = 0;; ++redirects) {
        rc = run(h, r);
        if (rc != CURLE_OK || !r.redirect) break;
        const char* location = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        const std::string next = location ? location : "";
        const auto next_parsed = boost::urls::parse_absolute_uri(next);
        const std::string next_scheme = next_parsed ? ascii_lower(next_parsed->scheme()) : std::string();
        if (next_scheme != "http" && next_scheme != "https") {
            throw send_failure("error following redirect for url (" + mask_url_password(current) + ")",
                               {"redirect location is not an http or https URL"});
        }
        if (redirects == 10) {
            throw send_failure("error following redirect for url (" + mask_url_password(next) + ")",
                               {"too many redirects"});
        }
        // 301, 302 and 303 turn a POST into a GET without body.
        if (post_body && (r.status == 301 || r.status == 302 || r.status == 303)) {
            post_body = nullptr;
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, cleanup.get_headers);
        }
        current = next;
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        choose_proxy(*next_parsed);
        r.status = 0;
        r.has_location = false;
        r.redirect = false;
    }
    if (r.arriving) {
        r.arriving->end(r.answer.body.size());
        r.answer.read_while_arriving = true;
        r.answer.read_failure = r.arriving->failure();
        r.arriving.reset();
    }
    if (rc == CURLE_OK) {
        if (!r.head_done) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.answer.status);
        return std::move(r.answer);
    }

    std::string cause;
    if (r.timed_out != Request::Timeout::None || rc == CURLE_OPERATION_TIMEDOUT) {
        cause = "operation timed out";
    } else if (r.too_large) {
        cause = "answer body larger than " + std::to_string(settings_.max_body_bytes) + " bytes";
    } else if (!r.bind_error.empty()) {
        cause = r.bind_error;
    } else {
        cause = curl_easy_strerror(rc);
        if (errbuf[0]) cause += std::string(": ") + errbuf;
    }

    if (r.head_done) {
        // The head arrived: the failure belongs to reading the body.
        r.answer.body.clear();
        r.answer.body_error = Error(cause);
        return std::move(r.answer);
    }

    const char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string where = mask_url_password(effective ? effective : url);
    // The URL was found usable above: whatever failed belongs to the exchange, even where libcurl
    // reports a malformed answer with a URL code.
    throw send_failure("error sending request for url (" + where + ")", {cause});
}

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

// Appends to `out` the "error" text of a body that is one JSON object, read in one pass without
// building the value: the other members are skipped, and of repeated "error" members the last
// counts. Like the JSON library used before, a byte-order mark in front is allowed. With `lossy`
// the body is read as its lossy UTF-8 form would be. Returns false, `out` as it was, when the
// body has no such text.
bool append_error_member(std::string_view body, std::string& out, bool lossy) {
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::size_t head = out.size();
    try {
        detail::JsonReader r(body);
        if (lossy) r.replace_invalid_utf8();
        if (r.peek_ws() != '{') return false;
        r.open();
        bool found = false;
        bool first = true;
        while (r.next_key(first)) {
            const bool is_error = r.key() == "error";
            r.object_colon();
            if (is_error) {
                out.resize(head);
                found = r.peek_ws() == '"';
            }
            if (is_error && found) {
                r.read_string(out);
            } else {
                r.skip_value();
            }
        }
        r.close();
        r.finish();
        if (!found) out.resize(head);
        return found;
    } catch (const Error&) {
        out.resize(head);
        return false;
    }
}

}  // namespace

std::string parse_error_body(std::string_view body) {
    std::string message;
    if (append_error_member(body, message, false)) return message;
    return std::string(body);
}

std::string percent_encode_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The client

std::shared_ptr<ApiClient> ApiClient::with_interface(std::string base_url, std::optional<std::string> interface_name,
                                                     ApiClock clock) {
    ApiClientSettings settings;
    settings.now = std::move(clock);
    return std::make_shared<ApiClient>(std::move(base_url), std::move(interface_name), std::move(settings));
}

ApiClient::ApiClient(std::string base_url, std::optional<std::string> interface_name, ApiClientSettings settings)
    : base_url_(std::move(base_url)),
      http_(std::make_unique<ApiHttpClient>(std::move(interface_name), std::move(settings))) {}

ApiClient::~ApiClient() = default;

namespace {

template <class T>
T decode_answer(const std::string& path, const HttpAnswer& answer) {
    try {
        if (answer.body_error) throw *answer.body_error;
        return from_json<T>(answer.body);
    } catch (const Error& e) {
        throw e.with_context("error decoding response body").with_context("decode response from " + path);
    }
}

// Takes the answer's body over and writes the message straight into the error's text, in room
// made once for the whole body as UTF-8: a large error body is held at most twice at a time (the
// body and the text), plus what replacement characters add.
Error error_answer(const std::string& path, HttpAnswer&& answer) {
    std::string text = "API " + http_status_text(answer.status) + " " + path + ": ";
    {
        const std::string body = answer.body_error ? std::string() : std::move(answer.body);
        const bool valid = is_valid_utf8(body);
        text.reserve(text.size() + (valid ? body.size() : utf8_lossy_size(body)));
        if (!append_error_member(body, text, !valid)) {
            if (valid) {
                text += body;
            } else {
                append_utf8_lossy(text, body);
            }
        }
    }
    // A short message leaves most of the room unused.
    if (text.size() < text.capacity() / 2) text.shrink_to_fit();
    return Error(std::move(text));
}

}  // namespace

template <class T>
T ApiClient::post(const std::string& path, std::string body) const {
    std::optional<T> read;
    const BodyReader reader = [&read](detail::JsonReader& r) {
        T value{};
        detail::read_value(r, value);
        r.finish();
        read.emplace(std::move(value));
    };
    HttpAnswer answer = http_->perform(base_url_ + path, &body, &reader);
    if (answer.status < 200 || answer.status > 299) throw error_answer(path, std::move(answer));
    if (!answer.read_while_arriving || answer.body_error) return decode_answer<T>(path, answer);
    try {
        if (answer.read_failure) std::rethrow_exception(answer.read_failure);
    } catch (const Error& e) {
        throw e.with_context("error decoding response body").with_context("decode response from " + path);
    }
    return std::move(*read);
}

std::string ApiClient::name() const { return "API (processor)"; }

DataSourceMetadata ApiClient::metadata() const {
    static const std::string path = "/api/v1/meta";
    HttpAnswer answer = http_->perform(base_url_ + path, nullptr);
    if (answer.status < 200 || answer.status > 299) throw error_answer(path, std::move(answer));
    DataSourceMetadata meta = decode_answer<MetaResponse>(path, answer).data_source;
    // The page shows this name: a password written into the URL stays hidden.
    meta.name = "API (" + mask_url_password(base_url_) + ")";
    meta.source_type = "api";
    return meta;
}

std::vector<TopClientsRow> ApiClient::top_clients(int32_t year, int32_t limit) const {
    return post<std::vector<TopClientsRow>>("/api/v1/pages/dash/top_clients",
                                            Body().add("limit", limit).add("year", year).done());
}

std::vector<DebtRow> ApiClient::debt(const std::string& date, double min_amount) const {
    return post<std::vector<DebtRow>>("/api/v1/pages/dash/debt",
                                      Body().add("date", date).add("min_amount", min_amount).done());
}

std::vector<YoYRow> ApiClient::yoy(int32_t year, int32_t prev_year) const {
    return post<std::vector<YoYRow>>("/api/v1/pages/dash/yoy",
                                     Body().add("prev_year", prev_year).add("year", year).done());
}

std::vector<SalesRow> ApiClient::sales_mega(int32_t year, const std::optional<std::string>& agency) const {
    return post<std::vector<SalesRow>>("/api/v1/pages/sales/mega",
                                       Body().add_optional("agency", agency).add("year", year).done());
}

std::vector<SalesRow> ApiClient::sales_equipment(int32_t year) const {
    return post<std::vector<SalesRow>>("/api/v1/pages/sales/equipment", Body().add("year", year).done());
}

std::vector<SalesRow> ApiClient::sk123(int32_t year, int32_t k) const {
    return post<std::vector<SalesRow>>("/api/v1/pages/sales/sk123", Body().add("k", k).add("year", year).done());
}

std::vector<SalesRow> ApiClient::payments(int32_t year) const {
    return post<std::vector<SalesRow>>("/api/v1/pages/sales/payments", Body().add("year", year).done());
}

std::vector<SalesByMonthRow> ApiClient::sales_by_month(int32_t year, const std::optional<std::string>& agency) const {
    return post<std::vector<SalesByMonthRow>>("/api/v1/pages/sales/by_month",
                                              Body().add_optional("agency", agency).add("year", year).done());
}

SalesAdvTotal ApiClient::sales_adv_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                         const StrList& directions, const StrList& managers, const StrList& brands,
                                         const StrList& media_types) const {
    return post<SalesAdvTotal>("/api/v1/pages/adv/total", Body()
                                                              .add("brands", brands)
                                                              .add("directions", directions)
                                                              .add("managers", managers)
                                                              .add("media_types", media_types)
                                                              .add("orgs", orgs)
                                                              .add("price_type", price_type)
                                                              .add("year", year)
                                                              .done());
}

SalesMegaTotal ApiClient::sales_mega_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                           const StrList& directions, const StrList& managers, const StrList& brands,
                                           const StrList& media_types) const {
    return post<SalesMegaTotal>("/api/v1/pages/mega/total", Body()
                                                                .add("brands", brands)
                                                                .add("directions", directions)
                                                                .add("managers", managers)
                                                                .add("media_types", media_types)
                                                                .add("orgs", orgs)
                                                                .add("price_type", price_type)
                                                                .add("year", year)
                                                                .done());
}

SalesAdvPayments ApiClient::sales_adv_payments(int32_t days, const std::optional<std::string>& today,
                                               const StrList& orgs, const StrList& directions) const {
    return post<SalesAdvPayments>("/api/v1/pages/adv/payments", Body()
                                                                    .add("days", days)
                                                                    .add("directions", directions)
                                                                    .add("orgs", orgs)
                                                                    .add_optional("today", today)
                                                                    .done());
}

std::vector<PaymentPlanMonth> ApiClient::sales_adv_payment_plan(const StrList& orgs, const StrList& directions) const {
    return post<std::vector<PaymentPlanMonth>>("/api/v1/pages/adv/payment_plan",
                                               Body().add("directions", directions).add("orgs", orgs).done());
}

SalesAdvDebt ApiClient::sales_adv_debt(const std::string& date, const StrList& orgs, const StrList& directions) const {
    return post<SalesAdvDebt>("/api/v1/pages/adv/debt",
                              Body().add("date", date).add("directions", directions).add("orgs", orgs).done());
}

SalesAdvPayments ApiClient::sales_mega_payments(int32_t days, const std::optional<std::string>& today, int32_t year,
                                                const StrList& orgs, const StrList& directions,
                                                const StrList& managers, const StrList& brands,
                                                const StrList& media_types) const {
    return post<SalesAdvPayments>("/api/v1/pages/mega/payments", Body()
                                                                     .add("brands", brands)
                                                                     .add("days", days)
                                                                     .add("directions", directions)
                                                                     .add("managers", managers)
                                                                     .add("media_types", media_types)
                                                                     .add("orgs", orgs)
                                                                     .add_optional("today", today)
                                                                     .add("year", year)
                                                                     .done());
}

MegaPaymentPlan ApiClient::sales_mega_payment_plan(int32_t year, const StrList& orgs, const StrList& directions,
                                                   const StrList& managers, const StrList& brands,
                                                   const StrList& media_types) const {
    return post<MegaPaymentPlan>("/api/v1/pages/mega/payment_plan", Body()
                                                                        .add("brands", brands)
                                                                        .add("directions", directions)
                                                                        .add("managers", managers)
                                                                        .add("media_types", media_types)
                                                                        .add("orgs", orgs)
                                                                        .add("year", year)
                                                                        .done());
}

SalesMegaDebt ApiClient::sales_mega_debt(const std::string& date, int32_t year, const StrList& orgs,
                                         const StrList& directions, const StrList& managers, const StrList& brands,
                                         const StrList& media_types) const {
    return post<SalesMegaDebt>("/api/v1/pages/mega/debt", Body()
                                                              .add("brands", brands)
                                                              .add("date", date)
                                                              .add("directions", directions)
                                                              .add("managers", managers)
                                                              .add("media_types", media_types)
                                                              .add("orgs", orgs)
                                                              .add("year", year)
                                                              .done());
}

SalesEqtTotal ApiClient::sales_eqt_total(int32_t year, const std::string& price_type, const StrList& orgs,
                                         const StrList& directions, const StrList& managers) const {
    return post<SalesEqtTotal>("/api/v1/pages/eqt/total", Body()
                                                              .add("directions", directions)
                                                              .add("managers", managers)
                                                              .add("orgs", orgs)
                                                              .add("price_type", price_type)
                                                              .add("year", year)
                                                              .done());
}

MegaPaymentPlan ApiClient::sales_eqt_payment_plan(const StrList& orgs, const StrList& directions, int32_t leak_year,
                                                  const StrList& leak_orgs, const StrList& leak_directions,
                                                  const StrList& leak_managers) const {
    return post<MegaPaymentPlan>("/api/v1/pages/eqt/payment_plan", Body()
                                                                       .add("directions", directions)
                                                                       .add("leak_directions", leak_directions)
                                                                       .add("leak_managers", leak_managers)
                                                                       .add("leak_orgs", leak_orgs)
                                                                       .add("leak_year", leak_year)
                                                                       .add("orgs", orgs)
                                                                       .done());
}

SalesEqtDebt ApiClient::sales_eqt_debt(const std::string& date, const StrList& orgs, const StrList& directions) const {
    return post<SalesEqtDebt>("/api/v1/pages/eqt/debt",
                              Body().add("date", date).add("directions", directions).add("orgs", orgs).done());
}

Sk12Quarters ApiClient::sk12_quarters(int32_t year, const StrList& orgs, const StrList& directions) const {
    return post<Sk12Quarters>("/api/v1/pages/sk/sk12_quarters",
                              Body().add("directions", directions).add("orgs", orgs).add("year", year).done());
}

Sk3Tab2 ApiClient::sk3_tab2(int32_t year, const StrList& orgs, const StrList& directions,
                            const StrList& project_sources) const {
    return post<Sk3Tab2>("/api/v1/pages/sk/sk3_tab2", Body()
                                                          .add("directions", directions)
                                                          .add("orgs", orgs)
                                                          .add("project_sources", project_sources)
                                                          .add("year", year)
                                                          .done());
}

PlanFactCohort ApiClient::payments_plan_fact(const std::vector<int32_t>& years, const StrList& orgs,
                                             const StrList& directions) const {
    return post<PlanFactCohort>("/api/v1/pages/income/payments_plan_fact",
                                Body().add("directions", directions).add("orgs", orgs).add("years", years).done());
}

std::vector<TeamSalesTable> ApiClient::sales_adv_meeting(const std::string& date, int32_t year,
                                                         int32_t quarter) const {
    return post<std::vector<TeamSalesTable>>("/api/v1/pages/adv/meeting",
                                             Body().add("date", date).add("quarter", quarter).add("year", year).done());
}

CumulativeSales ApiClient::sales_adv_cumulative(int32_t year) const {
    return post<CumulativeSales>("/api/v1/pages/adv/cumulative", Body().add("year", year).done());
}

std::vector<std::string> ApiClient::filter_domain(const std::string& table, const std::string& column,
                                                  const std::vector<DomainCond>& conds) const {
    return post<std::vector<std::string>>(
        "/api/v1/domains/" + percent_encode_segment(table) + "/" + percent_encode_segment(column),
        Body().add_conds("conds", conds).done());
}

}  // namespace ostrel
