/*
 * Checks the generated demo database from three sides: its content, its generation and the
 * command-line tool. The content tests share one database, written once for the suite, and query
 * it through a read-only connection that returns every value as text; most of their checks are SQL
 * counts that must be either above zero (a value occurs) or exactly zero (a rule is broken
 * nowhere). The generation tests write databases of their own and compare per-table digests or
 * look at what a failed call leaves on disk. The tool test runs the built program through the
 * shell and reads its exit code and captured output. All files live in temporary directories that
 * are removed with the object that made them.
 */
#include "demo_db.hpp"

#include <duckdb.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

#include "ostrel/error.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::demo::write_demo_database;

// Owns one freshly made directory for the lifetime of the object. Whatever a test puts into it
// goes away in the destructor, so connections to databases inside should be closed before that.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ostrel-demo-db-XXXXXX").string();
        // mkdtemp replaces the six X characters in place with a unique suffix and creates the
        // directory, so it needs the writable buffer of tmpl, and path_ can be set only
        // afterwards.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Only builds the path and creates nothing, so a name such as "missing/x.duckdb" can point
    // into a directory that does not exist.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A read-only connection, opened the way the dashboard opens its database.
class ReadOnlyDb {
public:
    // Opens an existing file; in READ_ONLY mode DuckDB neither creates a missing database nor lets
    // a query change it, which keeps the database shared by the suite the same from test to test.
    // With extension installing and loading switched off, the stored data must be readable by the
    // engine as built.
    explicit ReadOnlyDb(const std::string& path) {
        duckdb_config config = nullptr;
        duckdb_create_config(&config);
        duckdb_set_config(config, "access_mode", "READ_ONLY");
        duckdb_set_config(config, "enable_external_access", "false");
        duckdb_set_config(config, "autoinstall_known_extensions", "false");
        duckdb_set_config(config, "autoload_known_extensions", "false");
        char* err = nullptr;
        const auto st = duckdb_open_ext(path.c_str(), &db_, config, &err);
        // The configuration is needed only for the open call and is released before the status is
        // looked at, so that success and failure both free it.
        duckdb_destroy_config(&config);
        if (st != DuckDBSuccess) {
            // The message is copied before its buffer is freed, because the exception text is put
            // together afterwards.
            std::string msg = err ? err : "?";
            duckdb_free(err);
            throw std::runtime_error("open " + path + ": " + msg);
        }
        if (duckdb_connect(db_, &con_) != DuckDBSuccess) throw std::runtime_error("connect");
    }
    ~ReadOnlyDb() {
        // The connection belongs to the database handle, so it is closed first.
        duckdb_disconnect(&con_);
        duckdb_close(&db_);
    }

    // Every value of the result as text (NULL as std::nullopt), row by row.
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) {
        duckdb_result res;
        if (duckdb_query(con_, sql.c_str(), &res) != DuckDBSuccess) {
            // The error text is owned by the result, so it is copied before the result is
            // destroyed. A result has to be destroyed after a failed query too.
            std::string msg = duckdb_result_error(&res);
            duckdb_destroy_result(&res);
            throw std::runtime_error(sql + ": " + msg);
        }
        std::vector<std::vector<std::optional<std::string>>> out;
        const idx_t ncols = duckdb_column_count(&res);
        const idx_t nrows = duckdb_row_count(&res);
        for (idx_t r = 0; r < nrows; ++r) {
            std::vector<std::optional<std::string>> row;
            for (idx_t c = 0; c < ncols; ++c) {
                // NULL has to be caught first: duckdb_value_varchar gives a null pointer for it,
                // and building a std::string from that is undefined. An empty optional therefore
                // means NULL, while an empty string stays a real value.
                if (duckdb_value_is_null(&res, c, r)) {
                    row.emplace_back();
                } else {
                    char* v = duckdb_value_varchar(&res, c, r);
                    row.emplace_back(v);
                    // The row holds its own copy of the text by now; the buffer from DuckDB
                    // belongs to the caller and is freed for every cell.
                    duckdb_free(v);
                }
            }
            out.push_back(std::move(row));
        }
        duckdb_destroy_result(&res);
        return out;
    }
    // Runs a query that must give exactly one non-NULL cell holding an integer. Any other shape
    // throws, so a mistyped check fails the test instead of passing as zero. A yes/no query has to
    // cast its answer to INT, because the text "true" would not parse.
    int64_t count(const std::string& sql) {
        const auto r = rows(sql);
        if (r.size() != 1 || r[0].size() != 1 || !r[0][0]) throw std::runtime_error("not a count: " + sql);
        return std::stoll(*r[0][0]);
    }

