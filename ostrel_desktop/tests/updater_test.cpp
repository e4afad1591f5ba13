// The updater against a release server on 127.0.0.1 (TLS with the test authority): the check's
// answers and failure texts, signature checks with packages signed by the minisign tool, the
// package rule, and the replacement of a stand-in executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

#include "fixture_db.hpp"
#include "http_test_server.hpp"
#include "in_child.hpp"
#include "ostrel/error.hpp"
#include "test_pki.hpp"
#include "updater.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::CannedResponse;
using testing::HttpTestServer;
using testing::RecordedRequest;
using testing::TempDir;
using nlohmann::json;

// Expected whenever a check gets no usable manifest: a bad status, a body that is not valid, a
// missing or malformed version, a failed TLS handshake, a closed port.
const std::string kNoRelease = "Could not fetch a valid release JSON from the remote";

// The stream state is not checked, so a file that cannot be opened reads as an empty string and
// shows up as a content mismatch in the caller.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncating an existing file keeps its permission bits, so tests that care about the mode set it
// with chmod afterwards.
void write_file(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string base64(std::string_view bin) {
    // The length macro counts the terminating NUL as well: 12 input bytes give 16 characters plus
    // 1, so 17. The resize to strlen below takes that last byte off again.
    std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Runs a program without a shell (arguments may hold tabs); fails the test unless it exits 0.
void run(std::vector<std::string> argv) {
    // The pointers lead into the strings of `argv`, which is taken by value so that they are
    // writable and live until exec. The list must end with a null pointer for execvp.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child does nothing but redirect and exec. With /dev/null as input a program that prompts
    // gets end of file instead of hanging the test. `_exit` is reached when exec fails; it leaves
    // without running the parent's exit handlers, and 127 makes the assertion below fail.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A fatal assertion returns from this function alone; the caller carries on. The message reads
    // `argv[1]`, so callers pass at least one argument after the program name.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << argv[0] << " " << argv[1];
}

// A tar entry for the hand-made packages.
struct Entry {
    std::string name;
    // Tar type flag: '0' is a regular file, '1' a hard link, '2' a symbolic link, '3' a character
    // device, '5' a folder and 'x' a pax extended header.
    char type = '0';
    std::string data;
    // Target of a link entry; it stays empty for the other kinds.
    std::string link;
};

// Tar stores numbers as zero-padded octal text with a closing NUL inside the field width: 0755
// with width 8 becomes "0000755" and a NUL. The value must fit in width - 1 digits, since further
// digits would be cut off at the end.
std::string octal_field(std::uint64_t value, std::size_t width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    return std::string(buf, width - 1) + '\0';
}

// The header block of `e`, announcing `size` bytes of data.
std::string tar_header(const Entry& e, std::uint64_t size) {
    // Each replace below puts in as many bytes as it takes out, so the block stays 512 bytes long
    // and the fixed offsets stay right. Names and link targets must fit their 100-byte fields.
    std::string h(512, '\0');
    h.replace(0, e.name.size(), e.name);
    h.replace(100, 8, octal_field(0755, 8));
    h.replace(108, 8, octal_field(0, 8));
    h.replace(116, 8, octal_field(0, 8));
    h.replace(124, 12, octal_field(size, 12));
    h.replace(136, 12, octal_field(0, 12));
    h[156] = e.type;
    h.replace(157, e.link.size(), e.link);
    // The explicit length keeps the NUL that belongs to the magic; a plain literal would end
    // before it.
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    // The checksum is defined over the header with its own field filled with eight spaces, so this
    // must come after the other fields are set. The result is written as six digits, a NUL and a
    // space. Even 512 bytes of 255 sum to 130560, which fits in six octal digits.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    h.replace(148, 8, octal_field(sum, 7) + ' ');
    return h;
}

// Data is padded with zeros to a full 512-byte block: "exe" gets 509 of them, while empty data or
// an exact multiple gets none thanks to the outer modulo. The two zero blocks at the end mark the
// end of the archive, so an empty list gives a valid archive without entries.
std::string tar_of(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) {
        out += tar_header(e, e.data.size()) + e.data + std::string((512 - e.data.size() % 512) % 512, '\0');
    }
    return out + std::string(1024, '\0');
}

std::string gzip(std::string_view data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, a single deflate call with Z_FINISH completes the stream, so
    // no loop is needed. The string is cut to the bytes really written afterwards.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// gzip of `head` followed by `zeros` zero bytes, deflated a piece at a time: a package that
// expands far beyond its own size without the test ever holding the expanded bytes.
std::string gzip_then_zeros(std::string_view head, std::size_t zeros) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    const std::string block(std::size_t{1} << 20, '\0');
    char buf[64 * 1024];
    // Pushes one piece through the shared stream. A completely filled output buffer may mean that
    // more output is waiting, so the loop goes on until deflate leaves space in it and has taken
    // all the input.
    const auto feed = [&](std::string_view in, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0 || zs.avail_in > 0);
    };
    feed(head, Z_NO_FLUSH);
    // Subtracting the smaller of the two values ends the count exactly at zero, without wrapping
    // below it. For 128 MiB + 1024 this feeds 128 full blocks and then 1024 bytes.
    for (; zeros > 0; zeros -= std::min(zeros, block.size())) {
        feed(std::string_view(block).substr(0, std::min(zeros, block.size())), Z_NO_FLUSH);
    }
    // The pieces so far may still sit inside zlib; finishing with no input writes them out along
    // with the gzip trailer.
    feed({}, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// The fixed seed gives the same bytes on each run. They hardly compress, so a package made from
// them stays about as large as its contents, which the size limit, progress and truncation tests
// depend on.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

std::string error_of(const std::function<void()>& fn) { return testing::error_text(fn); }

// Port 0 lets the system pick a free port. The acceptor is closed on return, so nothing of this
// test listens there and a connection fails quickly.
uint16_t closed_port() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Two Minisign key pairs, made once; the first one is the updater's. The secret keys are kept in
// memory and written only for a signature, into a folder that goes with it.
struct Keys {
    // Base64 of the whole .pub file, comment line included, which is the form the updater's
    // settings take.
    std::string pubkey_b64, other_pubkey_b64;
    std::string secret, other_secret;
    Keys() {
        TempDir dir;
        // `-W` makes a key without a password. Otherwise minisign would ask for one, and `run`
        // gives it no input to answer with.
        run({"minisign", "-G", "-W", "-f", "-p", dir.file("a.pub"), "-s", dir.file("a.key")});
        run({"minisign", "-G", "-W", "-f", "-p", dir.file("b.pub"), "-s", dir.file("b.key")});
        pubkey_b64 = base64(read_file(dir.file("a.pub")));
        other_pubkey_b64 = base64(read_file(dir.file("b.pub")));
        secret = read_file(dir.file("a.key"));
        other_secret = read_file(dir.file("b.key"));
    }
    // Base64 of the .minisig file of `data`.
    std::string sign(std::string_view data, const std::string& trusted = "timestamp:1\tfile:pkg\tversion:0.2.12",
                     bool legacy = false, bool other_key = false) const {
        TempDir work;
        write_file(work.file("pkg"), data);
        write_file(work.file("key"), other_key ? other_secret : secret);
        // The trusted comment travels as a single argument, so its tabs reach minisign unchanged.
        std::vector<std::string> argv = {"minisign", "-S", "-s", work.file("key"), "-m",
                                         work.file("pkg"), "-x", work.file("pkg.minisig"), "-t", trusted};
        // `-l` goes in right after `-S` and asks for the legacy format, which signs the file
        // itself rather than its hash.
        if (legacy) argv.insert(argv.begin() + 2, "-l");
        run(argv);
        return base64(read_file(work.file("pkg.minisig")));
    }
};

// Key generation runs on the first call and is shared by the tests after it. The object is never
// deleted, so no destructor runs at exit.
const Keys& keys() {
    static const Keys* k = new Keys();
    return *k;
}

// Gives each test its own TLS server, route table, home folder and installed executable. A test
// sets routes, makes an updater that points at them, and then looks at the answers, the recorded
// requests and the target file.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library was already initialised, as happens from the
        // second test on, so only a negative value counts as failure.
        ASSERT_EQ(sodium_init() < 0, false);
        testing::clear_proxy_env(env_);
        env_.set("HOME", home_.path().string());
        const testing::TestPki& pki = testing::test_pki();
        server_ = std::make_unique<HttpTestServer>(
            [this](const RecordedRequest& req) {
                // The test may change routes while the server answers, so both sides take the
                // lock. The response is copied out before the lock is released.
                std::lock_guard lock(mutex_);
                const auto it = routes_.find(req.target);
                if (it != routes_.end()) return it->second;
                // Paths without a route answer 404; the test of a missing package relies on this.
                CannedResponse r;
                r.status = 404;
                return r;
            },
            testing::TlsIdentity{pki.server_cert_pem, pki.server_key_pem});
        // The target is the sole file in its folder, so a leftover temporary file can be found by
        // counting entries.
        target_ = app_dir_.file("ostrel_desktop");
        write_file(target_, "old build");
        ::chmod(target_.c_str(), 0755);
    }

    // Replaces an earlier answer for the same path and takes effect with the next request, so a
    // single updater can be shown different manifests in turn.
    void route(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        CannedResponse r;
        r.status = status;
        r.body = std::move(body);
        routes_[path] = r;
    }
    std::string url(const std::string& path) const { return server_->base_url() + path; }

    // The running version is 0.2.11, the reference for the manifests in these tests. An empty key
    // means the test's first key. Trust roots, target and connect timeout are overwritten, while
    // other options such as `progress_step` and `max_package_bytes` stay as the caller set them.
    updater::Updater make(std::string pubkey = "", updater::Options options = {}) {
        options.trust_roots_pem = testing::test_pki().ca_pem;
        options.install_target = target_;
        options.connect_timeout_ms = 5000;
        return updater::Updater("0.2.11", {{url("/latest.json")}, pubkey.empty() ? keys().pubkey_b64 : pubkey},
                                options);
    }

    // Serves `package` and a manifest offering it as 0.2.12 with `signature`.
    void offer(const std::string& package, const std::string& signature) {
        route("/pkg.tar.gz", 200, package);
        route("/latest.json", 200,
              json{{"version", "0.2.12"}, {"url", url("/pkg.tar.gz")}, {"signature", signature}}.dump());
    }

    // Checks, then installs; returns the progress messages.
    std::vector<json> install(updater::Updater& u) {
        // The `rid` in the check's answer names the update to install. If the check offers
        // nothing, the expectation fails and `at` then throws on the null value, so no download is
        // started.
        const json update = u.check();
        EXPECT_TRUE(update.is_object());
        std::vector<json> messages;
        u.download_and_install(update.at("rid").get<std::uint64_t>(),
                               [&](const json& m) { messages.push_back(m); });
        return messages;
    }

    // Checks the contents and that the folder holds exactly one entry, so a refused update may
    // leave neither a changed executable nor a partial file beside it.
    void expect_target_unchanged() {
        EXPECT_EQ(read_file(target_), "old build");
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_dir_.path())) ++files;
        EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    }

    testing::ScopedEnv env_;
    TempDir home_, app_dir_;
    std::string target_;
    // Guards `routes_`. It is not recursive, so `route` must not be called while it is held.
    std::mutex mutex_;
    std::map<std::string, CannedResponse> routes_;
    // Declared last and therefore destroyed first, while the routes and the mutex that its handler
    // uses still exist.
    std::unique_ptr<HttpTestServer> server_;
};

