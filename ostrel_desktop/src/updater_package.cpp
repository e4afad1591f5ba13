// The updater's offline parts: versions, Minisign signatures, the package archive and the
// atomic replacement of the executable.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrel/error.hpp"
#include "updater.hpp"

namespace ostrel::updater {

namespace {

// False for an empty text, so callers need no test of their own.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // `0` and `10` pass, `01` does not. A value above 18446744073709551615 makes from_chars fail
    // instead of wrapping.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Splits at dots and checks each part; an empty part fails, as in `a..b` or `a.`. With
// `numeric_without_zeros`, used for pre-releases, `rc.01` fails but `rc.0a` passes, since `0a` is
// not a number. Build parts may be `001`.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_zeros) {
    std::vector<std::string> out;
    for (;;) {
        const auto dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        if (!identifier_chars(part)) return std::nullopt;
        if (numeric_without_zeros && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return out;
}

// Numeric identifiers by value (leading zeros aside), below alphanumeric ones, which compare
// as ASCII text.
int compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // For all zeros find_first_not_of gives npos, which min turns into the length: `0` becomes
        // an empty text, shorter than any other number.
        const std::string_view as = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view bs = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
        // With leading zeros gone, more digits mean a larger number and equal lengths compare as
        // text. Numbers of any length work without conversion: `9` is below `10`.
        if (as.size() != bs.size()) return as.size() < bs.size() ? -1 : 1;
        if (const int c = as.compare(bs)) return c < 0 ? -1 : 1;
        // Equal values written differently still get an order, `7` before `007`, so that 0 means
        // identical texts.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return 0;
    }
    if (an != bn) return an ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // The first difference decides. If one list is the start of the other, the shorter ranks
        // lower: `rc` is below `rc.1`, and `rc.2` below `rc.10`.
        if (const int c = compare_identifier(a[i], b[i])) return c;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += '.';
        out += p;
    }
    return out;
}

void ensure_sodium() {
    static std::once_flag once;
    // If the initialisation throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0) throw Error("the signature library could not be initialised");
    });
}

// Strict standard Base64; whitespace at line ends is ignored. nullopt when not valid.
std::optional<std::string> decode_base64(std::string_view text) {
    // An upper bound: 10 characters get 2 * 3 + 3 = 9 bytes and hold at most 7. The true length is
    // set after decoding.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports where decoding stopped instead of failing on a
    // foreign character. Only an end equal to the text's end means that all of it was Base64.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

// The lines are views into `text`, which must outlive them. A final newline adds no empty line and
// a CR before a newline is dropped, but blank lines in between are kept, so that fixed line
// positions hold.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Writes two digits a byte from the last byte to the first: the bytes 01 AB give `AB01`.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Minisign shows key ids as the little-endian number.
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        const auto b = static_cast<unsigned char>(*it);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Error signature_error(std::string reason) {
    return Error(std::move(reason)).with_context("the signature of the update package is not valid");
}

// Also begins the first line of a signature file. No signature covers the text behind it, so it
// serves only to recognise the format.
constexpr std::string_view kKeyPrefix = "untrusted comment:";
// The space belongs to the prefix: the comment cut off behind it must be byte for byte what was
// signed.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
    std::string key_id;                 // 8 bytes
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

// Expects a comment line, then Base64 of the 2 bytes `Ed`, 8 bytes of key id and 32 of key, 42 in
// all. The size test makes the fixed offsets valid.
PublicKey decode_public_key(std::string_view pubkey_b64) {
    const Error bad("the updater's public key is not a Minisign public key");
    const std::optional<std::string> file = decode_base64(pubkey_b64);
    if (!file) throw bad;
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kKeyPrefix)) throw bad;
    const std::optional<std::string> raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) throw bad;
    PublicKey pk;
    pk.key_id = raw->substr(2, 8);
    std::memcpy(pk.key, raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
    return pk;
}

// A tar header field: NUL-terminated text.
std::string_view field(const unsigned char* header, std::size_t offset, std::size_t size) {
    // The search for the NUL stops at the field's width, because a name of 100 bytes fills its
    // field and has none.
    const char* p = reinterpret_cast<const char*>(header) + offset;
    return std::string_view(p, strnlen(p, size));
}

std::optional<std::uint64_t> octal(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    // A blank field counts as 0. Otherwise the digits must fill the text: `0000644` is 420, while
    // `648` stops at the 8 and gives nullopt.
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Printable form of an entry name for messages.
std::string shown(std::string_view name) {
    std::string out;
    // The name comes from the archive, so it is cut to 200 bytes, and control or non-ASCII bytes,
    // such as a newline, become `?`.
    for (char c : name.substr(0, 200)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u >= 0x7f) ? '?' : c;
    }
    return out;
}