private:
    duckdb_database db_ = nullptr;
    duckdb_connection con_ = nullptr;
};

// The tables and columns the dashboard's engine reads, with the types it needs.
constexpr const char* kExpectedSchema = R"(
enriched_clients|год|INTEGER
enriched_clients|кв|INTEGER
enriched_clients|период_по_мес|INTEGER
enriched_clients|по|DATE
enriched_clients|ДатаОплаты (РО)|DATE
enriched_clients|Дата оплаты факт|DATE
enriched_clients|Стоимость GROSS (факт)|DOUBLE
enriched_clients|Стоимость NET (факт)|DOUBLE
enriched_clients|Сумма оплаты|DOUBLE
enriched_clients|ПО + пп|VARCHAR
enriched_clients|Организация|VARCHAR
enriched_clients|Направление деятельности|VARCHAR
enriched_clients|Менеджер|VARCHAR
enriched_clients|Бренд|VARCHAR
enriched_clients|Вид медиа|VARCHAR
enriched_clients|Сеть|VARCHAR
enriched_clients|Клиент|VARCHAR
enriched_clients|ЮрЛ Клиента|VARCHAR
enriched_clients|Агентство|VARCHAR
enriched_clients|Ссылка|VARCHAR
enriched_clients|Заказ-Счет|VARCHAR
enriched_clients|Приложение|VARCHAR
enriched_clients|Источник проекта|VARCHAR
enriched_clients|Статус СК к оплате|VARCHAR
enriched_clients|СК1_sum|DOUBLE
enriched_clients|СК2_sum|DOUBLE
enriched_clients|СК3_sum|DOUBLE
enriched_clients|СК3_на_руки|DOUBLE
enriched_clients_dedup|Клиент|VARCHAR
enriched_clients_dedup|Менеджер|VARCHAR
enriched_clients_dedup|Агентство_final|VARCHAR
enriched_clients_dedup|по|DATE
enriched_clients_dedup|Стоимость_GROSS_факт|DOUBLE
enriched_clients_dedup|Стоимость_NET_факт|DOUBLE
enriched_clients_dedup|Сумма_оплаты_total|DOUBLE
enriched_clients_dedup|Сумма_отгрузки_total|DOUBLE
processed_sales|год|INTEGER
processed_sales|Ссылка|VARCHAR
processed_sales|Клиент|VARCHAR
processed_sales|Бренд|VARCHAR
processed_sales|Период С|DATE
processed_sales|по|DATE
processed_sales|Стоимость_NET_факт|DOUBLE
processed_sales|Стоимость_GROSS_факт|DOUBLE
processed_sales|Сумма_оплаты_total|DOUBLE
processed_sales|Агентство_final|VARCHAR
processed_sales|ПО + пп|VARCHAR
normalized_clients|Менеджер_final|VARCHAR
normalized_clients|Менеджер|VARCHAR
normalized_clients|год|INTEGER
normalized_clients|Стоимость_NET_факт|DOUBLE
normalized_registr_stati|Регистратор|VARCHAR
normalized_registr_stati|Направление|VARCHAR
normalized_registr_stati|Период РК с|DATE
normalized_registr_stati|Трафик подрядный|VARCHAR
md_count|Date|DATE
md_count|год|INTEGER
md_count|кв|INTEGER
md_count|Менеджер|VARCHAR
md_count|Организация|VARCHAR
md_count|Направление деятельности|VARCHAR
md_count|Источник проекта|VARCHAR
md_count|Стоимость NET (факт)|DOUBLE
income_trecker_cohort|год|INTEGER
income_trecker_cohort|ДатаОплаты (РО)|DATE
income_trecker_cohort|Организация|VARCHAR
income_trecker_cohort|Направление деятельности|VARCHAR
income_trecker_cohort|Менеджер|VARCHAR
income_trecker_cohort|Взаимозачет|VARCHAR
income_trecker_cohort|payment_month_plan|VARCHAR
income_trecker_cohort|payment_month|VARCHAR
income_trecker_cohort|Стоимость GROSS (факт)|DOUBLE
kassa_payments_stub|recipient|VARCHAR
kassa_payments_stub|expence_article|VARCHAR
kassa_payments_stub|expeence_year|INTEGER
kassa_payments_stub|expeence_quarter|INTEGER
kassa_payments_stub|amount|DOUBLE
lichnaya_karta_stub|recipient|VARCHAR
lichnaya_karta_stub|expence_article|VARCHAR
lichnaya_karta_stub|expeence_year|INTEGER
lichnaya_karta_stub|expeence_quarter|INTEGER
lichnaya_karta_stub|amount|DOUBLE
)";