// ---------------------------------------------------------------------------------------------
// Versions and settings

TEST(UpdaterVersion, OrdersBySemanticVersionRules) {
    struct Case {
        std::string a, b;
        // Expected sign when `a` is compared with `b`; the swapped comparison must give the
        // opposite.
        int order;
    };
    // Numbers compare by value, not as text: 0.10.0 is above 0.9.9 and alpha.2 below alpha.10. A
    // pre-release is below its release, a shorter list of identifiers below a longer one, and a
    // numeric identifier below a word. Build metadata counts here although SemVer leaves it out of
    // precedence, so 0.2.11+build.1 is above 0.2.11.
    for (const Case& c : std::vector<Case>{{"0.2.12", "0.2.11", 1},
                                           {"v0.2.11", "0.2.11", 0},
                                           {"0.10.0", "0.9.9", 1},
                                           {"0.2.12-rc.1", "0.2.12", -1},
                                           {"0.2.12-rc.1", "0.2.11", 1},
                                           {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
                                           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                           {"1.0.0-1", "1.0.0-alpha", -1},
                                           {"0.2.11+build.1", "0.2.11", 1}}) {
        const auto a = updater::parse_version(c.a), b = updater::parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(updater::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(updater::compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
    }
    // A version needs exactly three numbers without leading zeros. One lowercase `v` may stand in
    // front, and a dash must be followed by a valid pre-release, so both "0.2.11-" and "0.2.11-01"
    // fail.
    for (const char* bad : {"", "0.2", "0.2.11.1", "01.2.3", "0.2.x", "vv0.2.11", "0.2.11-", "0.2.11-01", "V0.2.11"}) {
        EXPECT_FALSE(updater::parse_version(bad)) << bad;
    }
    // The text form drops the leading `v` but keeps the pre-release and the build metadata.
    EXPECT_EQ(updater::parse_version("v1.2.3-rc.1+b.7")->text(), "1.2.3-rc.1+b.7");
}

TEST(UpdaterSettings, EndpointsMustUseHttps) {
    const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
    // The bad address stands second, behind a valid one, so a check of the first endpoint alone
    // would not pass. An address without a scheme is refused too.
    for (const char* endpoint : {"http://127.0.0.1:9/latest.json", "ftp://127.0.0.1/latest.json", "latest.json"}) {
        EXPECT_EQ(error_of([&] {
                      updater::parse_settings(json{{"endpoints", {"https://127.0.0.1/a.json", endpoint}}});
                  }),
                  insecure)
            << endpoint;
    }
    // The scheme is matched without regard to case, and the endpoint is kept as it was written.
    const updater::Settings s = updater::parse_settings(
        json{{"active", true}, {"dialog", false}, {"endpoints", {"HTTPS://127.0.0.1/x.json"}}, {"pubkey", "abc"}});
    EXPECT_EQ(s.endpoints, std::vector<std::string>{"HTTPS://127.0.0.1/x.json"});
    EXPECT_EQ(s.pubkey, "abc");
    // The constructor applies the same rule, so settings that did not come from `parse_settings`
    // are held to it as well.
    EXPECT_EQ(error_of([] { updater::Updater("0.2.11", {{"http://127.0.0.1/x"}, ""}); }), insecure);
}

// ---------------------------------------------------------------------------------------------
// Check

TEST_F(UpdaterTest, OffersOnlyGreaterVersions) {
    struct Case {
        int status;
        json manifest;
        // Empty when the check must answer null, which is a normal result and not an error.
        std::optional<std::string> offered;
    };
    // The check neither downloads the package nor verifies its signature, so placeholder values
    // are enough here.
    const json pkg = {{"url", "https://127.0.0.1/p"}, {"signature", "c2ln"}};
    auto with = [&](json m) {
        m.update(pkg);
        return m;
    };
    // A 204 means no update. Without a `version` the `name` field is used, and any `v` is dropped
    // from the answer. The notes hold 100 opening brackets, an escaped quote and a brace: a limit
    // on nesting must not count brackets inside a string, nor take the escaped quote for its end.
    // Status 201 is accepted like 200.
    for (const Case& c : std::vector<Case>{
             {204, nullptr, std::nullopt},
             {200, with({{"version", "0.2.11"}}), std::nullopt},
             {200, with({{"version", "v0.2.11"}}), std::nullopt},
             {200, with({{"version", "0.2.10"}}), std::nullopt},
             {200, with({{"version", "0.2.11-rc.1"}}), std::nullopt},
             {200, with({{"version", "0.1.99"}}), std::nullopt},
             {200, with({{"version", "0.2.12"}}), "0.2.12"},
             {200, with({{"version", "v0.2.12"}}), "0.2.12"},
             {200, with({{"name", "v0.3.0"}}), "0.3.0"},
             {200, with({{"version", "0.2.12"}, {"notes", std::string(100, '[') + "\"{"}}), "0.2.12"},
             {201, with({{"version", "0.2.12-rc.1"}}), "0.2.12-rc.1"},
         }) {
        // A null manifest is sent as an empty body; dumping it would send the text "null".
        route("/latest.json", c.status, c.manifest.is_null() ? "" : c.manifest.dump());
        updater::Updater u = make();
        json result;
        ASSERT_NO_THROW(result = u.check()) << c.manifest;
        if (!c.offered) {
            EXPECT_TRUE(result.is_null()) << c.manifest;
        } else {
            EXPECT_EQ(result.value("version", ""), *c.offered) << c.manifest;
        }
    }
    // The server records the requests of all the cases; the first stands for the rest.
    const auto requests = server_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept").value_or(""), "application/json");
}

TEST_F(UpdaterTest, DescriptionCarriesTheManifest) {
    // Two platforms are listed, and the entry for another system must not get in the way. The
    // version has a `v` that the answer's `version` drops, while `rawJson` must still equal the
    // manifest as sent.
    const json manifest = {{"version", "v0.2.12"},
                           {"notes", "Новые отчёты"},
                           {"pub_date", "2026-01-15T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64", {{"url", url("/pkg.tar.gz")}, {"signature", "c2ln"}}},
                             {"darwin-aarch64", {{"url", "https://127.0.0.1/other"}, {"signature", "c2ln"}}}}}};
    route("/latest.json", 200, manifest.dump());
    updater::Updater u = make();
    const json d = u.check();
    EXPECT_TRUE(d.at("rid").is_number_unsigned());
    EXPECT_EQ(d.at("currentVersion"), "0.2.11");
    EXPECT_EQ(d.at("version"), "0.2.12");
    EXPECT_EQ(d.at("date"), "2026-01-15T10:00:00Z");
    EXPECT_EQ(d.at("body"), "Новые отчёты");
    EXPECT_EQ(d.at("rawJson"), manifest);

    // The same updater checks again with the optional fields left out. They must be present as
    // null, since `at` throws on a missing key, and the second offer gets a new `rid`.
    route("/latest.json", 200, json{{"version", "0.2.12"}, {"url", "https://127.0.0.1/p"}, {"signature", "c2ln"}}.dump());
    const json bare = u.check();
    EXPECT_TRUE(bare.at("date").is_null());
    EXPECT_TRUE(bare.at("body").is_null());
    EXPECT_NE(bare.at("rid"), d.at("rid"));
}

TEST_F(UpdaterTest, CheckFailureTexts) {
    // Names the platform keys in the order they are tried, the one with the `-app` suffix first.
    const std::string none =
        "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
        "`platforms` object";
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const json entry = {{"url", "https://127.0.0.1/p"}, {"signature", "c2ln"}};
    // The status is judged before the body, so a 500 with a valid version still gives no release.
    // A version must be a string that parses: "0.2" and the number 12 are both refused. In the
    // last case the platform key exists but its entry lacks a signature, which counts as not
    // found.
    for (const Case& c : std::vector<Case>{
             {404, "", kNoRelease},
             {500, R"({"version":"0.2.12"})", kNoRelease},
             {200, "not json", kNoRelease},
             {200, R"(["0.2.12"])", kNoRelease},
             {200, R"({"notes":"x"})", kNoRelease},
             {200, R"({"version":"0.2"})", kNoRelease},
             {200, R"({"version":12})", kNoRelease},
             // Nesting this deep would exhaust the stack when the description is written.
             {200,
              R"({"version":"0.2.12","url":"https://127.0.0.1/p","signature":"c2ln","x":)" + std::string(100000, '[') +
                  std::string(100000, ']') + "}",
              kNoRelease},
             {200, R"({"version":"0.2.12","signature":"c2ln"})", "the `url` field was not set on the updater response"},
             {200, R"({"version":"0.2.12","url":"https://127.0.0.1/p"})",
              "the `signature` field was not set on the updater response"},
             {200, json{{"version", "0.2.12"}, {"platforms", {{"darwin-aarch64", entry}}}}.dump(), none},
             {200, json{{"version", "0.2.12"}, {"platforms", {{"linux-x86_64-app", {{"url", "https://127.0.0.1/p"}}}}}}.dump(),
              none},
         }) {
        route("/latest.json", c.status, c.body);
        updater::Updater u = make();
        EXPECT_EQ(error_of([&] { u.check(); }), c.error) << c.status << " " << c.body;
    }
    // A release that is not newer needs no package fields.
    route("/latest.json", 200, R"({"version":"0.2.11"})");
    // The version is compared before the package fields are looked at, so this manifest without
    // `url` and `signature` gives null rather than an error.
    EXPECT_TRUE(make().check().is_null());
}

TEST_F(UpdaterTest, UnreachableOrUntrustedServerGivesNoRelease) {
    route("/latest.json", 200, R"({"version":"0.2.12","url":"https://127.0.0.1/p","signature":"c2ln"})");
    // No trust roots are given, so the built-in ones apply and the test authority is unknown to
    // them. The route serves a good manifest, which leaves the certificate as the reason for the
    // failure.
    updater::Options trusting_nothing_of_ours;
    trusting_nothing_of_ours.connect_timeout_ms = 5000;
    trusting_nothing_of_ours.install_target = target_;
    updater::Updater builtin_roots("0.2.11", {{url("/latest.json")}, keys().pubkey_b64}, trusting_nothing_of_ours);
    EXPECT_EQ(error_of([&] { builtin_roots.check(); }), kNoRelease);

    updater::Options options;
    options.trust_roots_pem = testing::test_pki().ca_pem;
    updater::Updater closed("0.2.11",
                            {{"https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json"}, keys().pubkey_b64},
                            options);
    EXPECT_EQ(error_of([&] { closed.check(); }), kNoRelease);

    // The next endpoint is asked when one fails.
    updater::Updater fallback("0.2.11",
                              {{"https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json",
                                url("/latest.json")},
                               keys().pubkey_b64},
                              options);
    EXPECT_EQ(fallback.check().at("version"), "0.2.12");
}

// ---------------------------------------------------------------------------------------------
// Download and install

TEST_F(UpdaterTest, InstallReplacesTheExecutableAndReportsProgress) {
    // These 307,200 bytes hardly shrink, so with a progress step of 40,000 bytes the download has
    // to be reported in several messages.
    const std::string exe = random_bytes(300 * 1024);
    const std::string package = gzip(tar_of({{"ostrel_desktop", '0', exe, ""}}));
    struct Case {
        std::string name;
        bool legacy;
        std::string trusted;
        bool platforms;
        bool redirected = false;
    };
    // The version in the trusted comment is compared as a version, so v0.2.12 matches the
    // announced 0.2.12. A comment without a version is accepted.
    for (const Case& c : std::vector<Case>{
             {"prehashed, top-level url", false, "timestamp:1\tfile:pkg\tversion:0.2.12", false},
             {"legacy, platform key", true, "timestamp:1\tfile:pkg\tversion:v0.2.12", true},
             {"no version in the trusted comment, redirected download", false, "timestamp:1\tfile:pkg", false, true},
         }) {
        SCOPED_TRACE(c.name);
        // The previous case has replaced the file, so each one starts from the old contents. Mode
        // 0750 differs from the 0755 of the setup, which shows that the mode is taken over from
        // the old file.
        write_file(target_, "old build");
        ::chmod(target_.c_str(), 0750);
        const std::string signature = keys().sign(package, c.trusted, c.legacy);
        offer(package, signature);
        if (c.platforms) {
            // The matching platform entry must win over the top-level `url`, which leads nowhere.
            // The `-app` entry is tried first but has no signature, so the choice falls to
            // `linux-x86_64`.
            route("/latest.json", 200,
                  json{{"version", "0.2.12"},
                       {"url", "https://127.0.0.1:1/wrong"},
                       {"platforms",
                        {{"linux-x86_64", {{"url", url("/pkg.tar.gz")}, {"signature", signature}}},
                         {"linux-x86_64-app", {{"url", url("/nothing")}}}}}}
                      .dump());
        }
        // The redirect has a body of its own. Its bytes must reach neither the package nor the
        // progress sum, which is compared with the package size below.
        if (c.redirected) {
            CannedResponse moved;
            moved.status = 302;
            moved.headers = {{"Location", url("/pkg.tar.gz")}};
            moved.body = "moved elsewhere";
            {
                // `route` cannot set headers, so the table is changed directly. The inner block
                // releases the mutex before `route` locks it again; without it the test would
                // deadlock.
                std::lock_guard lock(mutex_);
                routes_["/moved"] = moved;
            }
            route("/latest.json", 200,
                  json{{"version", "0.2.12"}, {"url", url("/moved")}, {"signature", signature}}.dump());
        }
        updater::Options options;
        options.progress_step = 40000;
        updater::Updater u = make("", options);
        const std::vector<json> messages = install(u);

        EXPECT_EQ(read_file(target_), exe);
        struct stat st {};
        ASSERT_EQ(::stat(target_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_dir_.path())) ++files;
        EXPECT_EQ(files, 1u);

        // The checks below need a first, a last and at least one message between them, so a
        // shorter list stops the test here.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages.front(), (json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
        EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
        std::size_t sum = 0;
        // Covers the messages between Started and Finished. Writing `i + 1 < size` avoids a
        // subtraction on an unsigned value.
        for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
            EXPECT_EQ(messages[i].at("event"), "Progress");
            sum += messages[i].at("data").at("chunkLength").get<std::size_t>();
        }
        EXPECT_EQ(sum, package.size());
        EXPECT_GT(messages.size(), 3u);  // the package spans several messages
    }
    const auto requests = server_->requests();
    // The redirected case runs last, so the final two requests are the redirect and its target.
    // The Accept header of a download differs from that of a check and is still sent after the
    // redirect.
    EXPECT_EQ(requests.back().target, "/pkg.tar.gz");
    EXPECT_EQ(requests[requests.size() - 2].target, "/moved");
    EXPECT_EQ(requests.back().header("Accept").value_or(""), "application/octet-stream");
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheExecutableAsItWas) {
    const std::string package = gzip(tar_of({{"ostrel_desktop", '0', "new build", ""}}));
    std::string tampered = package;
    // One flipped bit in the middle damages the package. The expected text is about the signature
    // and not about gzip, so verification has to come before unpacking.
    tampered[tampered.size() / 2] ^= 0x01;
    // A signature whose trusted comment was edited after signing.
    const std::string good = keys().sign(package);
    std::string sig_file;
    {
        // Base64 decodes to fewer bytes than it has characters, so the encoded size is room
        // enough; `len` then gives the real length.
        std::string bin(good.size(), '\0');
        size_t len = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), good.data(), good.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
        bin.resize(len);
        // The new text has the same 14 characters, so the rest of the file keeps its place. The
        // signature over the package still holds, and just the second one, which covers the
        // trusted comment, breaks.
        const auto at = bin.find("version:0.2.12");
        sig_file = bin.replace(at, 14, "version:0.2.13");
    }
    // This package gets a valid signature in its case below, to show that the rule on entries
    // applies to signed packages as well.
    const std::string symlink_pkg = gzip(tar_of({{"ostrel_desktop", '2', "", "/bin/sh"}}));
    struct Case {
        std::string name, package, signature, error;
        std::string pubkey = "";
    };
    const std::string invalid = "the signature of the update package is not valid: ";
    // The key mismatch is tested from both sides: a signature made with the second key, and an
    // updater that holds the second key. The version case has a valid signature for 0.2.13 while
    // the manifest says 0.2.12, so an old or different signed package cannot be passed off as the
    // announced one.
    for (const Case& c : std::vector<Case>{
             {"package changed", tampered, good, invalid + "the package does not match its signature"},
             {"another key", package, keys().sign(package, "timestamp:1", false, true),
              invalid + "it was made with another key"},
             {"updater holds another key", package, good, invalid + "it was made with another key",
              keys().other_pubkey_b64},
             {"not base64", package, "not*base64", invalid + "it is not valid Base64"},
             {"not minisign", package, base64("hello\nworld\n"), invalid + "it is not a Minisign signature"},
             {"trusted comment edited", package, base64(sig_file), invalid + "its trusted comment does not match"},
             {"signed for another version", package, keys().sign(package, "timestamp:1\tversion:0.2.13"),
              "The update was signed for version 0.2.13 but the update endpoint announced version 0.2.12. The "
              "endpoint response may have been tampered with to force installing a different release."},
             {"signed link entry", symlink_pkg, keys().sign(symlink_pkg),
              "the update package holds an entry that is not allowed: `ostrel_desktop` (a link)"},
             {"bad public key", package, good, "the updater's public key is not a Minisign public key",
              base64("untrusted comment: x\nAAAA\n")},
         }) {
        SCOPED_TRACE(c.name);
        offer(c.package, c.signature);
        updater::Updater u = make(c.pubkey);
        const std::string error = error_of([&] { install(u); });
        // Only the beginning is compared, so the message may go on with further detail.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        expect_target_unchanged();
    }
}

