#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "fixture_db.hpp"
#include "ostrel/duckdb_conn.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"
#include "ostrel/utf8.hpp"

using namespace ostrel;
using ostrel::testing::error_text;
using ostrel::testing::in_child_unless_it_opens;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

TEST(ErrorChain, OneLineTextIsOutermostFirst) {
    Error e = Error("root cause").with_context("middle").with_context("outer");
    EXPECT_EQ(e.text(), "outer: middle: root cause");
    EXPECT_EQ(e.message(), "outer");
    EXPECT_EQ(std::string(e.what()), e.text());
    EXPECT_EQ(error_text([] { with_context("ctx", []() -> int { throw Error("inner"); }); }), "ctx: inner");
}

TEST(LocalDuckDBOpen, MissingFileDirectoryAndReplacedFile) {
    TempDir dir;
    const std::string missing = dir.file("nope.duckdb");
    EXPECT_EQ(error_text([&] { LocalDuckDB db(missing); }), "DB not found at " + missing);

    // A directory passes construction; every use then fails inside "opening {}".
    LocalDuckDB on_dir(dir.path().string());
    EXPECT_EQ(on_dir.name(), "LocalDuckDB");
    const std::string dir_err = error_text([&] { on_dir.connect(); });
    EXPECT_EQ(dir_err.rfind("opening " + dir.path().string() + ": ", 0), 0u) << dir_err;
    EXPECT_GT(dir_err.size(), ("opening " + dir.path().string() + ": ").size());

    // A file removed after construction fails; once it is back the same source works again.
    const std::string path = dir.file("db.duckdb");
    write_db(path, "CREATE TABLE t AS SELECT 1 AS x;");
    LocalDuckDB db(path);
    EXPECT_NO_THROW(db.connect());
    std::filesystem::rename(path, dir.file("moved.duckdb"));
    EXPECT_EQ(error_text([&] { db.connect(); }).rfind("opening " + path + ": ", 0), 0u);
    std::filesystem::rename(dir.file("moved.duckdb"), path);
    EXPECT_EQ(db.connect().single_row("SELECT x FROM t").i64(0), 1);

    // Not a database at all.
    const std::string junk = dir.file("junk.duckdb");
    std::ofstream(junk) << "this is not a database";
    EXPECT_EQ(error_text([&] { LocalDuckDB(junk).connect(); }).rfind("opening " + junk + ": ", 0), 0u);
}

TEST(LocalDuckDBOpen, PathWithNulByteNeverReachesTheEngine) {
    TempDir dir;
    const std::string path = dir.file("db.duckdb");
    write_db(path, "CREATE TABLE t AS SELECT 1 AS x;");
    const std::string with_nul = path + std::string("\0x", 2);
    EXPECT_EQ(error_text([&] { LocalDuckDB db(with_nul); }).rfind("DB not found at ", 0), 0u);
    EXPECT_EQ(error_text([&] { DuckConnection::open(with_nul); }),
              "opening " + path + std::string("\0x", 2) + ": path contains a NUL byte");
}

// A name that is not UTF-8 reaches the engine only through a link (texts that name a database are
// UTF-8); the engine opens it, but takes no such name for the spill folder of a path holding "?".
// Either way a failure says which path it was opening.
TEST(LocalDuckDBOpen, LinkToANameThatIsNotUtf8) {
    TempDir dir;
    const std::string cases[][2] = {
        {"d\xff.duckdb", "1"},
        {"d\xff?.duckdb", "opening " + dir.file("link.duckdb") + ": could not set database option temp_directory"},
    };
    for (const auto& [target, expected] : cases) {
        write_db(dir.file("new.duckdb"), "CREATE TABLE t AS SELECT 1 AS x;");
        std::filesystem::rename(dir.file("new.duckdb"), dir.file(target));
        std::filesystem::remove(dir.file("link.duckdb"));
        std::filesystem::create_symlink(dir.file(target), dir.file("link.duckdb"));
        std::string got;
        try {
            got = std::to_string(LocalDuckDB(dir.file("link.duckdb")).connect().single_row("SELECT x FROM t").i64(0));
        } catch (const Error& e) {
            got = e.text();
        }
        EXPECT_EQ(got, expected) << display_path(target);
    }
}