// The package's gzip stream, inflated on demand so that no more than what the caller asks for is
// held at once; inflating stops once the whole stream passes `limit` bytes.
class Inflater {
public:
    Inflater(std::string_view data, std::size_t limit) : data_(data), limit_(limit) {
        // 15 is the largest window, and 16 more makes zlib accept the gzip format only.
        if (inflateInit2(&zs_, 15 + 16) != Z_OK) throw Error("the update package could not be decompressed");
    }
    ~Inflater() { inflateEnd(&zs_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates up to `n` bytes into `out` (nullptr: skipped); fewer only at the end of the stream.
    std::size_t read(char* out, std::size_t n) {
        std::size_t got = 0;
        while (got < n && !ended_) {
            // zlib counts input in an unsigned int, so larger data is handed over in pieces.
            // `fed_` counts the bytes handed over, not those consumed.
            if (zs_.avail_in == 0 && fed_ < data_.size()) {
                const std::size_t more = std::min<std::size_t>(data_.size() - fed_, UINT_MAX);
                zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + fed_));
                zs_.avail_in = static_cast<uInt>(more);
                fed_ += more;
            }
            // When skipping, each round overwrites the scratch buffer, so no more than its 64 KiB
            // is asked for at a time.
            const std::size_t want = std::min<std::size_t>(n - got, out ? UINT_MAX : sizeof scratch_);
            zs_.next_out = reinterpret_cast<Bytef*>(out ? out + got : scratch_);
            zs_.avail_out = static_cast<uInt>(want);
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call made no progress; whether the data has run out
            // is decided below.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                throw Error("the update package is not a gzip-compressed archive");
            }
            const std::size_t produced = want - zs_.avail_out;
            got += produced;
            total_ += produced;
            // Skipped output counts too. A read that returns has kept `total_` within `limit_`,
            // and the subtraction in unpack_executable relies on that.
            if (total_ > limit_) throw too_large();
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if ((rc == Z_BUF_ERROR || produced == 0) && zs_.avail_in == 0 && fed_ == data_.size()) {
                // All input is handed over and used up, yet the end of the gzip stream has not
                // come. An empty package ends here as well.
                throw Error("the update package is truncated");
            }
        }
        return got;
    }
    // Reads to the end of the stream, so that a damaged or overlong tail is refused too.
    void finish() {
        while (!ended_) read(nullptr, sizeof scratch_);
    }
    std::size_t total() const { return total_; }
    std::size_t limit() const { return limit_; }
    static Error too_large() { return Error("the update package unpacks to more than the allowed size"); }

private:
    // The zeroed fields make zlib use its default allocator and start without input.
    z_stream zs_{};
    std::string_view data_;
    std::size_t fed_ = 0;
    std::size_t limit_;
    std::size_t total_ = 0;
    bool ended_ = false;
    char scratch_[64 * 1024];
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Versions

// Appends only: GCC 12 at -O2 and above warns falsely (-Wrestrict) on `"-" + std::string`.
std::string Version::text() const {
    // check() announces this form and download_and_install compares it, so it must give back every
    // part that parse_version read.
    std::string out = std::to_string(major);
    out += '.';
    out += std::to_string(minor);
    out += '.';
    out += std::to_string(patch);
    if (!pre.empty()) {
        out += '-';
        out += join(pre);
    }
    if (!build.empty()) {
        out += '+';
        out += join(build);
    }
    return out;
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    Version v;
    // The build part goes first since it may hold dashes, then the pre-release at the first dash
    // left. `v1.4.0-rc.1+b-7` gives the build `b-7`, the pre-release `rc.1` and the numbers
    // `1.4.0`.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto n = number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (const int c = compare_lists(a.pre, b.pre)) return c;
    // Reached only when all else is equal: 1.4.0 is below 1.4.0+1, so check() treats the latter as
    // newer.
    return compare_lists(a.build, b.build);
}

// ---------------------------------------------------------------------------------------------
// Minisign