TEST_F(UpdaterTest, DownloadFailures) {
    const std::string package = gzip(tar_of({{"ostrel_desktop", '0', random_bytes(5000), ""}}));
    offer(package, keys().sign(package));
    updater::Options small;
    // The package holds 5000 random bytes and stays well above this limit after compression. The
    // limit applies to the downloaded answer, before anything is unpacked.
    small.max_package_bytes = 1000;
    updater::Updater capped = make("", small);
    EXPECT_EQ(error_of([&] { install(capped); }), "Failed to download the update: the answer is larger than 1000 bytes");
    expect_target_unchanged();

    // A failing progress function (called from inside the transfer) ends the download cleanly.
    updater::Updater uncapped = make();
    // Checked by hand instead of through `install`, because the download needs a progress function
    // of its own that throws.
    const json update = uncapped.check();
    EXPECT_EQ(error_of([&] {
                  uncapped.download_and_install(update.at("rid").get<std::uint64_t>(),
                                                [](const json&) { throw Error("the page went away"); });
              }),
              "Failed to download the update: the page went away");
    expect_target_unchanged();

    route("/latest.json", 200,
          json{{"version", "0.2.12"}, {"url", url("/missing.tar.gz")}, {"signature", keys().sign(package)}}.dump());
    // This updater is used for the remaining cases: each `install` checks again and so picks up
    // the manifest set just before it.
    updater::Updater u = make();
    EXPECT_EQ(error_of([&] { install(u); }), "Download request failed with status: 404");
    expect_target_unchanged();

    route("/latest.json", 200,
          json{{"version", "0.2.12"}, {"url", "http://127.0.0.1:1/p.tar.gz"}, {"signature", "c2ln"}}.dump());
    // The address is refused for its scheme, so nothing needs to listen on port 1.
    EXPECT_EQ(error_of([&] { install(u); }),
              "the update package's address must use a secure protocol like `https`");
    // No check returned this number. Updates can be installed only by a `rid` that the same
    // updater knows.
    EXPECT_EQ(error_of([&] { u.download_and_install(999, [](const json&) {}); }),
              "the update 999 is unknown: check for updates again");
}