// Tables whose only requirement is to exist as stored tables.
const std::vector<std::string> kTablesWithoutFixedColumns = {"md_count_dedup", "cleaned_clients_trecker"};

// Shares one generated database among its tests: the suite set-up writes it before the first test
// and the tear-down removes it after the last. The tests must not depend on each other, and they
// only open the file read-only, each through a connection of its own that closes when the test
// ends.
class DemoDb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        path_ = new std::string(dir_->file("demo.duckdb"));
        // With 2000 rows, equipment_rows adds max(80, 2000 / 20) = 100, already a multiple of
        // four, so the file holds 2100 order rows. Some checks need a rare value to occur at least
        // once, so a smaller row count or another seed here can make them fail.
        write_demo_database(*path_, 2000, 42);
    }
    static void TearDownTestSuite() {
        delete path_;
        // Deleting the directory object also removes the database file from disk.
        delete dir_;
    }
    static TempDir* dir_;
    static std::string* path_;
};
TempDir* DemoDb::dir_ = nullptr;
std::string* DemoDb::path_ = nullptr;

TEST_F(DemoDb, EveryTableAndColumnIsAStoredTableWithTheExpectedType) {
    ReadOnlyDb db(*path_);
    // The expected list is loaded into the engine and compared there, both ways.
    std::string values;
    std::istringstream in(kExpectedSchema);
    std::set<std::string> tables;
    for (std::string line; std::getline(in, line);) {
        // The raw string starts with a line break, so its first line is empty and carries no
        // column.
        if (line.empty()) continue;
        // The first and last bars delimit the column name, which may hold spaces, brackets or a
        // plus sign. In "enriched_clients|год|INTEGER" a is 16 and b is 23, as each Cyrillic
        // letter takes two bytes in UTF-8, so the name is the 6 bytes from position 17.
        const auto a = line.find('|'), b = line.rfind('|');
        if (!values.empty()) values += ", ";
        // The names are put between single quotes without escaping, which works as long as no name
        // in the list contains a quote.
        values += "('" + line.substr(0, a) + "', '" + line.substr(a + 1, b - a - 1) + "', '" +
                  line.substr(b + 1) + "')";
        tables.insert(line.substr(0, a));
    }
    const std::string expected = "(VALUES " + values + ") e(table_name, column_name, data_type)";
    // The left join keeps an expected column that the database lacks, with a NULL type beside it.
    // IS DISTINCT FROM counts that NULL as a difference, where a plain <> would yield NULL and
    // drop the row. A column that exists but is not in the list gives no row here.
    const auto missing = db.rows(
        "SELECT e.table_name, e.column_name, e.data_type, c.data_type FROM " + expected +
        " LEFT JOIN duckdb_columns() c USING (table_name, column_name)"
        " WHERE c.data_type IS DISTINCT FROM e.data_type ORDER BY 1, 2");
    // One failure is added per wrong column instead of stopping at the first, so a single run
    // shows the whole list. An absent column has no found type and prints as "nothing".
    for (const auto& r : missing)
        ADD_FAILURE() << *r[0] << "." << *r[1] << ": expected " << *r[2] << ", found "
                      << r[3].value_or("nothing");

    for (const auto& t : kTablesWithoutFixedColumns) tables.insert(t);
    // The type BASE TABLE rules out views of the same name, and the second check asks for at least
    // one row, so a table that was created but not filled fails as well.
    for (const auto& t : tables) {
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = '" + t +
                           "' AND table_type = 'BASE TABLE'"),
                  1)
            << t;
        EXPECT_GT(db.count("SELECT COUNT(*) FROM \"" + t + "\""), 0) << t;
    }
    // Only order rows carry a GROSS amount; the table also holds payment rows without one, so a
    // plain COUNT(*) would exceed the 2100 expected here.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM enriched_clients WHERE \"Стоимость GROSS (факт)\" IS NOT NULL"),
              2000 + ostrel::demo::equipment_rows(2000));
}