namespace {

// Makes the current folder `dir` for as long as it lives.
struct InFolder {
    std::filesystem::path old = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~InFolder() { std::filesystem::current_path(old); }
};

}  // namespace

// The database and the files the engine opens beside it (its write-ahead log, and the log of an
// interrupted checkpoint) must be regular files: a named pipe would block the open for ever.
TEST(LocalDuckDBOpen, PipesSocketsAndDevicesAtOrBesideTheDatabaseAreRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.duckdb"), sock = dir.file("sock.duckdb");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const std::string real = std::filesystem::canonical(dir.path()).string() + "/";
    const std::string good = dir.file("good.duckdb");
    write_db(good, "CREATE TABLE t AS SELECT 1 AS x;");
    const auto beside = [&](const std::string& db, const std::string& name) {
        std::filesystem::copy_file(good, dir.file(db));
        const std::string side = dir.file(name);
        if (::mkfifo(side.c_str(), 0600) != 0) ADD_FAILURE() << side;
        return side;
    };
    const std::string wal = beside("w.duckdb", "w.duckdb.wal");
    const std::string checkpoint_wal = beside("c.duckdb", "c.duckdb.wal.checkpoint");
    const std::string question_wal = beside("q?.duckdb", "q.wal?.duckdb");
    std::filesystem::copy_file(good, dir.file("lw.duckdb"));
    std::filesystem::create_symlink(wal, dir.file("lw.duckdb.wal"));
    std::filesystem::create_symlink(dir.file("w.duckdb"), dir.file("link.duckdb"));
    std::filesystem::copy_file(good, dir.file("z.duckdb"));
    std::filesystem::create_symlink("/dev/zero", dir.file("z.duckdb.wal"));

    const struct {
        std::string path, watch, expected;
    } cases[] = {
        {fifo, fifo, "not a regular file (a named pipe)"},
        {sock, fifo, "not a regular file (a socket)"},
        {"/dev/null", fifo, "not a regular file (a character device)"},
        {dir.file("w.duckdb"), wal, real + "w.duckdb.wal: not a regular file (a named pipe)"},
        {dir.file("c.duckdb"), checkpoint_wal, real + "c.duckdb.wal.checkpoint: not a regular file (a named pipe)"},
        {dir.file("lw.duckdb"), wal, real + "lw.duckdb.wal: not a regular file (a named pipe)"},
        // A linked database is read beside its target, where the engine looks for the log.
        {dir.file("link.duckdb"), wal, real + "w.duckdb.wal: not a regular file (a named pipe)"},
        {dir.file("z.duckdb"), fifo, real + "z.duckdb.wal: not a regular file (a character device)"},
        // Under a path holding "?" the engine takes the log from a name of its own making.
        {dir.file("q?.duckdb"), question_wal,
         real + "q.wal?.duckdb: the engine would read this file as the log of a path holding \"?\""},
    };
    for (const auto& c : cases) {
        // Construction accepts every existing path.
        LocalDuckDB db(c.path);
        const std::string text = in_child_unless_it_opens(c.watch, [&] { return error_text([&] { db.metadata(); }); });
        EXPECT_EQ(text, "opening " + c.path + ": " + c.expected);
    }
    ::close(sfd);
}