TEST(UpdaterHooks, EveryFailureIsAnsweredAsARejection) {
    const shell::UpdaterHooks hooks = updater::make_hooks();
    // Runs a hook with a reply that stores its envelope. The hook must answer before it returns:
    // an envelope that is still empty would make the parse throw and fail the test.
    const auto answer = [](const std::function<void(shell::Request&)>& hook, json args) {
        std::string envelope;
        shell::Request req("plugin:updater|x", std::move(args), "main", "main",
                           shell::Reply("plugin:updater|x", [&](std::string e) { envelope = std::move(e); }));
        hook(req);
        return json::parse(envelope);
    };
    // The missing argument is reported before the settings are looked for, otherwise the answer
    // would be the one about the application.
    EXPECT_EQ(answer(hooks.download_and_install, json::object()),
              (json{{"ok", false}, {"error", "invalid args `rid` for command `download_and_install`"}}));
    // Without an application there are no settings; the refusal is answered, and kept.
    const json refused = {{"ok", false}, {"error", "no running application"}};
    EXPECT_EQ(answer(hooks.check, json::object()), refused);
    EXPECT_EQ(answer(hooks.check, json::object()), refused);
    EXPECT_EQ(answer(hooks.download_and_install, json::parse(R"({"rid":1,"onEvent":{"__channel":1}})")), refused);
}

