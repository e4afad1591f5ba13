/*
 * Sets up what a test needs around the code it exercises: a unique temporary folder, a DuckDB file
 * filled from an SQL script, and a forked child that is killed once a named pipe is opened for
 * reading. The schema text is a script that tests extend and pass to the database writer, which
 * reports failures through GoogleTest rather than by throwing. The helpers that run a callable
 * turn its outcome into a string, so a test can compare it with plain equality.
 */
#include "fixture_db.hpp"

#include <duckdb.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <random>
#include <thread>

#include "ostrel/error.hpp"

namespace ostrel::testing {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The process id separates test programs running at once, the atomic counter separates folders
    // within one process, and the random number guards against leftovers of an earlier process
    // with the same id.
    path_ = std::filesystem::temp_directory_path() /
            ("ostrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through `ec`, so it does not throw out of
    // the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_db(const std::string& path, std::string_view sql) {
    duckdb_database db = nullptr;
    duckdb_connection conn = nullptr;
    ASSERT_EQ(duckdb_open(path.c_str(), &db), DuckDBSuccess) << "cannot create " << path;
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    duckdb_extracted_statements stmts = nullptr;
    // The C API needs a terminating null, which a string_view does not promise.
    const std::string text(sql);
    idx_t n = duckdb_extract_statements(conn, text.c_str(), &stmts);
    const char* extract_err = n == 0 ? duckdb_extract_statements_error(stmts) : nullptr;
    // Zero statements is accepted only for a script of blanks, newlines, tabs and semicolons: "
    // ;\n" passes, while text that fails to parse is reported.
    EXPECT_TRUE(n > 0 || text.find_first_not_of(" \n\t;") == std::string::npos)
        << (extract_err ? extract_err : "no statements");
    for (idx_t i = 0; i < n; ++i) {
        duckdb_prepared_statement st = nullptr;
        // Each statement is prepared only after the earlier ones have run, because an INSERT can
        // be bound only once its CREATE TABLE has taken effect. A failed prepare ends the loop; a
        // failed execution is reported and the next statement still runs.
        if (duckdb_prepare_extracted_statement(conn, stmts, i, &st) == DuckDBError) {
            ADD_FAILURE() << "fixture statement " << i << ": " << duckdb_prepare_error(st);
            duckdb_destroy_prepare(&st);
            break;
        }
        duckdb_result res;
        if (duckdb_execute_prepared(st, &res) == DuckDBError) {
            ADD_FAILURE() << "fixture statement " << i << ": " << duckdb_result_error(&res);
        }
        // The error text above belongs to the result, so the result is destroyed only after the
        // message was recorded, and on failure too.
        duckdb_destroy_result(&res);
        duckdb_destroy_prepare(&st);
    }
    duckdb_destroy_extracted(&stmts);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

std::string error_text(const std::function<void()>& fn) {
    try {
        // Only ostrel::Error is turned into text; another exception type passes through to the
        // caller.
        fn();
    } catch (const Error& e) {
        return e.text();
    }
    return "<no error>";
}

std::string in_child_unless_it_opens(const std::string& fifo, const std::function<std::string()>& fn) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string text;
        try {
            text = fn();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
        }
        // _exit leaves without running the exit handlers or flushing the stdio buffers that the
        // child inherited from the test program.
        const ssize_t n = ::write(out[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, and its pid once it has ended.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for reading.
        // `fifo` must name a real FIFO, since an ordinary writable file would open at once.
        if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) {
            ::close(w);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            return "<waited on the pipe>";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string text;
    char buf[512];
    // Both write ends are closed by now, so read returns 0 after the last byte; 1200 bytes come as
    // 512, 512 and 176.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    return text;
}

std::string_view schema_sql() {
    // The SQL delimiter is needed because column names such as "ДатаОплаты (РО)" contain a
    // parenthesis followed by a quote, which would end a plain raw string. The last statement ends
    // with a semicolon, so INSERTs can be appended directly.
    return R"SQL(
CREATE TABLE enriched_clients (
  "год" INTEGER, "кв" INTEGER, "период_по_мес" INTEGER, "по" DATE, "ДатаОплаты (РО)" DATE,
  "Дата оплаты факт" DATE, "Стоимость GROSS (факт)" DOUBLE, "Стоимость NET (факт)" DOUBLE,
  "Сумма оплаты" DOUBLE, "ПО + пп" VARCHAR, "Организация" VARCHAR, "Направление деятельности" VARCHAR,
  "Менеджер" VARCHAR, "Бренд" VARCHAR, "Вид медиа" VARCHAR, "Сеть" VARCHAR, "Клиент" VARCHAR,
  "ЮрЛ Клиента" VARCHAR, "Агентство" VARCHAR, "Ссылка" VARCHAR, "Заказ-Счет" VARCHAR, "Приложение" VARCHAR,
  "Источник проекта" VARCHAR, "Статус СК к оплате" VARCHAR, "СК1_sum" DOUBLE, "СК2_sum" DOUBLE,
  "СК3_sum" DOUBLE, "СК3_на_руки" DOUBLE);
CREATE TABLE enriched_clients_dedup (
  "Клиент" VARCHAR, "Менеджер" VARCHAR, "Агентство_final" VARCHAR, "по" DATE,
  "Стоимость_GROSS_факт" DOUBLE, "Стоимость_NET_факт" DOUBLE, "Сумма_оплаты_total" DOUBLE,
  "Сумма_отгрузки_total" DOUBLE);
CREATE TABLE processed_sales (
  "год" INTEGER, "Ссылка" VARCHAR, "Клиент" VARCHAR, "Бренд" VARCHAR, "Период С" DATE, "по" DATE,
  "Стоимость_NET_факт" DOUBLE, "Стоимость_GROSS_факт" DOUBLE, "Сумма_оплаты_total" DOUBLE,
  "Агентство_final" VARCHAR, "ПО + пп" VARCHAR);
CREATE TABLE normalized_clients (
  "Менеджер_final" VARCHAR, "Менеджер" VARCHAR, "год" INTEGER, "Стоимость_NET_факт" DOUBLE);
CREATE TABLE normalized_registr_stati (
  "Регистратор" VARCHAR, "Направление" VARCHAR, "Период РК с" DATE, "Трафик подрядный" VARCHAR);
CREATE TABLE md_count (
  "Date" DATE, "год" INTEGER, "кв" INTEGER, "Менеджер" VARCHAR, "Организация" VARCHAR,
  "Направление деятельности" VARCHAR, "Источник проекта" VARCHAR, "Стоимость NET (факт)" DOUBLE);
CREATE TABLE md_count_dedup ("Date" DATE, "Менеджер" VARCHAR);
CREATE TABLE income_trecker_cohort (
  "год" INTEGER, "ДатаОплаты (РО)" DATE, "Организация" VARCHAR, "Направление деятельности" VARCHAR,
  "Менеджер" VARCHAR, "Взаимозачет" VARCHAR, payment_month_plan VARCHAR, payment_month VARCHAR,
  "Стоимость GROSS (факт)" DOUBLE);
CREATE TABLE cleaned_clients_trecker ("Клиент" VARCHAR, "Менеджер" VARCHAR);
CREATE TABLE kassa_payments_stub (
  recipient VARCHAR, expence_article VARCHAR, expeence_year INTEGER, expeence_quarter BIGINT, amount DOUBLE);
CREATE TABLE lichnaya_karta_stub (
  recipient VARCHAR, expence_article VARCHAR, expeence_year INTEGER, expeence_quarter BIGINT, amount DOUBLE);
)SQL";
}

}  // namespace ostrel::testing