// Every name the file system takes opens the file it names, given relative or absolute: the
// engine would read a "?" as the start of options, a leading "~" as the home folder, a "file://"
// or "md:" as a scheme, and would refuse a link at the end of the path.
TEST(LocalDuckDBOpen, EveryPathOpensTheFileItNames) {
    TempDir dir;
    const InFolder here(dir.path());
    const std::string names[] = {
        "with space.duckdb", "hash#1.duckdb", "colon:x.duckdb", "pct%20.duckdb", "back\\slash.duckdb",
        "база данных.duckdb", "md:x.duckdb", "s3:x.duckdb", "file:x.duckdb", "file://x.duckdb", "~/t.duckdb",
        "q?.duckdb", "q?x/in.duckdb", "a?b=c.duckdb", "??", "x.duckdb", "?/x.duckdb",
    };
    const std::string links[][2] = {{"link.duckdb", "hash#1.duckdb"}, {"l?nk.duckdb", "x.duckdb"},
                                    {"to?q.duckdb", "q?.duckdb"}};
    std::map<std::string, int> value;
    for (const std::string& name : names) {
        const int v = static_cast<int>(value.size()) + 1;
        value[name] = v;
        std::filesystem::create_directories(std::filesystem::path(name).parent_path().empty()
                                                ? dir.path()
                                                : dir.path() / std::filesystem::path(name).parent_path());
        write_db(dir.file("new.duckdb"), "CREATE TABLE t AS SELECT " + std::to_string(v) + " AS x;");
        std::filesystem::rename(dir.file("new.duckdb"), dir.path() / name);
    }
    for (const auto& [link, target] : links) {
        std::filesystem::create_symlink(dir.path() / target, dir.path() / link);
        value[link] = value[target];
    }
    for (const auto& [name, v] : value) {
        for (const std::string& path : {name, dir.file(name)}) {
            std::string got;
            try {
                got = std::to_string(LocalDuckDB(path).connect().single_row("SELECT x FROM t").i64(0));
            } catch (const Error& e) {
                got = e.text();
            }
            EXPECT_EQ(got, std::to_string(v)) << path;
        }
    }
}

// Changes kept in the write-ahead log are read through a link too; under a path holding "?" the
// engine cannot find the log, so such a database is refused while it has one.
TEST(LocalDuckDBOpen, WriteAheadLogIsReadBesideTheFileOrRefused) {
    TempDir dir;
    const std::string db = dir.file("w.duckdb");
    write_db(db, "CREATE TABLE t AS SELECT 1 AS x; CHECKPOINT; PRAGMA disable_checkpoint_on_shutdown; "
                 "SET checkpoint_threshold = '1GB'; UPDATE t SET x = 2;");
    ASSERT_TRUE(std::filesystem::is_regular_file(db + ".wal"));
    EXPECT_EQ(LocalDuckDB(db).connect().single_row("SELECT x FROM t").i64(0), 2);
    std::filesystem::create_symlink(db, dir.file("link.duckdb"));
    EXPECT_EQ(LocalDuckDB(dir.file("link.duckdb")).connect().single_row("SELECT x FROM t").i64(0), 2);

    const std::string q = dir.file("w?.duckdb");
    std::filesystem::copy_file(db, q);
    std::filesystem::copy_file(db + ".wal", q + ".wal");
    const std::string real_wal = std::filesystem::canonical(dir.path()).string() + "/w?.duckdb.wal";
    EXPECT_EQ(error_text([&] { LocalDuckDB(q).connect(); }),
              "opening " + q + ": " + real_wal + ": the engine cannot read the log of a path holding \"?\"");
    // An empty log holds nothing to read.
    std::filesystem::resize_file(q + ".wal", 0);
    EXPECT_EQ(LocalDuckDB(q).connect().single_row("SELECT x FROM t").i64(0), 1);
}