// ---------------------------------------------------------------------------------------------
// Package rule and replacement

TEST(UpdaterPackage, OnlyTheTopLevelExecutableIsAccepted) {
    const std::size_t cap = 1 << 20;
    EXPECT_EQ(updater::unpack_executable(gzip(tar_of({{"ostrel_desktop", '0', "exe", ""}})), cap), "exe");
    // Tar writes these names when it packs a folder as ".", so the folder entry "./" and the "./"
    // prefix have to be accepted.
    EXPECT_EQ(updater::unpack_executable(gzip(tar_of({{"./", '5', "", ""}, {"./ostrel_desktop", '0', "exe", ""}})), cap),
              "exe");
    struct Case {
        std::vector<Entry> entries;
        std::string error;
    };
    const std::string refused = "the update package holds an entry that is not allowed: ";
    // Paths that climb out are told apart from those that stay inside but name something else:
    // "a/../../ostrel_desktop" goes one level above the package, "bin/ostrel_desktop" does not. A
    // pax header can give the entry after it another name, so the kind is refused as a whole. The
    // empty list is a valid archive with nothing in it.
    for (const Case& c : std::vector<Case>{
             {{{"/ostrel_desktop", '0', "x", ""}}, refused + "`/ostrel_desktop` (a path outside the package)"},
             {{{"../ostrel_desktop", '0', "x", ""}}, refused + "`../ostrel_desktop` (a path outside the package)"},
             {{{"a/../../ostrel_desktop", '0', "x", ""}}, refused + "`a/../../ostrel_desktop` (a path outside the package)"},
             {{{"bin/ostrel_desktop", '0', "x", ""}}, refused + "`bin/ostrel_desktop` (not the application)"},
             {{{"ostrel_desktop", '0', "x", ""}, {"README", '0', "r", ""}}, refused + "`README` (not the application)"},
             {{{"ostrel_desktop", '0', "x", ""}, {"ostrel_desktop", '0', "y", ""}},
              refused + "`ostrel_desktop` (a second copy of the application)"},
             {{{"ostrel_desktop", '1', "", "other"}}, refused + "`ostrel_desktop` (a link)"},
             {{{"ostrel_desktop", '3', "", ""}}, refused + "`ostrel_desktop` (a device or pipe)"},
             {{{"bin", '5', "", ""}}, refused + "`bin` (a folder)"},
             {{{"pax", 'x', "30 path=/etc/ostrel_desktop\n", ""}, {"ostrel_desktop", '0', "x", ""}},
              refused + "`pax` (an entry of an unsupported kind)"},
             {{}, "the update package does not hold the application `ostrel_desktop`"},
         }) {
        EXPECT_EQ(error_of([&] { updater::unpack_executable(gzip(tar_of(c.entries)), cap); }), c.error) << c.error;
    }
    // The two bytes of "xx" are over a limit of 1, so the size of the entry itself is refused.
    EXPECT_EQ(error_of([] { updater::unpack_executable(gzip(tar_of({{"ostrel_desktop", '0', "xx", ""}})), 1); }),
              "the update package holds an entry that is not allowed: `ostrel_desktop` (too large)");
    EXPECT_EQ(error_of([] { updater::unpack_executable("plain text", 1 << 20); }),
              "the update package is not a gzip-compressed archive");
    // Half of the compressed stream: here the gzip layer ends early, which has its own text, apart
    // from a tar archive that is cut inside a complete gzip stream.
    const std::string whole = gzip(tar_of({{"ostrel_desktop", '0', random_bytes(4000), ""}}));
    EXPECT_EQ(error_of([&] { updater::unpack_executable(whole.substr(0, whole.size() / 2), 1 << 20); }),
              "the update package is truncated");
    // 700 bytes are enough for a full header block, but it is not a valid one, so this is not
    // reported as an incomplete archive.
    EXPECT_EQ(error_of([] { updater::unpack_executable(gzip(std::string(700, 'a')), 1 << 20); }),
              "the update package is not a valid tar archive");
    // 2048 bytes hold the 512-byte header and 1536 of the 4000 data bytes. The gzip stream around
    // them is complete, so the tar reader has to notice the missing rest.
    const std::string cut = tar_of({{"ostrel_desktop", '0', random_bytes(4000), ""}}).substr(0, 2048);
    EXPECT_EQ(error_of([&] { updater::unpack_executable(gzip(cut), 1 << 20); }),
              "the update package is not a complete tar archive");
}