// Each query counts rows showing one value or shape the dashboard's reports look for.
TEST_F(DemoDb, HoldsEverySpecialValueTheReportsLookFor) {
    ReadOnlyDb db(*path_);
    // The queries use the delimiter sql because column names such as "Стоимость GROSS (факт)"
    // contain a bracket followed by a quote, which would end a plain raw string. In SQL, <> and
    // NOT IN skip NULL, so rows without an agency need a case of their own beside "named agency".
    // The case with four references compares the distinct count with 4 and casts to INT, so it
    // gives 1 only if all four occur. In "partial payments" a key counts when its payments sum to
    // less than 90% of its orders: 80000 paid of 100000 does, 95000 does not.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"direct sale", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Агентство" = 'Прямая продажа')sql"},
        {"named agency", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Агентство" <> 'Прямая продажа')sql"},
        {"no agency", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Агентство" IS NULL)sql"},
        {"SK payable", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Статус СК к оплате" = 'К оплате')sql"},
        {"SK other status", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Статус СК к оплате" <> 'К оплате')sql"},
        {"outsider org", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Организация" NOT IN ('ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'))sql"},
        {"outsider direction", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Направление деятельности" NOT IN ('Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение', 'Агентский Договор RADO'))sql"},
        {"management org in md_count", R"sql(SELECT COUNT(*) FROM md_count WHERE "Организация" = 'Управленческая организация')sql"},
        {"agency contract in md_count", R"sql(SELECT COUNT(*) FROM md_count WHERE "Направление деятельности" = 'Агентский Договор RADO')sql"},
        {"site clients in md_count", R"sql(SELECT COUNT(*) FROM md_count WHERE "Источник проекта" = 'Клиенты площадки')sql"},
        {"md_count without date", R"sql(SELECT COUNT(*) FROM md_count WHERE "Date" IS NULL)sql"},
        {"set-off with payment", R"sql(SELECT COUNT(*) FROM income_trecker_cohort WHERE "Взаимозачет" = 'Да' AND payment_month IS NOT NULL)sql"},
        {"set-off without payment", R"sql(SELECT COUNT(*) FROM income_trecker_cohort WHERE "Взаимозачет" = 'Да' AND payment_month IS NULL)sql"},
        {"cohort paid in the planned month", R"sql(SELECT COUNT(*) FROM income_trecker_cohort WHERE payment_month = payment_month_plan)sql"},
        {"cohort paid later", R"sql(SELECT COUNT(*) FROM income_trecker_cohort WHERE payment_month > payment_month_plan)sql"},
        {"equipment keys", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "ПО + пп" LIKE 'Оборудование%')sql"},
        {"SK1 keys", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "ПО + пп" LIKE 'SK1%')sql"},
        {"SK2 keys", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "ПО + пп" LIKE 'SK2%')sql"},
        {"SK3 keys", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "ПО + пп" LIKE 'SK3%')sql"},
        {"paid sales lines", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "Сумма_оплаты_total" > 0)sql"},
        {"excluded SK3 references, payable", R"sql(SELECT (COUNT(DISTINCT "Ссылка") = 4)::INT FROM enriched_clients WHERE "Ссылка" IN ('project order 000001622 от 19.11.2025 17:02:38', 'project order 000001623 от 19.11.2025 15:28:13', 'project order 000001624 от 19.11.2025 17:07:07', 'project order 000001625 от 19.11.2025 16:31:23') AND "Статус СК к оплате" = 'К оплате' AND "СК3_на_руки" > 0 AND "год" = 2025)sql"},
        {"hidden SK3 client", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Клиент" = 'МИРАС ОРБИЛЬ ООО' AND "Статус СК к оплате" = 'К оплате' AND "СК3_на_руки" > 0)sql"},
        {"SK3 payouts at the cash desk", R"sql(SELECT COUNT(*) FROM kassa_payments_stub WHERE expence_article = 'СК3' AND expeence_year IN (2025, 2026))sql"},
        {"SK3 payouts by card", R"sql(SELECT COUNT(*) FROM lichnaya_karta_stub WHERE expence_article = 'СК3' AND expeence_year IN (2025, 2026))sql"},
        {"same payout cell in both tables", R"sql(SELECT COUNT(*) FROM kassa_payments_stub k JOIN lichnaya_karta_stub l USING (recipient, expeence_year, expeence_quarter) WHERE k.expence_article = 'СК3' AND l.expence_article = 'СК3')sql"},
        {"other payout articles", R"sql(SELECT COUNT(*) FROM kassa_payments_stub WHERE expence_article <> 'СК3')sql"},
        {"payout recipient is a client with SK3 on hand", R"sql(SELECT COUNT(*) FROM kassa_payments_stub k WHERE expence_article = 'СК3' AND recipient IN (SELECT "Клиент" FROM enriched_clients WHERE "СК3_на_руки" > 0))sql"},
        {"registration without a dated document", R"sql(SELECT COUNT(*) FROM normalized_registr_stati WHERE NOT regexp_matches("Регистратор", '\d{2}\.\d{2}\.\d{4}'))sql"},
        // The prolongation statement of the agency-contract report finds lines.
        {"prolongation", R"sql(SELECT COUNT(*) FROM enriched_clients c WHERE c."Ссылка" IN ( SELECT DISTINCT "Регистратор" FROM normalized_registr_stati WHERE "Направление" IN ('Агентский Договор RADO') AND CAST(try_strptime(NULLIF(regexp_extract("Регистратор", '(\d{2}\.\d{2}\.\d{4})', 1), ''), '%d.%m.%Y') AS DATE) <= DATE '2026-02-03' AND "Период РК с" <= DATE '2026-01-10' AND "Трафик подрядный" IN ('Вострикова Алла')) AND c."Стоимость GROSS (факт)" > 0)sql"},
        {"keys with order lines and payments", R"sql(SELECT COUNT(*) FROM (SELECT "ПО + пп" FROM enriched_clients GROUP BY 1 HAVING COUNT("Стоимость GROSS (факт)") > 0 AND SUM("Сумма оплаты") > 0))sql"},
        {"keys with several order lines", R"sql(SELECT COUNT(*) FROM (SELECT "ПО + пп" FROM enriched_clients WHERE "ПО + пп" IS NOT NULL GROUP BY 1 HAVING COUNT("Стоимость GROSS (факт)") > 1))sql"},
        {"order lines without payments", R"sql(SELECT COUNT(*) FROM (SELECT "ПО + пп" FROM enriched_clients WHERE "ПО + пп" IS NOT NULL GROUP BY 1 HAVING COUNT("Стоимость GROSS (факт)") > 0 AND COUNT("Сумма оплаты") = 0))sql"},
        {"payments without order lines", R"sql(SELECT COUNT(*) FROM (SELECT "ПО + пп" FROM enriched_clients WHERE "ПО + пп" IS NOT NULL GROUP BY 1 HAVING COUNT("Стоимость GROSS (факт)") = 0))sql"},
        {"partial payments", R"sql(SELECT COUNT(*) FROM (SELECT "ПО + пп" FROM enriched_clients WHERE "ПО + пп" IS NOT NULL GROUP BY 1 HAVING SUM("Сумма оплаты") > 0 AND SUM("Сумма оплаты") < SUM("Стоимость GROSS (факт)") * 0.9))sql"},
        {"line carrying order and payment", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Стоимость GROSS (факт)" IS NOT NULL AND "Сумма оплаты" IS NOT NULL)sql"},
        {"late payments", R"sql(SELECT COUNT(*) FROM (SELECT "ПО + пп" FROM enriched_clients WHERE "ПО + пп" IS NOT NULL GROUP BY 1 HAVING MAX("Дата оплаты факт") > MIN("ДатаОплаты (РО)") + INTERVAL 30 DAY))sql"},
        {"lines without a key", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "ПО + пп" IS NULL AND "Стоимость GROSS (факт)" IS NOT NULL)sql"},
        {"null client", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Клиент" IS NULL)sql"},
        {"null reference", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Ссылка" IS NULL)sql"},
        {"null NET", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Стоимость NET (факт)" IS NULL AND "Стоимость GROSS (факт)" IS NOT NULL)sql"},
        {"null final manager", R"sql(SELECT COUNT(*) FROM normalized_clients WHERE "Менеджер_final" IS NULL)sql"},
        {"null planned payment date", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "ДатаОплаты (РО)" IS NULL AND "Стоимость GROSS (факт)" IS NOT NULL)sql"},
        {"planned payment placeholder beyond the cut-off", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "ДатаОплаты (РО)" > DATE '2262-04-11')sql"},
        {"plain sales line without client", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "Клиент" IS NULL)sql"},
    };
    // The label and the query are printed on failure, so the query can be run by hand against a
    // database generated with the same rows and seed.
    for (const auto& [what, sql] : cases) EXPECT_GT(db.count(sql), 0) << what << "\n" << sql;

    // Every value of the fixed lists and every member of the sales teams occurs.
    EXPECT_EQ(db.count(R"sql(SELECT COUNT(DISTINCT "Организация") FROM enriched_clients WHERE "Организация" IN ('ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО'))sql"), 3);
    // The IN list filters first, so the distinct count reaches 6 only if each listed direction
    // occurs; directions outside the list do not disturb it. The number is the length of the list
    // and has to change with it.
    EXPECT_EQ(db.count(R"sql(SELECT COUNT(DISTINCT "Направление деятельности") FROM enriched_clients WHERE "Направление деятельности" IN ('Digital signage', 'BTL', 'Нестандартные проекты (Реклама)', 'Аудиореклама', 'Мобильное приложение', 'Агентский Договор RADO'))sql"), 6);
    // Works like the check above with a list of 24 names, this time in md_count, so a team member
    // who occurs only in enriched_clients would be missed.
    EXPECT_EQ(db.count(R"sql(SELECT COUNT(DISTINCT "Менеджер") FROM md_count WHERE "Менеджер" IN ('Варнецов Тагир Ратмирович', 'Ледрова Инга Томировна', 'Кормаков Ефрем Ольгердович', 'Ставецкий Юлиан Юлианович', 'Грамова Нелли Эрастовна', 'Тирсова Майя', 'Хведорова Лиана', 'Мелентьева Дарина', 'Урядов Святослав', 'Ельцов Назар', 'Вайгель Тимур', 'Брыкалов Игнат', 'Окунева Василиса Демидовна', 'Дерябина Злата Игоревна', 'Пименова Ярослава Львовна', 'Зубарев Платон Ефимович', 'Партнер', 'Тюрин Савелий Маркович', 'Ладыгин Остап Всеволодович', 'Гарипова Камила Ренатовна', 'Сомова Влада', 'Рожнов Глеб', 'Шубин Арсений Петрович', 'Жарков Лев'))sql"), 24);
    // Equipment is sold by each equipment organisation in both equipment directions, and only by
    // the equipment team, whom the meeting tables do not list.
    EXPECT_EQ(db.count(R"sql(SELECT COUNT(DISTINCT ("Организация", "Направление деятельности")) FROM enriched_clients WHERE "Организация" IN ('ВЕРНАЛ ООО', 'Вельтор Груп ООО', 'ВЕРНАЛ СОЛЮШН (5046183927)') AND "Направление деятельности" IN ('Продажа оборудования', 'Навигация') AND "Стоимость GROSS (факт)" > 0)sql"), 6);
    // Counts equipment rows whose manager also appears on a row of another direction. Zero means
    // that the two groups of managers do not overlap; it also results when md_count has no
    // equipment rows at all.
    EXPECT_EQ(db.count(R"sql(SELECT COUNT(*) FROM md_count WHERE "Направление деятельности" IN ('Продажа оборудования', 'Навигация') AND "Менеджер" IN (SELECT "Менеджер" FROM md_count WHERE "Направление деятельности" NOT IN ('Продажа оборудования', 'Навигация')))sql"), 0);
    // DISTINCT returns NULL as a value of its own, so a row without a year beside the three real
    // years would make four.
    EXPECT_EQ(db.rows(R"sql(SELECT DISTINCT "год" FROM enriched_clients ORDER BY 1)sql").size(), 3u);
    // A NULL compares as unknown and is not counted, so this bounds only the values that are
    // present; the quarter is checked for NULL in the next test.
    EXPECT_EQ(db.count(R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "год" NOT BETWEEN 2024 AND 2026 OR "кв" NOT BETWEEN 1 AND 4 OR "период_по_мес" NOT BETWEEN 1 AND 12)sql"), 0);
    // A manager who works only outside the group's own organisations and directions.
    EXPECT_GT(db.count(R"sql(SELECT COUNT(DISTINCT "Менеджер") FROM enriched_clients WHERE "Менеджер" NOT IN (SELECT "Менеджер" FROM enriched_clients WHERE "Организация" IN ('ВЕРНАЛ ООО', 'ДЕЛЬВИНАР ООО', 'Вельтор Груп ООО') AND "Менеджер" IS NOT NULL))sql"), 0);
}