TEST(LocalDuckDBOpen, DisplayPathReplacesInvalidUtf8) {
    EXPECT_EQ(display_path("/tmp/\xff/база.duckdb"), "/tmp/\xEF\xBF\xBD/база.duckdb");
    EXPECT_EQ(display_path("/ok/path"), "/ok/path");
    // One replacement per maximal invalid subsequence: a cut three-byte sequence is one, an
    // encoded surrogate is three.
    EXPECT_EQ(display_path("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(display_path("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("база €𝄞"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

TEST(LocalDuckDBOpen, ReadOnlyAndNoExternalAccess) {
    TempDir dir;
    const std::string csv = dir.file("secret.csv");
    std::ofstream(csv) << "a,b\n1,2\n";
    const std::string path = dir.file("db.duckdb");
    write_db(path, "CREATE TABLE t AS SELECT 1 AS x; CREATE VIEW leak AS SELECT * FROM read_csv('" + csv + "');");
    // A path holding "?" is opened another way, under the same rules.
    std::filesystem::copy_file(path, dir.file("d?b.duckdb"));
    for (const std::string& p : {path, dir.file("d?b.duckdb")}) {
        LocalDuckDB db(p);
        DuckConnection conn = db.connect();
        const std::string view_err = error_text([&] { conn.query("SELECT * FROM leak"); });
        EXPECT_NE(view_err.find("Permission Error"), std::string::npos) << view_err;
        const std::string write_err = error_text([&] { conn.query("INSERT INTO t VALUES (2)"); });
        EXPECT_NE(write_err.find("read-only"), std::string::npos) << write_err;
        for (const char* sql : {"SET enable_external_access = true", "SET allowed_paths = ['/etc/passwd']"}) {
            EXPECT_NE(error_text([&] { conn.query(sql); }), "<no error>") << sql;
        }
        // Settings the engine would change while running are locked too.
        for (const char* sql : {"SET lock_configuration = false", "SET autoinstall_known_extensions = true",
                                "SET autoload_known_extensions = true", "SET threads = 1"}) {
            const std::string err = error_text([&] { conn.query(sql); });
            EXPECT_NE(err.find("the configuration has been locked"), std::string::npos) << p << ": " << sql << ": " << err;
        }
    }
}

// Whoever runs SQL on a connection cannot write into the database that hosts an attached file, nor
// to a file (the name the engine makes for the log of a path holding "?" included), nor attach the
// file again for writing. (The engine itself lets a database write its own "<file>.wal" logs and
// spill folder, whichever way it was opened.)
TEST(LocalDuckDBOpen, NoStatementWritesTheHostOtherFilesOrTheFileItself) {
    TempDir dir;
    const std::string real = std::filesystem::canonical(dir.path()).string() + "/";
    write_db(dir.file("db.duckdb"), "CREATE TABLE t AS SELECT 1 AS x;");
    std::filesystem::copy_file(dir.file("db.duckdb"), dir.file("d?b.duckdb"));
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> before = files();
    for (const char* name : {"db.duckdb", "d?b.duckdb"}) {
        const std::string path = dir.file(name);
        {
            DuckConnection conn = LocalDuckDB(path).connect();
            const std::string quoted_db = "\"" + conn.single_row("SELECT current_database()").text(0) + "\"";
            for (const std::string& target :
                 std::vector<std::string>{real + "d.wal?b.duckdb", real + "out.csv", real + name}) {
                const std::string sql = "COPY (SELECT 1) TO '" + target + "'";
                EXPECT_NE(error_text([&] { conn.query(sql); }), "<no error>") << name << ": " << sql;
            }
            for (const char* sql : {"CREATE TABLE memory.main.z AS SELECT 1", "CREATE SCHEMA memory.s",
                                    "CREATE TABLE z AS SELECT 1"}) {
                EXPECT_NE(error_text([&] { conn.query(sql); }), "<no error>") << name << ": " << sql;
            }
            // A way round, step by step; some steps may pass, the last one may not.
            for (const std::string& sql : std::vector<std::string>{"ATTACH ':memory:' AS scratch", "USE scratch",
                                                                   "USE memory", "DETACH " + quoted_db,
                                                                   "ATTACH '" + real + name + "' AS again"}) {
                error_text([&] { conn.query(sql); });
            }
            EXPECT_NE(error_text([&] { conn.query("CREATE TABLE again.evil AS SELECT 1"); }), "<no error>") << name;
        }
        EXPECT_EQ(LocalDuckDB(path).connect().single_row("SELECT count(*) FROM duckdb_tables()").i64(0), 1) << name;
    }
    EXPECT_EQ(files(), before);
}

TEST(LocalDuckDBOpen, ConcurrentCallsEachOpenTheirOwnConnection) {
    TempDir dir;
    const std::string path = dir.file("db.duckdb");
    write_db(path, "CREATE TABLE t AS SELECT range AS x FROM range(1000);");
    LocalDuckDB db(path);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                if (db.connect().single_row("SELECT SUM(x) FROM t").i64(0) == 499500) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 40);
}

class ColumnReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        path_ = dir_->file("cols.duckdb");
        write_db(path_, R"SQL(
CREATE TABLE c AS SELECT
  'текст'::VARCHAR AS txt, DATE '2025-03-07' AS d, TIMESTAMP '2025-03-07 10:11:12' AS ts,
  TIMESTAMP '2025-03-07 10:11:12.5' AS ts_ms, TIMESTAMP '2025-03-07 10:11:12.123456' AS ts_us,
  TIME '08:09:10' AS tm, 42::TINYINT AS i8, 2147483647::INTEGER AS i32max, 2147483648::BIGINT AS big,
  12.5::DECIMAL(10,2) AS dec_half, -12.5::DECIMAL(10,2) AS dec_neg_half, 12.49::DECIMAL(10,2) AS dec_down,
  1.25::DOUBLE AS dbl, 0.5::FLOAT AS flt, '3.75'::VARCHAR AS num_text, 'abc'::VARCHAR AS bad_text,
  NULL::VARCHAR AS null_txt, TRUE AS flag, 18446744073709551615::UBIGINT AS ubig,
  123456789012345678901234.5::DECIMAL(30,1) AS dec_huge;
)SQL");
    }
    static void TearDownTestSuite() { delete dir_; }
    DuckResult row(const std::string& cols) {
        conn_.emplace(LocalDuckDB(path_).connect());
        return conn_->single_row("SELECT " + cols + " FROM c");
    }
    static inline TempDir* dir_ = nullptr;
    static inline std::string path_;
    std::optional<DuckConnection> conn_;
};

TEST_F(ColumnReaders, Conversions) {
    DuckResult r = row("txt, d, ts, ts_ms, ts_us, tm, i8, i32max, big, dec_half, dec_neg_half, dec_down, dbl, flt, "
                       "num_text, null_txt, dec_huge");
    EXPECT_EQ(r.text(0), "текст");
    EXPECT_EQ(r.text(1), "2025-03-07");
    EXPECT_EQ(r.text(2), "2025-03-07 10:11:12");
    EXPECT_EQ(r.text(3), "2025-03-07 10:11:12.500");
    EXPECT_EQ(r.text(4), "2025-03-07 10:11:12.123456");
    EXPECT_EQ(r.text(5), "08:09:10");
    for (std::size_t col = 0; col <= 5; ++col) EXPECT_EQ(r.text_view(col), r.text(col)) << col;
    EXPECT_EQ(r.i32(6), 42);
    EXPECT_EQ(r.f64(6), 42.0);
    EXPECT_EQ(r.i32(7), 2147483647);
    EXPECT_EQ(r.i64(8), 2147483648LL);
    EXPECT_EQ(r.i32(9), 13);   // decimals round half away from zero
    EXPECT_EQ(r.i32(10), -13);
    EXPECT_EQ(r.i64(11), 12);
    EXPECT_EQ(r.f64(9), 12.5);
    EXPECT_EQ(r.f64(12), 1.25);
    EXPECT_EQ(r.f64(13), 0.5);
    EXPECT_EQ(r.f64(14), 3.75);
    EXPECT_EQ(r.opt_text(15), std::nullopt);
    EXPECT_EQ(r.opt_f64(15), std::nullopt);
    EXPECT_EQ(r.opt_i32(15), std::nullopt);
    EXPECT_DOUBLE_EQ(r.f64(16), 123456789012345678901234.5);
}

TEST_F(ColumnReaders, FailuresNameTypePositionAndColumn) {
    DuckResult r = row("txt, big, null_txt, bad_text, flag, dbl, ubig, d");
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { r.i32(0); }, "Invalid column type Text at index: 0, name: txt"},
        {[&] { r.i32(1); }, "Invalid column type BigInt at index: 1, name: big"},
        {[&] { r.text(2); }, "Invalid column type Null at index: 2, name: null_txt"},
        {[&] { r.f64(2); }, "Invalid column type Null at index: 2, name: null_txt"},
        {[&] { r.f64(3); }, "Invalid column type Text at index: 3, name: bad_text"},
        {[&] { r.text(4); }, "Invalid column type Boolean at index: 4, name: flag"},
        {[&] { r.text_view(2); }, "Invalid column type Null at index: 2, name: null_txt"},
        {[&] { r.text_view(4); }, "Invalid column type Boolean at index: 4, name: flag"},
        {[&] { r.text_view(8); }, "Invalid column index: 8"},
        {[&] { r.i64(5); }, "Invalid column type Double at index: 5, name: dbl"},
        {[&] { r.i64(6); }, "Invalid column type UBigInt at index: 6, name: ubig"},
        {[&] { r.f64(7); }, "Invalid column type Date32 at index: 7, name: d"},
    };
    for (const auto& [fn, msg] : cases) EXPECT_EQ(error_text(fn), msg);
}