// Kibibytes of a "VmRSS:"/"VmHWM:" line of /proc/self/status; -1 when absent.
// Unpacking holds the executable and little else, however far the package expands: its result
// or error text, and how far its peak resident memory rose, measured in a child process.
TEST(UpdaterPackage, UnpackingMemoryStaysNearTheExecutableSize) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::size_t cap = 32 * MiB;
    const std::string exe(16 * MiB, 'x');
    const std::string too_large = "the update package unpacks to more than the allowed size";
    struct Case {
        std::string name, package, result;
        // Upper limit, in bytes, for the rise of the peak memory during unpacking.
        std::size_t peak_bound;
    };
    // The first two packages expand to at least 128 MiB against a limit of 32, yet may add less
    // than 8 MiB, so they must be refused without buffering up to the limit. In the second the
    // zeros after the archive's end still count. The large application may use its own 16 MiB plus
    // 8; holding a second full copy would go past that.
    for (const Case& c : std::vector<Case>{
             {"an entry four times the limit",
              gzip_then_zeros(tar_header({"ostrel_desktop", '0', "", ""}, 128 * MiB), 128 * MiB + 1024), too_large,
              8 * MiB},
             {"the application, then zeros past the end of the archive",
              gzip_then_zeros(tar_of({{"ostrel_desktop", '0', "exe", ""}}), 128 * MiB), too_large, 8 * MiB},
             {"a large application", gzip(tar_of({{"ostrel_desktop", '0', exe, ""}})), "unpacked", exe.size() + 8 * MiB},
         }) {
        SCOPED_TRACE(c.name);
        const ostrel::test::PeakGrowth growth = ostrel::test::peak_growth_in_child([&](const auto& start) {
            start();
            // The work runs in a child process, where variables and test failures do not reach the
            // parent, so the outcome is returned as text.
            std::string result = "unpacked";
            try {
                if (updater::unpack_executable(c.package, cap) != exe) result = "wrong contents";
            } catch (const std::exception& e) {
                result = e.what();
            }
            return result;
        });
        EXPECT_EQ(growth.text, c.result);
        // A negative value means no measurement. Cast to an unsigned type below it would look like
        // a huge growth and give a misleading failure.
        if (growth.kib < 0) {
            ADD_FAILURE() << "the peak memory of the child could not be read";
        } else {
            EXPECT_LT(static_cast<std::size_t>(growth.kib) * 1024, c.peak_bound) << growth.kib << " KiB";
        }
    }
}