// Columns that some listing reads without a default must never be NULL, and the shapes the
// reports parse must hold everywhere, or the demo dashboard would show errors.
TEST_F(DemoDb, ColumnsReadWithoutDefaultsAreFilledAndShapesHold) {
    ReadOnlyDb db(*path_);
    // Each query counts rows that break a rule, so the expected result is zero. Comparisons with
    // NULL do not count as a breach: a payment row without a GROSS amount passes the range check,
    // and a cohort row without payment_month passes the month pattern. Where a missing value is
    // itself the breach, the query says IS NULL. "payment without date" compares two such tests,
    // so it finds rows having just one of amount and date. In "cohort months" a planned date of
    // 2025-03-14 requires the text 2025-03.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"sales reference", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "Ссылка" IS NULL)sql"},
        {"sales dates", R"sql(SELECT COUNT(*) FROM processed_sales WHERE "Период С" IS NULL OR "по" IS NULL OR "Период С" > "по")sql"},
        {"equipment and SK listings", R"sql(SELECT COUNT(*) FROM processed_sales WHERE ("ПО + пп" LIKE 'Оборудование%' OR "ПО + пп" LIKE 'SK%') AND ("Клиент" IS NULL OR "Бренд" IS NULL))sql"},
        {"planned payment before placement end", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "ДатаОплаты (РО)" < "по")sql"},
        {"amount out of range", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "Стоимость GROSS (факт)" NOT BETWEEN 10000 AND 50000000 OR "Стоимость NET (факт)" > "Стоимость GROSS (факт)" OR "Сумма оплаты" <= 0)sql"},
        {"payment without date", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE ("Сумма оплаты" IS NULL) <> ("Дата оплаты факт" IS NULL))sql"},
        {"quarter", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "кв" IS NULL)sql"},
        {"yoy NET", R"sql(SELECT COUNT(*) FROM normalized_clients WHERE "Стоимость_NET_факт" IS NULL OR "год" IS NULL)sql"},
        {"SK3 payouts", R"sql(SELECT COUNT(*) FROM (SELECT * FROM kassa_payments_stub UNION ALL SELECT * FROM lichnaya_karta_stub) WHERE recipient IS NULL OR (expence_article = 'СК3' AND amount IS NULL))sql"},
        {"cohort months", R"sql(SELECT COUNT(*) FROM income_trecker_cohort WHERE NOT regexp_full_match(payment_month_plan, '\d{4}-\d{2}') OR NOT regexp_full_match(payment_month, '\d{4}-\d{2}') OR payment_month_plan <> strftime("ДатаОплаты (РО)", '%Y-%m'))sql"},
        {"md_count period", R"sql(SELECT COUNT(*) FROM md_count WHERE "Date" IS NOT NULL AND (EXTRACT(YEAR FROM "Date") <> "год" OR EXTRACT(QUARTER FROM "Date") <> "кв"))sql"},
        {"line period", R"sql(SELECT COUNT(*) FROM enriched_clients WHERE "по" IS NOT NULL AND (EXTRACT(YEAR FROM "по") <> "год" OR EXTRACT(MONTH FROM "по") <> "период_по_мес"))sql"},
    };
    // A failure prints the number of offending rows along with the label and the query.
    for (const auto& [what, sql] : cases) EXPECT_EQ(db.count(sql), 0) << what << "\n" << sql;
}