// What each reader accepts, one expression at a time: every integer type (unsigned 128-bit
// included) reads as a double, every time type as text, and a text reads as a number only when
// it holds a finite one.
TEST_F(ColumnReaders, AcceptedTypesByReader) {
    const struct {
        const char* expr;
        std::function<std::string(const DuckResult&)> read;
        std::string expected;
    } cases[] = {
        {"42::UHUGEINT", [](const DuckResult& r) { return std::to_string(r.f64(0)); }, "42.000000"},
        {"340282366920938463463374607431768211455::UHUGEINT",
         [](const DuckResult& r) { return std::to_string(r.f64(0) == 0x1p128); }, "1"},
        {"42::UHUGEINT", [](const DuckResult& r) { return std::to_string(r.i32(0)); }, "42"},
        {"9223372036854775807::UHUGEINT", [](const DuckResult& r) { return std::to_string(r.i64(0)); },
         "9223372036854775807"},
        {"9223372036854775808::UHUGEINT", [](const DuckResult& r) { return std::to_string(r.i64(0)); },
         "Invalid column type UHugeInt at index: 0, name: v"},
        {"340282366920938463463374607431768211455::UHUGEINT",
         [](const DuckResult& r) { return std::to_string(r.i64(0)); },
         "Invalid column type UHugeInt at index: 0, name: v"},
        {"NULL::UHUGEINT", [](const DuckResult& r) { return std::to_string(r.opt_f64(0).has_value()); }, "0"},
        {"'-170141183460469231731687303715884105728'::HUGEINT",
         [](const DuckResult& r) { return std::to_string(r.f64(0) == -0x1p127); }, "1"},
        {"'08:09:10.123456789'::TIME_NS", [](const DuckResult& r) { return r.text(0); }, "08:09:10.123456789"},
        {"'08:09:10.5'::TIME_NS", [](const DuckResult& r) { return r.text(0); }, "08:09:10.500"},
        {"'23:59:59'::TIME_NS", [](const DuckResult& r) { return r.text(0); }, "23:59:59"},
        {"'08:09:10.25'::TIME", [](const DuckResult& r) { return r.text(0); }, "08:09:10.250"},
        {"'-2.5e3'", [](const DuckResult& r) { return std::to_string(r.f64(0)); }, "-2500.000000"},
        // Decimals with every digit after the point round without leaving 128 bits.
        {"0.9::DECIMAL(38,38)", [](const DuckResult& r) { return std::to_string(r.i32(0)); }, "1"},
        {"-0.9::DECIMAL(38,38)", [](const DuckResult& r) { return std::to_string(r.i64(0)); }, "-1"},
        {"0.5::DECIMAL(38,38)", [](const DuckResult& r) { return std::to_string(r.i32(0)); }, "1"},
        {"'0.49999999999999999999999999999999999999'::DECIMAL(38,38)",
         [](const DuckResult& r) { return std::to_string(r.i32(0)); }, "0"},
        {"'-0.99999999999999999999999999999999999999'::DECIMAL(38,38)",
         [](const DuckResult& r) { return std::to_string(r.i32(0)); }, "-1"},
        {"2.5::DECIMAL(38,1)", [](const DuckResult& r) { return std::to_string(r.i32(0)); }, "3"},
        // Infinite times read as the engine writes them, as dates do.
        {"'infinity'::DATE", [](const DuckResult& r) { return r.text(0); }, "infinity"},
        {"'infinity'::TIMESTAMP", [](const DuckResult& r) { return r.text(0); }, "infinity"},
        {"'-infinity'::TIMESTAMP", [](const DuckResult& r) { return r.text(0); }, "-infinity"},
        {"'infinity'::TIMESTAMPTZ", [](const DuckResult& r) { return std::string(r.text_view(0)); }, "infinity"},
        {"'-infinity'::TIMESTAMP_S", [](const DuckResult& r) { return r.text(0); }, "-infinity"},
        {"'infinity'::TIMESTAMP_MS", [](const DuckResult& r) { return r.text(0); }, "infinity"},
        {"'-infinity'::TIMESTAMP_NS", [](const DuckResult& r) { return r.text(0); }, "-infinity"},
    };
    for (const auto& c : cases) {
        DuckResult r = row(std::string(c.expr) + " AS v");
        std::string got;
        try {
            got = c.read(r);
        } catch (const Error& e) {
            got = e.text();
        }
        EXPECT_EQ(got, c.expected) << c.expr;
    }
    // Words that from_chars would take for a double are text, not numbers.
    for (const char* word : {"nan", "NaN", "-nan", "inf", "-inf", "+inf", "infinity", "-Infinity", "1e400", " 1", "1 "}) {
        DuckResult r = row(std::string("'").append(word).append("'::VARCHAR AS v"));
        EXPECT_EQ(error_text([&] { r.f64(0); }), "Invalid column type Text at index: 0, name: v") << word;
        EXPECT_EQ(error_text([&] { r.opt_f64(0); }), "Invalid column type Text at index: 0, name: v") << word;
    }
}

