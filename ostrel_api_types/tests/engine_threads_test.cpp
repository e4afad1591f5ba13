// Worker threads of the engine instances that connections start: a short scan opened beside
// connections held on other threads takes one thread.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "fixture_db.hpp"
#include "ostrel/error.hpp"
#include "ostrel/local_duckdb.hpp"

using namespace ostrel;
using ostrel::testing::TempDir;
using ostrel::testing::write_db;

namespace {

int64_t threads_of(const DuckConnection& conn) {
    return conn.single_row("SELECT current_setting('threads')").i64(0);
}

// `count` threads that each hold a connection of `db` until this object is destroyed.
class Holders {
public:
    Holders(const LocalDuckDB& db, int count) : opened_(count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &db] {
                const DuckConnection conn = db.connect();
                opened_.count_down();
                release_.wait();
            });
        }
        opened_.wait();
    }
    ~Holders() {
        release_.count_down();
        for (auto& t : threads_) t.join();
    }

private:
    std::latch opened_;
    std::latch release_{1};
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(EngineThreads, ShortScansBesideOthersTakeOneThread) {
    TempDir dir;
    const std::string path = dir.file("db.duckdb");
    write_db(path, "CREATE TABLE t AS SELECT 1 AS x;");
    const LocalDuckDB db(path);
    const int64_t alone = threads_of(db.connect());
    if (alone == 1) GTEST_SKIP() << "the engine takes one thread here anyway";
    EXPECT_EQ(threads_of(db.connect(EngineShare::single)), alone);

    for (int others : {1, 3}) {
        const Holders holders(db, others);
        EXPECT_EQ(threads_of(db.connect(EngineShare::single)), 1) << others << " held";
        // A report keeps the cores whoever else is open.
        EXPECT_EQ(threads_of(db.connect()), alone) << others << " held";
    }

    // A second connection on the same thread runs beside nobody: the first one waits meanwhile.
    {
        const DuckConnection outer = db.connect();
        EXPECT_EQ(threads_of(db.connect(EngineShare::single)), alone);
    }

    // Closed connections and failed opens, on threads that have ended, hold nothing.
    const std::string junk = dir.file("junk.duckdb");
    std::ofstream(junk) << "not a database";
    std::thread([&] { EXPECT_THROW(LocalDuckDB(junk).connect(), Error); }).join();
    EXPECT_EQ(threads_of(db.connect(EngineShare::single)), alone);
}