// Order-sensitive digest of every table: content and row order (rowid) together.
std::map<std::string, std::string> digest(const std::string& path) {
    ReadOnlyDb db(path);
    std::map<std::string, std::string> out;
    // The table names come from the database itself, so a table added to the generator enters the
    // digest without a change here.
    for (const auto& r : db.rows("SELECT table_name FROM duckdb_tables() ORDER BY 1")) {
        const std::string t = *r[0];
        // XOR gives the same result in whatever order the engine scans the rows, so the digest is
        // repeatable. The rowid inside the hash brings the position back in: a moved row changes
        // its hash, and two identical rows do not cancel each other out as they would without it.
        const auto d = db.rows("SELECT COUNT(*), bit_xor(hash(rowid, t)) FROM \"" + t + "\" t");
        // The row count goes in front of the hash. For an empty table bit_xor yields NULL, which
        // becomes "0:null".
        out[t] = *d[0][0] + ":" + d[0][1].value_or("null");
    }
    return out;
}

// Writes two databases with seed 7 and one with seed 8, all with 700 rows. Equal maps mean the
// same tables, row counts, content and row order; the files themselves are not compared byte by
// byte.
TEST(DemoDbGeneration, SameSeedGivesSameContentAndAnotherSeedDiffers) {
    TempDir dir;
    write_demo_database(dir.file("a.duckdb"), 700, 7);
    write_demo_database(dir.file("b.duckdb"), 700, 7);
    write_demo_database(dir.file("c.duckdb"), 700, 8);
    const auto a = digest(dir.file("a.duckdb"));
    // Nine tables in kExpectedSchema plus two in kTablesWithoutFixedColumns make 11, so a new
    // table has to be added to this number as well.
    EXPECT_EQ(a.size(), 11u);
    EXPECT_EQ(a, digest(dir.file("b.duckdb")));
    const auto c = digest(dir.file("c.duckdb"));
    // Another seed is required to change only these two tables; the others may differ or coincide.
    EXPECT_NE(a.at("enriched_clients"), c.at("enriched_clients"));
    EXPECT_NE(a.at("md_count"), c.at("md_count"));
}