// A decimal reads as the double nearest to its value, for unscaled values of every width (16, 32,
// 64 and 128 bits): dividing a rounded unscaled value, or adding a rounded fraction to a rounded
// whole, rounds twice. The expected doubles are the compiler's reading of the same digits.
TEST_F(ColumnReaders, DecimalsReadAsTheNearestDouble) {
#define OSTREL_DECIMAL(digits, type) {#digits, type, static_cast<double>(digits), true}
#define OSTREL_DECIMAL_CAST_ROUNDS_TWICE(digits, type) {#digits, type, static_cast<double>(digits), false}
    const struct {
        const char* digits;
        const char* type;
        double nearest;
        bool engine_cast_agrees;  // the engine's CAST rounds twice on a few values of its own
    } cases[] = {
        OSTREL_DECIMAL(123.4, "DECIMAL(4,1)"),
        OSTREL_DECIMAL(-999.9, "DECIMAL(4,1)"),
        OSTREL_DECIMAL(0.1, "DECIMAL(4,1)"),
        OSTREL_DECIMAL(12345.6789, "DECIMAL(9,4)"),
        OSTREL_DECIMAL(-0.0001, "DECIMAL(9,4)"),
        OSTREL_DECIMAL(123456789012345.678, "DECIMAL(18,3)"),
        OSTREL_DECIMAL(-123456789012345.678, "DECIMAL(18,3)"),
        OSTREL_DECIMAL(999999999999999.999, "DECIMAL(18,3)"),
        OSTREL_DECIMAL(9007199254740.993, "DECIMAL(18,3)"),
        OSTREL_DECIMAL(-9007199254740.992, "DECIMAL(18,3)"),
        OSTREL_DECIMAL(90071992547409.93, "DECIMAL(18,2)"),
        OSTREL_DECIMAL(999999999999999999, "DECIMAL(18,0)"),
        OSTREL_DECIMAL(1234567890123456789012345678.0123456789, "DECIMAL(38,10)"),
        OSTREL_DECIMAL(-1234567890123456789012345678.0123456789, "DECIMAL(38,10)"),
        OSTREL_DECIMAL(9999999999999999999999999999.9999999999, "DECIMAL(38,10)"),
        OSTREL_DECIMAL(-7205759403792793.6000000001, "DECIMAL(38,10)"),
        OSTREL_DECIMAL(0.0000000001, "DECIMAL(38,10)"),
        OSTREL_DECIMAL(-99999999999999999999999999999999999.999, "DECIMAL(38,3)"),
        OSTREL_DECIMAL(0.1, "DECIMAL(38,37)"),
        OSTREL_DECIMAL(0.00000000000000000000000000000000000001, "DECIMAL(38,38)"),
        // The whole part lies halfway between two doubles, the fraction decides.
        OSTREL_DECIMAL_CAST_ROUNDS_TWICE(9007199254740993.5, "DECIMAL(18,1)"),
        OSTREL_DECIMAL_CAST_ROUNDS_TWICE(-9007199254740993.5, "DECIMAL(38,1)"),
        OSTREL_DECIMAL_CAST_ROUNDS_TWICE(1.63776229052057877, "DECIMAL(18,17)"),
        OSTREL_DECIMAL_CAST_ROUNDS_TWICE(0.970291567872808434710330539316, "DECIMAL(38,30)"),
    };
#undef OSTREL_DECIMAL
#undef OSTREL_DECIMAL_CAST_ROUNDS_TWICE
    // The shortest text that reads back as the double: equal texts, equal doubles.
    const auto shortest = [](double d) {
        char buf[32];
        return std::string(buf, std::to_chars(buf, std::end(buf), d).ptr);
    };
    for (const auto& c : cases) {
        const std::string value = std::string("'") + c.digits + "'::" + c.type;
        DuckResult r = row(value + " AS v, CAST(" + value + " AS DOUBLE), CAST('" + c.digits + "' AS DOUBLE)");
        const std::string nearest = shortest(c.nearest);
        EXPECT_EQ(shortest(r.f64(0)), nearest) << c.digits << " " << c.type;
        EXPECT_EQ(shortest(r.opt_f64(0).value()), nearest) << c.digits << " " << c.type;
        // The engine reads the digits as text to the same double, and its CAST agrees but where noted.
        EXPECT_EQ(shortest(r.f64(2)), nearest) << c.digits;
        if (c.engine_cast_agrees) {
            EXPECT_EQ(shortest(r.f64(1)), nearest) << c.digits << " " << c.type;
        }
    }
}