TEST(UpdaterPackage, ArchivesMadeByTarAreAccepted) {
    TempDir dir;
    fs::create_directory(dir.path() / "release");
    write_file(dir.file("release/ostrel_desktop"), "built");
    // Two shapes of archive: this one holds the bare file name in ustar format, the next packs the
    // folder as "." in tar's default format, which adds a folder entry and "./" in front of the
    // name.
    run({"tar", "--format=ustar", "-czf", dir.file("a.tar.gz"), "-C", dir.file("release"), "ostrel_desktop"});
    run({"tar", "-czf", dir.file("b.tar.gz"), "-C", dir.file("release"), "."});
    EXPECT_EQ(updater::unpack_executable(read_file(dir.file("a.tar.gz")), 1 << 20), "built");
    EXPECT_EQ(updater::unpack_executable(read_file(dir.file("b.tar.gz")), 1 << 20), "built");
}

TEST(UpdaterPackage, UnwritableFolderIsReported) {
    TempDir dir;
    // The outer folder is opened to all users below so that the child can still reach `app` after
    // giving up root. `app` itself loses write permission, so no file can be created or renamed in
    // it.
    fs::create_directory(dir.path() / "app");
    write_file(dir.file("app/ostrel_desktop"), "old");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("app").c_str(), 0555);
    // Root may write everywhere: then the replacement runs in a child that has given up root.
    const bool as_root = ::geteuid() == 0;
    // Carries the error text from the child to the parent, since the child's memory is a separate
    // copy.
    int pipefd[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipefd), 0);
    // For an ordinary user nothing is forked, and pid 0 sends this process itself through the
    // branch below.
    const pid_t pid = as_root ? ::fork() : 0;
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 3 makes the parent's status check fail.
        if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string error = error_of([&] { updater::replace_file(dir.file("app/ostrel_desktop"), "new"); });
        if (!as_root) {
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            EXPECT_NE(error.find("is not writable"), std::string::npos) << error;
        } else {
            // The child sends its text and leaves with `_exit`, so it neither continues with the
            // rest of the test run nor removes the temporary folder that the parent still needs.
            ssize_t ignored = ::write(pipefd[1], error.data(), error.size());
            (void)ignored;
            ::_exit(0);
        }
    } else {
        ::close(pipefd[1]);
        // The parent has closed its own write end above; with it open, the read loop would never
        // see the end of the data. Reading comes before waitpid so that a child with a full pipe
        // cannot block both.
        std::string error;
        char buf[512];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<size_t>(n));
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not drop root";
        EXPECT_NE(error.find("is not writable"), std::string::npos) << error;
    }
    ::chmod(dir.file("app").c_str(), 0755);
    // The folder has been made writable again above, so that the temporary folder can be removed
    // with its contents. The failed replacement must have left the old file in place.
    EXPECT_EQ(read_file(dir.file("app/ostrel_desktop")), "old");
}

}  // namespace
}  // namespace ostrel