// Covers three failing calls: an existing target, a missing parent directory and a row count below
// the minimum. They share one directory, so the listing at the end judges what they left behind
// together.
TEST(DemoDbGeneration, RefusesToOverwriteAndLeavesNothingBehindOnFailure) {
    TempDir dir;
    const std::string existing = dir.file("taken.duckdb");
    { std::ofstream(existing) << "keep me"; }
    try {
        write_demo_database(existing, 300, 1);
        // Reached only if the call did not throw. This failure does not end the test, so the check
        // of the file's content below still runs.
        ADD_FAILURE() << "no error";
    } catch (const ostrel::Error& e) {
        EXPECT_NE(std::string(e.what()).find("файл уже существует"), std::string::npos) << e.what();
    }
    std::ifstream in(existing);
    std::string content;
    std::getline(in, content);
    // The placeholder is not a DuckDB file, so its unchanged text shows that the call neither
    // opened it for writing nor replaced it.
    EXPECT_EQ(content, "keep me");

    EXPECT_THROW(write_demo_database(dir.file("missing/x.duckdb"), 300, 1), ostrel::Error);
    // 10 lies below kMinRows, which is 200. The directory is fine here, so the row count is the
    // only reason to fail.
    EXPECT_THROW(write_demo_database(dir.file("small.duckdb"), 10, 1), ostrel::Error);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    // The exact comparison also catches leftovers under other names, such as a temporary or
    // write-ahead log file. With a single expected entry, the unspecified order of
    // directory_iterator does not matter.
    EXPECT_EQ(left, std::vector<std::string>{"taken.duckdb"});
}

