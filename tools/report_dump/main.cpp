// ostrel_report_dump DB OUTDIR: runs all 26 operations of the local engine with a fixed set of
// arguments and writes each answer as OUTDIR/<operation>[-variant].json (the error text as .err
// when it fails). The arguments are taken from the data (its latest year and payment day, its
// most frequent organisations, directions, managers, ...), so two builds dumping the same
// database can be compared with `diff -r`.
//
// With several worker threads the engine adds doubles in an order that changes from run to run
// (the last bits of a sum differ), so the tool asks for one thread (DuckDB sizes its pool from
// SLURM_CPUS_ON_NODE when that is set; a value already in the environment is kept).
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/error.hpp"
#include "ostrel/json.hpp"
#include "ostrel/local_duckdb.hpp"

namespace {

using ostrel::StrList;

// The n most frequent non-null values of a column (ties by value); empty when the column is
// missing, so a database without it still gets dumped.
StrList top_values(const ostrel::DuckConnection& conn, const std::string& table, const std::string& column,
                   int n) {
    StrList out;
    try {
        // Both names are spliced into the SQL as they are, the column inside double quotes because
        // the real ones hold spaces and Cyrillic, so callers must pass fixed identifiers. Sorting
        // by the value after the count settles ties before LIMIT cuts the list: with counts A 5, C
        // 3, B 3 and n = 2 the result is A, B on every run.
        ostrel::DuckResult r = conn.query("SELECT \"" + column + "\"::VARCHAR FROM " + table + " WHERE \"" +
                                          column + "\" IS NOT NULL GROUP BY 1 ORDER BY COUNT(*) DESC, 1 LIMIT " +
                                          std::to_string(n));
        while (r.next()) out.push_back(r.text(0));
    } catch (const ostrel::Error&) {
    }
    // A throw while rows are being read also lands here, and the values collected so far are
    // returned.
    return out;
}

// The inputs shared by all jobs. The initial values of `year` and `today` are fallbacks that stay
// in place when their query throws; the lists then simply stay empty.
struct Args {
    std::string threads;    // the engine's worker threads: answers are only repeatable with one
    int32_t year = 2026;
    std::string today = "2026-12-31";
    std::string mid_year;  // the middle of `year`, for a second date
    StrList orgs, directions, managers, brands, media, sources;
};

// Each lookup has its own try block, so one that fails leaves its default and the later ones still
// run. Only ostrel::Error is absorbed; anything else goes up to main and ends the run.
Args args_from(const ostrel::LocalDuckDB& db) {
    Args a;
    ostrel::DuckConnection conn = db.connect();
    try {
        // The bounds are inclusive and keep a mistyped year from winning MAX: with 2025 and 20255
        // in the column the result is 2025.
        a.year = conn.single_row(R"(SELECT MAX("год") FROM enriched_clients WHERE "год" BETWEEN 2000 AND 2100)").i32(0);
    } catch (const ostrel::Error&) {
    }
    try {
        // The cast comes before MAX so that values are compared as dates and not as text; the
        // outer cast then gives the YYYY-MM-DD form that `today` and `mid_year` share.
        a.today = conn.single_row(R"(SELECT MAX(CAST("Дата оплаты факт" AS DATE))::VARCHAR FROM enriched_clients)")
                      .text(0);
    } catch (const ostrel::Error&) {
    }
    try {
        // Read back from the engine, so the printed figure is the setting really in force and not
        // merely the one main asked for.
        a.threads = conn.single_row("SELECT current_setting('threads')::VARCHAR").text(0);
    } catch (const ostrel::Error& e) {
        // The value is only printed, so the error text can stand in for the number.
        a.threads = e.what();
    }
    // Must follow the year query, since it is built from its result: 2025 gives "2025-06-30".
    a.mid_year = std::to_string(a.year) + "-06-30";
    a.orgs = top_values(conn, "enriched_clients", "Организация", 2);
    a.directions = top_values(conn, "enriched_clients", "Направление деятельности", 2);
    a.managers = top_values(conn, "enriched_clients", "Менеджер", 3);
    a.brands = top_values(conn, "enriched_clients", "Бренд", 5);
    a.media = top_values(conn, "enriched_clients", "Вид медиа", 3);
    a.sources = top_values(conn, "enriched_clients", "Источник проекта", 2);
    return a;
}

// Formats a list for the console summary: {"A", "B"} becomes "[A, B]" and an empty list "[]".
std::string join(const StrList& l) {
    std::string s;
    for (const std::string& v : l) s += (s.empty() ? "" : ", ") + v;
    return "[" + s + "]";
}

// One dump step. `name` is also the stem of the output file, so it must be unique among the jobs
// and usable as a file name; two equal names would overwrite each other's answer.
struct Job {
    std::string name;
    std::function<std::string()> run;
};

// Turns a callable with any result type that to_json accepts into a uniform Job, which lets
// operations with different return types sit in one vector.
template <class F>
Job job(std::string name, F f) {
    // Nothing runs here: both the engine call and the JSON conversion wait for run(), so main
    // times them together and catches an exception from either.
    return Job{std::move(name), [f] { return ostrel::to_json(f()); }};
}

// Builds the list without calling the engine. The lambdas capture by value, so they keep their own
// copies of the arguments and do not depend on `a` after the return. Renaming a job renames its
// file, which shows up as a difference against an older dump.
std::vector<Job> jobs(const ostrel::LocalDuckDB& db, const Args& a) {
    const int32_t y = a.year;
    const int32_t py = a.year - 1;
    const std::optional<std::string> today = a.today;
    // A fixed value, unlike the arguments drawn from the data.
    const std::optional<std::string> agency = std::string("Прямая продажа");
    const StrList none;
    // front() on an empty vector is undefined, hence the test. With no organisations found, the
    // jobs using org1 pass an empty list, the same as `none`.
    const StrList org1 = a.orgs.empty() ? none : StrList{a.orgs.front()};
    // The lambdas copy this pointer and not the database object, so `db` must outlive every job
    // that is run.
    const ostrel::LocalDuckDB* d = &db;
    return {
        job("top_clients", [=] { return d->top_clients(y, 20); }),
        job("top_clients-prev-1000", [=] { return d->top_clients(py, 1000); }),
        job("debt", [=] { return d->debt(a.today, 0.0); }),
        job("debt-mid-min", [=] { return d->debt(a.mid_year, 100000.0); }),
        job("yoy", [=] { return d->yoy(y, py); }),
        job("sales_mega", [=] { return d->sales_mega(y, std::nullopt); }),
        job("sales_mega-agency", [=] { return d->sales_mega(y, agency); }),
        job("sales_equipment", [=] { return d->sales_equipment(y); }),
        job("sk123-k1", [=] { return d->sk123(y, 1); }),
        job("sk123-k2", [=] { return d->sk123(y, 2); }),
        job("sk123-k3-prev", [=] { return d->sk123(py, 3); }),
        job("payments", [=] { return d->payments(y); }),
        job("sales_by_month", [=] { return d->sales_by_month(y, std::nullopt); }),
        job("sales_by_month-agency", [=] { return d->sales_by_month(y, agency); }),
        job("sales_adv_total", [=] { return d->sales_adv_total(y, "GROSS", none, none, none, none, none); }),
        job("sales_adv_total-filtered",
            [=] { return d->sales_adv_total(py, "NET", a.orgs, a.directions, a.managers, none, none); }),
        job("sales_mega_total", [=] { return d->sales_mega_total(y, "GROSS", none, none, none, none, none); }),
        job("sales_mega_total-filtered",
            [=] { return d->sales_mega_total(y, "NET", org1, a.directions, none, a.brands, a.media); }),
        job("sales_adv_payments-366", [=] { return d->sales_adv_payments(366, today, none, none); }),
        job("sales_adv_payments-7", [=] { return d->sales_adv_payments(7, today, none, none); }),
        job("sales_adv_payments-30-filtered",
            [=] { return d->sales_adv_payments(30, today, a.orgs, a.directions); }),
        job("sales_adv_payment_plan", [=] { return d->sales_adv_payment_plan(none, none); }),
        job("sales_adv_payment_plan-filtered", [=] { return d->sales_adv_payment_plan(org1, a.directions); }),
        job("sales_adv_debt", [=] { return d->sales_adv_debt(a.today, none, none); }),
        job("sales_adv_debt-filtered", [=] { return d->sales_adv_debt(a.mid_year, a.orgs, a.directions); }),
        job("sales_mega_payments-366", [=] { return d->sales_mega_payments(366, today, y, none, none, none, none, none); }),
        job("sales_mega_payments-7", [=] { return d->sales_mega_payments(7, today, y, none, none, none, none, none); }),
        job("sales_mega_payments-60-filtered",
            [=] { return d->sales_mega_payments(60, today, y, a.orgs, a.directions, a.managers, none, none); }),
        job("sales_mega_payment_plan", [=] { return d->sales_mega_payment_plan(y, none, none, none, none, none); }),
        job("sales_mega_payment_plan-filtered",
            [=] { return d->sales_mega_payment_plan(y, org1, none, a.managers, none, a.media); }),
        job("sales_mega_debt", [=] { return d->sales_mega_debt(a.today, y, none, none, none, none, none); }),
        job("sales_mega_debt-filtered",
            [=] { return d->sales_mega_debt(a.mid_year, y, a.orgs, a.directions, none, a.brands, none); }),
        job("sales_eqt_total", [=] { return d->sales_eqt_total(y, "GROSS", none, none, none); }),
        job("sales_eqt_total-filtered", [=] { return d->sales_eqt_total(py, "NET", a.orgs, none, a.managers); }),
        job("sales_eqt_payment_plan", [=] { return d->sales_eqt_payment_plan(none, none, y, none, none, none); }),
        job("sales_eqt_payment_plan-filtered",
            [=] { return d->sales_eqt_payment_plan(org1, a.directions, py, a.orgs, none, a.managers); }),
        job("sales_eqt_debt", [=] { return d->sales_eqt_debt(a.today, none, none); }),
        job("sales_eqt_debt-filtered", [=] { return d->sales_eqt_debt(a.mid_year, a.orgs, none); }),
        job("sk12_quarters", [=] { return d->sk12_quarters(y, none, none); }),
        job("sk12_quarters-filtered", [=] { return d->sk12_quarters(y, org1, a.directions); }),
        job("sk3_tab2", [=] { return d->sk3_tab2(y, none, none, none); }),
        job("sk3_tab2-filtered", [=] { return d->sk3_tab2(y, a.orgs, none, a.sources); }),
        job("payments_plan_fact", [=] { return d->payments_plan_fact({py - 1, py, y}, none, none); }),
        job("payments_plan_fact-filtered", [=] { return d->payments_plan_fact({y}, org1, a.directions); }),
        job("sales_adv_meeting", [=] { return d->sales_adv_meeting(a.today, y, 4); }),
        job("sales_adv_meeting-q2", [=] { return d->sales_adv_meeting(a.mid_year, y, 2); }),
        job("sales_adv_cumulative", [=] { return d->sales_adv_cumulative(y); }),
        job("sales_adv_cumulative-prev", [=] { return d->sales_adv_cumulative(py); }),
        job("filter_domain-managers", [=] { return d->filter_domain("enriched_clients", "Менеджер", {}); }),
        job("filter_domain-media-by-directions",
            [=] {
                // Uses a condition with a list of values, while the next job uses one with a
                // single value, so both kinds are exercised.
                return d->filter_domain("enriched_clients", "Вид медиа",
                                        {ostrel::DomainCondIn{"Направление деятельности", a.directions}});
            }),
        job("filter_domain-brands-of-year",
            [=] { return d->filter_domain("enriched_clients", "Бренд", {ostrel::DomainCondEq{"год", y}}); }),
        job("metadata", [=] { return d->metadata(); }),
        // Refused arguments: their texts are answers too.
        job("sales_adv_payments-days-367", [=] { return d->sales_adv_payments(367, today, none, none); }),
        job("sales_mega_payments-year-1999", [=] { return d->sales_mega_payments(7, today, 1999, none, none, none, none, none); }),
        job("filter_domain-unknown-table", [=] { return d->filter_domain("income_trecker_cohort", "x", {}); }),
    };
}

// Binary mode keeps the bytes exactly as produced, with no newline translation, and trunc drops an
// earlier, longer answer. If the file can't be opened the stream is already in a failed state, the
// write does nothing and the result is false.
bool write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(f);
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 when setup or a file write fails, 0 otherwise. A job that ends
// in an error doesn't change the code, because its text is a valid part of the dump.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Использование: ostrel_report_dump DB OUTDIR\n");
        return 2;
    }
    ::setenv("SLURM_CPUS_ON_NODE", "1", 0);
    const std::filesystem::path out_dir = argv[2];
    try {
        // An existing directory is accepted and not emptied, so files left by jobs that have since
        // been renamed or removed stay there.
        std::filesystem::create_directories(out_dir);
        // Opened only after the environment variable is set, as the engine sizes its thread pool
        // on start. It is declared ahead of the jobs, whose lambdas point to it.
        const ostrel::LocalDuckDB db(argv[1]);
        const Args a = args_from(db);
        // This summary goes to stdout and not to OUTDIR, so it takes no part in the directory
        // comparison.
        std::printf("engine threads %s\nyear %d, today %s\norgs %s\ndirections %s\nmanagers %s\nbrands %s\nmedia %s\nsources %s\n",
                    a.threads.c_str(), a.year, a.today.c_str(), join(a.orgs).c_str(), join(a.directions).c_str(),
                    join(a.managers).c_str(), join(a.brands).c_str(), join(a.media).c_str(),
                    join(a.sources).c_str());
        // A failed write is counted and the loop goes on, so one bad file doesn't cost the
        // remaining answers.
        int failed_writes = 0;
        for (const Job& j : jobs(db, a)) {
            const auto t0 = std::chrono::steady_clock::now();
            std::string text;
            bool ok = true;
            try {
                // `text` is assigned only if the whole call succeeds, so a failure can't leave
                // part of an answer in it.
                text = j.run();
            } catch (const std::exception& e) {
                // Catching std::exception here, inside the loop, keeps one failing operation from
                // stopping the others.
                text = std::string(e.what()) + "\n";
                ok = false;
            }
            // Taken before the file work, so the time covers the operation and its JSON conversion
            // but not the disk. It is only printed, because a timing in the files would differ on
            // each run.
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            // The extension records the outcome: "debt" gives debt.json on success and debt.err on
            // failure, so a change of outcome appears in the diff as a different file.
            const std::filesystem::path file = out_dir / (j.name + (ok ? ".json" : ".err"));
            // A stale file of the other kind would make a later diff lie.
            std::filesystem::remove(out_dir / (j.name + (ok ? ".err" : ".json")));
            if (!write_file(file, text)) ++failed_writes;
            std::printf("%-40s %8.1f ms %10zu bytes%s\n", j.name.c_str(), ms, text.size(), ok ? "" : "  ERROR");
        }
        if (failed_writes > 0) {
            std::fprintf(stderr, "не удалось записать файлов: %d\n", failed_writes);
            return 1;
        }
    } catch (const std::exception& e) {
        // Reached when setup fails, for instance in creating the directory or opening the
        // database, or when removing a stale file throws. Errors from the jobs themselves are
        // handled in the loop.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