std::string verify_minisign(std::string_view data, std::string_view pubkey_b64, std::string_view signature_b64) {
    ensure_sodium();
    const PublicKey pk = decode_public_key(pubkey_b64);

    const std::optional<std::string> file = decode_base64(signature_b64);
    if (!file) throw signature_error("it is not valid Base64");
    // The lines are an untrusted comment, the package's signature, the trusted comment and a
    // second signature that covers the first one and the trusted comment.
    const auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(kKeyPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        throw signature_error("it is not a Minisign signature");
    }
    const std::optional<std::string> sig = decode_base64(lines[1]);
    const std::optional<std::string> global = decode_base64(lines[3]);
    // The first holds 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all; the second
    // is a bare signature of 64. The fixed offsets below rely on these sizes.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
        throw signature_error("it is not a Minisign signature");
    }
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") throw signature_error("its algorithm is not supported");
    const std::string key_id = sig->substr(2, 8);
    // A matching key id proves nothing by itself; the early comparison gives a clearer message
    // than a failed signature check.
    if (key_id != pk.key_id) {
        throw signature_error("it was made with another key (key id " + hex(key_id) + ", expected " +
                              hex(pk.key_id) + ")");
    }
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

    int rc;
    if (algorithm == "ED") {
        // Prehashed: the signature covers the BLAKE2b-512 hash of the file.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, sizeof hash);
        constexpr std::size_t kStep = std::size_t{1} << 20;
        // Hashing in steps of 1 MiB gives the same result as one call over all the data.
        for (std::size_t at = 0; at < data.size(); at += kStep) {
            const std::size_t n = std::min(kStep, data.size() - at);
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data() + at), n);
        }
        crypto_generichash_final(&state, hash, sizeof hash);
        rc = crypto_sign_verify_detached(signature, hash, sizeof hash, pk.key);
    } else {
        // `Ed` signs the package's bytes themselves. Any third algorithm was refused above.
        rc = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), pk.key);
    }
    if (rc != 0) throw signature_error("the package does not match its signature");

    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    // Joining the 64 signature bytes and the comment ties the two together: a comment that was
    // altered or taken from another signature fails.
    std::string signed_part(sig->data() + 10, crypto_sign_BYTES);
    signed_part.append(comment);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    pk.key) != 0) {
        throw signature_error("its trusted comment does not match");
    }
    return std::string(comment);
}

void check_public_key(std::string_view pubkey_b64) {
    // Decoding is the whole check; the result is dropped and verify_minisign decodes the key
    // again.
    ensure_sodium();
    decode_public_key(pubkey_b64);
}

// ---------------------------------------------------------------------------------------------
// Package

std::string unpack_executable(std::string_view tar_gz, std::size_t max_unpacked_bytes) {
    constexpr std::size_t kBlock = 512;
    // Headers and padding around the executable get a little room of their own.
    constexpr std::size_t kRoom = std::size_t{1} << 20;
    // The sum cannot overflow: near SIZE_MAX the extra room shrinks to what is left.
    Inflater in(tar_gz, max_unpacked_bytes + std::min(kRoom, SIZE_MAX - max_unpacked_bytes));
    const auto refuse = [](std::string_view name, std::string_view why) {
        return Error("the update package holds an entry that is not allowed: `" + shown(name) + "` (" +
                     std::string(why) + ")");
    };
    const auto skip = [&](std::uint64_t n) {
        // Skipped bytes are still inflated, since a gzip stream offers no jump ahead, and so count
        // towards the limit.
        if (in.read(nullptr, n) != n) throw Error("the update package is not a complete tar archive");
    };
    std::optional<std::string> executable;
    unsigned char h[kBlock];
    // Each round reads one header and then the entry's content. An accepted entry must consume
    // exactly `padded` bytes, or the next header would be read from the wrong place.
    for (;;) {
        if (in.read(reinterpret_cast<char*>(h), kBlock) != kBlock) {
            throw Error("the update package is not a complete tar archive");
        }
        // One block of zeros ends the list of entries; what follows is inflated by finish() but
        // not interpreted.
        if (std::all_of(h, h + kBlock, [](unsigned char b) { return b == 0; })) break;

        const auto checksum = octal(field(h, 148, 8));
        std::uint64_t sum = 0;
        // The checksum adds up the header's bytes, with its own 8 bytes counted as spaces.
        for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        const std::string_view magic(reinterpret_cast<const char*>(h) + 257, 6);
        // The POSIX form has a NUL behind `ustar`, so the length is given explicitly; the form
        // with a space is GNU's.
        if (!checksum || *checksum != sum || (magic != std::string_view("ustar\0", 6) && magic != "ustar ")) {
            throw Error("the update package is not a valid tar archive");
        }
        std::string name(field(h, 0, 100));
        const std::string_view prefix = field(h, 345, 155);
        // Only the POSIX form keeps a path prefix here. It is joined before the name is tested, so
        // that the tests see the whole path.
        if (magic[5] == '\0' && !prefix.empty()) name = std::string(prefix) + "/" + name;
        const char type = static_cast<char>(h[156]);
        // The high bit marks GNU's binary form of the size, which octal() cannot read.
        if (h[124] & 0x80) throw refuse(name, "too large");
        const auto size = octal(field(h, 124, 12));
        if (!size) throw Error("the update package is not a valid tar archive");
        // An entry that cannot fit is refused before any of it is inflated.
        const std::uint64_t padded = *size / kBlock * kBlock + (*size % kBlock ? kBlock : 0);
        // Content fills whole blocks: 1000 bytes take 512 + 512 = 1024, and 1024 stay 1024. Twelve
        // octal digits stay below 2^36, so rounding up cannot overflow.
        if (padded > in.limit() - in.total()) throw Inflater::too_large();

        // Looks for `..` as a whole part of the path: `a/../b` is refused here, `a..b` is not. It
        // applies to entries of every kind.
        const bool outside = name.starts_with('/') || name == ".." || name.starts_with("../") ||
                             name.find("/../") != std::string::npos || name.ends_with("/..");
        if (outside) throw refuse(name, "a path outside the package");
        switch (type) {
            case '0':
            case '\0':
                if (name != "ostrel_desktop" && name != "./ostrel_desktop") throw refuse(name, "not the application");
                if (executable) throw refuse(name, "a second copy of the application");
                // The stream's limit includes room for headers, so the executable needs a test of
                // its own. It must precede the allocation, whose size comes from the header.
                if (*size > max_unpacked_bytes) throw refuse(name, "too large");
                executable.emplace(*size, '\0');
                if (in.read(executable->data(), *size) != *size) {
                    throw Error("the update package is not a complete tar archive");
                }
                // A file of 1000 bytes leaves 24 bytes of padding before the next header.
                skip(padded - *size);
                break;
            case '5':
                if (name != "./" && name != ".") throw refuse(name, "a folder");
                skip(padded);
                break;
            case '1':
            case '2':
                throw refuse(name, "a link");
            case '3':
            case '4':
            case '6':
                throw refuse(name, "a device or pipe");
            // Extension headers such as `x` of pax or `L` of GNU end here too, so no entry can
            // change the name or size of the one after it.
            default:
                throw refuse(name, "an entry of an unsupported kind");
        }
    }
    // This can still refuse the package, as zlib compares the gzip checksum at the end of the
    // stream, so it must come before the executable is returned.
    in.finish();
    if (!executable) throw Error("the update package does not hold the application `ostrel_desktop`");
    return std::move(*executable);
}