// Runs the tool through the shell and returns its exit code, or -1 if it did not exit normally,
// for instance after a signal. args is pasted in as shell text, so the caller has to quote paths
// in it. Both output streams go to fixed files in dir that each run overwrites, so err.txt must be
// read before the next call.
int run_tool(const std::string& args, const TempDir& dir) {
    const std::string cmd = std::string("'") + OSTREL_DEMO_DB_EXE + "' " + args + " >'" +
                            dir.file("out.txt") + "' 2>'" + dir.file("err.txt") + "'";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Returns the whole content, line breaks included; a file that cannot be opened gives an empty
// string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoDbTool, ExitCodesForSuccessExistingFileAndBadArguments) {
    TempDir dir;
    const std::string out = dir.file("tool.duckdb");
    // An assertion that stops the test, because the following steps need the file written here.
    // The captured stderr is shown to explain a failure.
    ASSERT_EQ(run_tool("'" + out + "' --rows 250 --seed 3", dir), 0) << read_file(dir.file("err.txt"));
    // 250 / 20 = 12 is below the minimum, so equipment_rows gives 80 and the total is 330. The
    // temporary connection is closed at the end of this statement, before the tool is run on the
    // same path again.
    EXPECT_EQ(ReadOnlyDb(out).count(R"sql(SELECT COUNT("Стоимость GROSS (факт)") FROM enriched_clients)sql"),
              250 + ostrel::demo::equipment_rows(250));

    // The arguments are valid here, so the run gets as far as writing and the existing file makes
    // it fail with 1, not the 2 of a usage error.
    EXPECT_EQ(run_tool("'" + out + "'", dir), 1);
    EXPECT_NE(read_file(dir.file("err.txt")).find("файл уже существует"), std::string::npos);

    const std::string fresh = "'" + dir.file("fresh.duckdb") + "'";
    // The cases in order: no path, an option without its value, text instead of a number, trailing
    // characters after a number, a count below the minimum, a negative value for the unsigned
    // seed, an unknown option and a second path.
    for (const std::string& args : {std::string(""), fresh + " --rows", fresh + " --rows abc",
                                    fresh + " --rows 12x", fresh + " --rows 5", fresh + " --seed -1",
                                    fresh + " --bogus", fresh + " extra"}) {
        EXPECT_EQ(run_tool(args, dir), 2) << args;
        EXPECT_NE(read_file(dir.file("err.txt")).find("Использование: ostrel_demo_db"), std::string::npos) << args;
    }
    // The tool checks its arguments before it starts writing, so none of the rejected runs may
    // have created the file.
    EXPECT_FALSE(fs::exists(dir.file("fresh.duckdb")));
}

}  // namespace