TEST_F(ColumnReaders, StatementsAndSingleRows) {
    LocalDuckDB db(path_);
    DuckConnection conn = db.connect();
    EXPECT_EQ(error_text([&] { conn.single_row("SELECT txt FROM c WHERE FALSE"); }), "Query returned no rows");
    EXPECT_NE(error_text([&] { conn.query("SELECT nope FROM c"); }).find("nope"), std::string::npos);
    DuckResult r = conn.single_row("SELECT ?::INTEGER + 1, ?::BIGINT, ? * 2, ? || '!'",
                                   {int32_t{41}, int64_t{1} << 40, 1.5, std::string("привет")});
    EXPECT_EQ(r.i32(0), 42);
    EXPECT_EQ(r.i64(1), int64_t{1} << 40);
    EXPECT_EQ(r.f64(2), 3.0);
    EXPECT_EQ(r.text(3), "привет!");
    EXPECT_EQ(r.column_name(0).empty(), false);

    // Rows span several chunks and arrive in order, each value read from its own chunk: texts on
    // both sides of the 12 bytes kept inside an entry, and NULLs at every bit of the validity words.
    DuckResult many = conn.query(
        "SELECT range, CASE WHEN range % 7 = 3 THEN NULL ELSE repeat('x', (range % 21)::INTEGER) END, "
        "CASE WHEN range % 5 = 1 THEN NULL ELSE range / 4 END FROM range(5000) ORDER BY range");
    int64_t expected = 0;
    while (many.next()) {
        ASSERT_EQ(many.i64(0), expected);
        const std::optional<std::string> text = expected % 7 == 3 ? std::nullopt
                                                                  : std::optional(std::string(expected % 21, 'x'));
        ASSERT_EQ(many.opt_text(1), text) << expected;
        if (text) {
            ASSERT_EQ(many.text_view(1), *text) << expected;
        }
        const std::optional<double> number =
            expected % 5 == 1 ? std::nullopt : std::optional(static_cast<double>(expected) / 4);
        ASSERT_EQ(many.opt_f64(2), number) << expected;
        ++expected;
    }
    EXPECT_EQ(expected, 5000);
}