// ---------------------------------------------------------------------------------------------
// Installation

void replace_file(const std::string& target, std::string_view contents) {
    char resolved[PATH_MAX];
    // Symbolic links are followed, so a link to the application stays and the file behind it is
    // replaced.
    if (!::realpath(target.c_str(), resolved)) {
        throw Error(std::string("the installed application `") + target + "` cannot be found: " + std::strerror(errno));
    }
    const std::string path(resolved);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw Error("the installed application `" + path + "` is not a regular file");
    }
    // A resolved path is absolute and so has a slash. `/opt/a/app` gives the folder `/opt/a` and
    // the template `/opt/a/.app.update-XXXXXX`. rename works only within one file system, hence
    // the same folder.
    const auto slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string temp = dir + (dir == "/" ? "" : "/") + "." + path.substr(slash + 1) + ".update-XXXXXX";

    // Creates a new file that only its owner can read and write, and puts the chosen characters
    // into `temp` for the later calls.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS) {
            throw Error("the folder `" + dir +
                        "` of the application is not writable: install the update as a user who may write "
                        "there (administrator rights are not requested)");
        }
        throw Error("cannot create a file in `" + dir + "`: " + std::strerror(err));
    }
    // For use while `fd` is open. errno is saved before close and unlink can overwrite it; the
    // unfinished file goes and the installed one stays as it was.
    const auto fail = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Error("installing the update failed while " + what + ": " + std::strerror(err));
    };
    std::size_t done = 0;
    // write may take only part of the data, so each round goes on from `done`; a call interrupted
    // by a signal is repeated.
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw fail("writing `" + temp + "`");
        done += static_cast<std::size_t>(n);
    }
    // The old file's permission bits, without set-user/group-id.
    if (::fchmod(fd, st.st_mode & 0777) != 0) throw fail("setting the mode of `" + temp + "`");
    // The content must be on disk before the rename, or a crash could leave the application's name
    // on an incomplete file.
    if (::fsync(fd) != 0) throw fail("flushing `" + temp + "`");
    // close can still report a write error. `fail` is not used here because it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw Error("installing the update failed while closing `" + temp + "`: " + std::strerror(err));
    }
    // The name leads to either the old or the new file at every moment, and a running process
    // keeps the old one open.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw Error("installing the update failed while replacing `" + path + "`: " + std::strerror(err));
    }
    // The rename itself is durable once the folder is flushed.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or flush the folder is not reported, because the new executable is already
    // in place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace ostrel::updater
