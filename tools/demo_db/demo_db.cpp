// Demo database generator.
//
// Everything is derived from (seed, index) through a counter-based PRNG, so each table can be
// written in its own pass (or thread) and still agree with the others, and the output does not
// depend on library versions: no <random> distributions and no transcendental functions, only
// integer arithmetic and correctly rounded +, -, *, /.
#include "demo_db.hpp"

#include <duckdb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ostrel/error.hpp"

namespace ostrel::demo {
namespace {

// ---------------------------------------------------------------------------------------------
// PRNG: splitmix64 streams keyed by (seed, purpose, index).

uint64_t mix64(uint64_t z) {
    // Every step can be undone on 64 bits (an addition, xor-shifts, multiplications by odd
    // constants), so different inputs always give different outputs. Changing a constant changes
    // all generated data.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

class Rng {
public:
    // The purpose is mixed before it meets the seed, and the index is added only after that, so
    // neighbouring indexes and purposes start from unrelated states. For one seed and purpose, two
    // indexes never share a starting state.
    Rng(uint64_t seed, uint64_t stream, uint64_t index)
        : state_(mix64(mix64(seed ^ mix64(stream)) + index)) {}
    uint64_t next() {
        // The state moves on by an odd constant, so it passes through all 2^64 values before it
        // repeats. The output is a mix of the state and is not fed back into it.
        state_ += 0x9e3779b97f4a7c15ULL;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform integer in [0, n).
    int below(int n) { return static_cast<int>((next() >> 32) * static_cast<uint64_t>(n) >> 32); }
    // Both ends are included: range(2, 30) draws below(29), which is 0 to 28, and returns 2 to 30.
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // Takes one draw whatever `p` is. Callers that put it behind && or || skip the draw when the
    // left side decides, so reordering such a condition shifts the values drawn after it.
    bool chance(double p) { return unit() < p; }
    template <size_t N>
    int weighted(const std::array<int, N>& w) {
        // Picks an index with probability w[i] / total; the weights need not add up to 100. With
        // {80, 15, 5} and a draw of 83, the first weight is passed, 3 is left, and 3 < 15 gives
        // index 1.
        int total = 0;
        for (int x : w) total += x;
        int r = below(total);
        for (size_t i = 0; i < N; ++i) {
            if (r < w[i]) return static_cast<int>(i);
            r -= w[i];
        }
        // Not reached while the weights have a positive sum, since `r` starts below the total. If
        // all weights were 0 this would return the last index.
        return static_cast<int>(N) - 1;
    }

private:
    uint64_t state_;
};

// The numeric values feed the generator, so they are part of the output: inserting or reordering
// entries changes the data for every later entry. New streams belong at the end.
enum Stream : uint64_t {
    kStreamClients = 1,
    kStreamBlock,
    kStreamOrder,
    kStreamLine,
    kStreamKey,
    kStreamOrphan,
    kStreamKassa,
    kStreamKarta,
    // The equipment lines have streams of their own, so the lines before them do not depend on them.
    kStreamEqtBlock,
    kStreamEqtOrder,
    kStreamEqtLine,
    kStreamEqtKey,
    kStreamEqtOrphan,
};

// Rounds to kopecks, halves away from zero. NaN passes through unchanged, so a missing amount
// stays missing.
double round2(double x) { return std::round(x * 100.0) / 100.0; }
// Rounds to the nearest multiple of `step`: 12345 with step 100 gives 12300.
double round_to(double x, double step) { return std::round(x / step) * step; }

// ---------------------------------------------------------------------------------------------
// Calendar: days since 1970-01-01 (DuckDB's DATE representation).

constexpr int32_t days_from_civil(int y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the shifted year.
    y -= m <= 2;
    // Division that rounds down for negative years too; an era is 400 years, or 146097 days.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Day within the year that begins on 1 March. For 1 January the shifted month is 10, (153 * 10
    // + 2) / 5 is 306, and the result is 306.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last constant moves day 0 to 1970-01-01. For 2024-01-01 the era is 5 and the day of the
    // era 8706, so 730485 + 8706 - 719468 = 19723.
    return era * 146097 + doe - 719468;
}

// A calendar date with month and day counted from 1, as days_from_civil takes them.
struct Civil {
    int y, m, d;
};

// The inverse of days_from_civil, working in the same March-based years; the two must be changed
// together.
constexpr Civil civil_from_days(int32_t z) {
    z += 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    // The three corrections take out the leap days before dividing by 365, so the last day of a
    // leap cycle does not spill into the next year. For day 8706 of the era this is (8706 - 5) /
    // 365 = 23.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Turns the day of the year back into a month counted from March: day 306 gives (1530 + 2) /
    // 153 = 10, which the lines below map to January.
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp + (mp < 10 ? 3 : -9);
    // January and February were counted with the year before, so they get their year back here: 23
    // + 2000 + 1 = 2024.
    return {yoe + era * 400 + (m <= 2), m, d};
}

int days_in_month(int y, int m) {
    // The distance between two firsts of the month, so leap years need no case of their own;
    // December looks at January of the next year.
    return days_from_civil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - days_from_civil(y, m, 1);
}

// Marks a missing date, which Appender::date writes as NULL. It is an ordinary integer, so code
// must test for it before doing arithmetic: adding days would turn it into a date that no longer
// counts as missing.
constexpr int32_t kNoDate = INT32_MIN;
// The lower bound that order, start and payment dates are clamped to.
constexpr int32_t kFirstDay = days_from_civil(2024, 1, 1);
constexpr int32_t kLastDay = days_from_civil(2026, 12, 31);  // the data's "as of" day
// Placeholder planned-payment date of some source systems; the reports cut it off.
constexpr int32_t kFarFuture = days_from_civil(2999, 12, 31);

// ---------------------------------------------------------------------------------------------
// Text helpers.

void put_padded(std::string& out, uint64_t v, int width) {
    // Digits are collected from the lowest up and then copied in reverse. The largest 64-bit value
    // has 20 digits, so the buffer is big enough.
    char buf[24];
    int n = 0;
    // The loop body runs at least once, so the value 0 gives the digit "0" and not an empty text.
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    // `width` is a minimum: 7 with width 3 becomes "007", while 12345 with width 2 is written in
    // full.
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n) out.push_back(buf[--n]);
}

void put_dmy(std::string& out, int32_t day) {
    // Appends a date such as "05.03.2025" without clearing `out`, so callers can build a longer
    // text around it.
    const Civil c = civil_from_days(day);
    put_padded(out, static_cast<uint64_t>(c.d), 2);
    out.push_back('.');
    put_padded(out, static_cast<uint64_t>(c.m), 2);
    out.push_back('.');
    put_padded(out, static_cast<uint64_t>(c.y), 4);
}

void put_ym(std::string& out, int32_t day) {
    // Appends year and month as "2025-03". With the year in front, these texts sort in date order.
    const Civil c = civil_from_days(day);
    put_padded(out, static_cast<uint64_t>(c.y), 4);
    out.push_back('-');
    put_padded(out, static_cast<uint64_t>(c.m), 2);
}

// ---------------------------------------------------------------------------------------------
// Fixed vocabularies.

// The last entries of the lists below belong to the equipment lines only (see the equipment blocks
// further down); the other lines draw from the first kBase* entries.
constexpr std::array<const char*, 7> kOrgs = {
    "ВЕРНАЛ ООО", "ДЕЛЬВИНАР ООО", "Вельтор Груп ООО",
    "Тремонт Сервис ООО", "Ларгиса Медиа АО", "Управленческая организация",
    "ВЕРНАЛ СОЛЮШН (5046183927)"};
// The other lines choose among indexes 0 to 5; the organisation after them is reached through
// kSolutionOrg.
constexpr int kBaseOrgs = 6;
constexpr std::array<int, 6> kOrgWeights = {40, 25, 20, 6, 5, 4};
// Positions in kOrgs. Like the other index constants here they must follow any reordering of the
// list they point into.
constexpr int kOutsiderOrgA = 3, kOutsiderOrgB = 4;
constexpr int kSolutionOrg = 6;

// The position in this list is what Line::dir stores. kDirScale and kMedia are read with the same
// index, so a new direction needs an entry in all three.
constexpr std::array<const char*, 11> kDirs = {
    "Digital signage", "BTL", "Нестандартные проекты (Реклама)", "Аудиореклама",
    "Мобильное приложение", "Агентский Договор RADO", "Оборудование", "Аренда площадей",
    "Консалтинг", "Продажа оборудования", "Навигация"};
constexpr int kBaseDirs = 9;
// These weights add up to 93, which is fine because Rng::weighted uses the real total: index 0 is
// drawn in 22 of 93 cases.
constexpr std::array<int, 9> kDirWeights = {22, 12, 8, 12, 8, 14, 10, 4, 3};
// Outsider directions begin at the equipment direction and run to the end of the base list,
// indexes 6 to 8.
constexpr int kRadoDir = 5, kEquipmentDir = 6, kFirstOutsiderDir = 6;
constexpr int kEqtSaleDir = 9, kNavigationDir = 10;
// Typical order size per direction, roubles.
constexpr std::array<double, 11> kDirScale = {1.0, 0.7, 1.6, 0.6, 0.5, 1.3, 1.8, 0.9, 0.4, 1.5, 0.8};

// Lines of these directions carry the equipment prefix in their order key.
constexpr bool is_equipment(int dir) { return dir == kEquipmentDir || dir == kEqtSaleDir || dir == kNavigationDir; }

// The second index is Line::media, 0 or 1. Directions with a single kind repeat it, so a draw from
// two values fits every row.
constexpr std::array<std::array<const char*, 2>, 11> kMedia = {{
    {"Цифровые экраны", "Видеостены"},
    {"Промоакции", "Сэмплинг"},
    {"Спецпроекты", "Брендирование"},
    {"Радио в магазинах", "Аудиоролики"},
    {"Баннеры в приложении", "Push-уведомления"},
    {"Радио", "Наружная реклама"},
    {"Поставка оборудования", "Монтаж и сервис"},
    {"Аренда", "Аренда"},
    {"Консультации", "Консультации"},
    {"Светодиодные экраны", "Медиаплееры"},
    {"Навигационные стелы", "Интерактивные киоски"},
}};

// Index 0 is the direct sale.
constexpr std::array<const char*, 13> kAgencies = {
    "Прямая продажа", "Мидиора Групп", "Агентство Северин", "Кронтус Медиа",
    "Трилард Коммуникейшнс", "Сигвейн Маркетинг", "Оранта Промо", "Векторис Плюс",
    "Медиастрелла", "Лазурис Медиа", "Галарт Промо", "Квартель Медиа", "Агентство Белопарус"};

// Client::source and Line::source hold an index into this list, with -1 for NULL.
constexpr std::array<const char*, 6> kSources = {
    "Клиенты площадки", "Входящий запрос", "Повторная продажа",
    "Холодный звонок", "Тендер", "Рекомендация"};
// One weight more than there are sources. Drawing the extra index 6 is turned into -1 by the
// callers, which is written as NULL.
constexpr std::array<int, 7> kSourceWeights = {20, 20, 25, 12, 8, 10, 5};  // last: NULL

// The order matters to code that uses bare numbers: write_processed takes 1 as paid,
// apply_specials sets 0, and lines without payouts may get 2.
constexpr std::array<const char*, 3> kSkStatuses = {"К оплате", "Оплачено", "Не начислено"};
// Index 3 lies past the status list and stands for NULL; callers map it to -1.
constexpr std::array<int, 4> kSkStatusWeights = {45, 35, 15, 5};  // last: NULL

constexpr std::array<const char*, 12> kNetworks = {
    "ТЦ Альмира", "Гипермаркеты Ладомир", "Супермаркеты Светозар", "Магазины у дома Тридевять",
    "Аптеки Целебник", "АЗС Ровный путь", "Бизнес-центры Кварцит", "Фитнес-клубы Атлетон",
    "Кинотеатры Синемира", "Аэровокзал Северный", "Вестибюли метро", "Вокзалы Приморья"};

// The sales teams' members first (they fill the meeting tables), then managers outside them, then
// the equipment team.
constexpr std::array<const char*, 32> kManagers = {
    "Варнецов Тагир Ратмирович", "Ледрова Инга Томировна", "Кормаков Ефрем Ольгердович",
    "Ставецкий Юлиан Юлианович", "Грамова Нелли Эрастовна", "Тирсова Майя", "Хведорова Лиана",
    "Мелентьева Дарина", "Урядов Святослав", "Ельцов Назар", "Вайгель Тимур", "Брыкалов Игнат",
    "Окунева Василиса Демидовна", "Дерябина Злата Игоревна", "Пименова Ярослава Львовна",
    "Зубарев Платон Ефимович", "Партнер", "Тюрин Савелий Маркович", "Ладыгин Остап Всеволодович",
    "Гарипова Камила Ренатовна", "Сомова Влада", "Рожнов Глеб", "Шубин Арсений Петрович",
    "Жарков Лев", "Селиверстова Ада Павловна", "Прохорова Ника", "Кубасов Ефим Артурович",
    "Полозов Денис Аркадьевич", "Крайнова Эльвира Маратовна", "Бессонов Матвей Ильич",
    "Лапина Кира Олеговна", "Федотов Роман"};
// make_universe gives each of the first 27 clients a manager of their own and draws the rest from
// 0 to 25. The outsider manager, index 26, therefore belongs to exactly one client.
constexpr int kBaseManagers = 27;
// Works only for the outsider organisations and directions.
constexpr int kOutsiderManager = 26;
// The equipment managers are the slice from index 27 on, with five people, which ends exactly at
// the end of kManagers.
constexpr int kFirstEqtManager = 27, kEqtManagers = 5;

constexpr std::array<const char*, 4> kContractors = {
    "Вострикова Алла", "Ершова Лидия", "Баринов Кирилл", "Субботина Ева"};
constexpr std::array<int, 5> kContractorWeights = {40, 20, 20, 15, 5};  // last: NULL

// Index 0 is special in write_payout_stub: the fixed rows use it, and rows with it always have an
// amount.
constexpr std::array<const char*, 5> kArticles = {
    "СК3", "СК1", "СК2", "Хозяйственные расходы", "Аренда"};
constexpr std::array<int, 5> kArticleWeights = {70, 10, 8, 7, 5};

// Used as they stand by the first four hand-placed lines. The date inside these texts is the one
// apply_specials sets as the order day.
constexpr std::array<const char*, 4> kExcludedRefs = {
    "project order 000001622 от 19.11.2025 17:02:38",
    "project order 000001623 от 19.11.2025 15:28:13",
    "project order 000001624 от 19.11.2025 17:07:07",
    "project order 000001625 от 19.11.2025 16:31:23"};
// The name of client number 1, which make_universe sets in place of a generated one.
// apply_specials and write_payout_stub refer to that client by its number.
constexpr const char* kHiddenClient = "МИРАС ОРБИЛЬ ООО";
constexpr const char* kHiddenClientLegal = "ООО «Мирас Орбиль»";

// Roots, ends and tails combine to 24 * 12 * 8 = 2304 names, more than the limit of 2000 clients.
// Shortening a list can break the rule that all names differ.
constexpr std::array<const char*, 24> kNameRoots = {
    "Вал", "Бер", "Гор", "Дан", "Зар", "Кам", "Лор", "Нир", "Оран", "Пел", "Рос", "Сав",
    "Тал", "Фор", "Хол", "Цер", "Яр", "Алт", "Вест", "Гран", "Мед", "Сол", "Тер", "Улм"};
constexpr std::array<const char*, 12> kNameEnds = {
    "ита", "екс", "ион", "ант", "ория", "ея", "ис", "он", "ика", "ар", "ента", "ус"};
constexpr std::array<const char*, 8> kNameTails = {
    "", " Трейд", " Групп", " Медиа", " Ритейл", " Фуд", " Строй", " Фарм"};
// These lists combine to 16 * 10 * 4 = 640 names, the same figure that make_universe uses as its
// upper limit for brands.
constexpr std::array<const char*, 16> kBrandRoots = {
    "Фре", "Ноб", "Кри", "Лав", "Мор", "Сти", "Бри", "Зел",
    "Рум", "Тив", "Плю", "Вен", "Гло", "Кес", "Дро", "Люм"};
constexpr std::array<const char*, 10> kBrandEnds = {
    "лия", "вис", "ана", "тон", "ми", "ель", "ора", "екс", "ика", "анд"};
constexpr std::array<const char*, 4> kBrandTails = {"", " Лайт", " Про", " Мини"};

// Weight of each month of 2024..2026 for placements: growth by year, a slow January and a busy
// autumn and December.
constexpr std::array<int, 12> kSeason = {6, 8, 10, 10, 10, 9, 8, 8, 10, 11, 12, 13};
// Multiplied with kSeason to weigh a month: January 2024 has 10 * 6 = 60 and December 2026 has 15
// * 13 = 195, out of 4255 in all.
constexpr std::array<int, 3> kYearGrowth = {10, 12, 15};

// ---------------------------------------------------------------------------------------------
// Clients.

struct Client {
    std::string name;
    std::string legal;
    std::string legal2;  // a second legal entity, used on some orders
    // Index into kManagers; clients only get managers from the base part of the list.
    int manager = 0;
    int agency = 0;  // index into kAgencies
    int source = 0;  // index into kSources, or -1 for NULL
    int org = 0;
    // Indexes into Universe::brands. Three are always drawn and may repeat, but only the first
    // `nbrands` are used for order lines.
    std::array<int, 3> brands{};
    int nbrands = 1;
    int network = 0;
    bool sk3 = false;  // gets SK3 payouts
    // Set when the manager is the outsider; orders of such a client are limited to the outsider
    // organisations and directions.
    bool outsider = false;
    int64_t inn = 0;
    int32_t first_deal = 0;
};

// What all writers share: built once by make_universe and then passed by const reference, so the
// parallel passes read it without locking. Order lines are not kept here; each pass generates them
// again.
struct Universe {
    uint64_t seed = 0;
    // Counts the base lines only. The equipment lines come on top, four for each equipment block.
    int64_t rows = 0;
    int64_t blocks = 0;
    // Blocks of equipment lines, numbered on from `blocks`.
    int64_t eqt_blocks = 0;
    std::vector<Client> clients;
    std::vector<std::string> brands;
};

std::string make_name(int code) {
    // Splits the code into three digits: 24 roots, then 12 ends, then tails. Code 1000 gives 16, 5
    // and 3, which is "Ярея Медиа". Codes below 2304 all give different names.
    const int r = code % static_cast<int>(kNameRoots.size());
    const int e = (code / static_cast<int>(kNameRoots.size())) % static_cast<int>(kNameEnds.size());
    const int t = code / static_cast<int>(kNameRoots.size() * kNameEnds.size());
    std::string s = kNameRoots[static_cast<size_t>(r)];
    s += kNameEnds[static_cast<size_t>(e)];
    s += kNameTails[static_cast<size_t>(t) % kNameTails.size()];
    return s;
}

Universe make_universe(int64_t rows, uint64_t seed) {
    Universe u;
    u.seed = seed;
    u.rows = rows;
    // Rounded up, so 10 rows make 3 blocks, the last of them with two lines.
    u.blocks = (rows + 3) / 4;
    u.eqt_blocks = equipment_rows(rows) / 4;
    // One client per 25 rows, but at least 40 and at most 2000: 10000 rows give 400. The lower
    // limit also guarantees the clients that other code names by number, such as 1, 7 and 26.
    const int nclients = static_cast<int>(std::min<int64_t>(std::max<int64_t>(rows / 25, 40), 2000));
    // Capped at the number of different brand names, so that the walk below does not come round to
    // a name already used.
    const int nbrands = std::min(640, std::max(40, nclients));
    const int name_space =
        static_cast<int>(kNameRoots.size() * kNameEnds.size() * kNameTails.size());
    const int brand_space =
        static_cast<int>(kBrandRoots.size() * kBrandEnds.size() * kBrandTails.size());

    // Names: a walk through the name space with a stride coprime to its size, so all differ.
    Rng r(seed, kStreamClients, 0);
    // Index 0 of this stream is spent on the starting points; the clients use index j + 1 and so
    // never share a generator with it.
    const int name_start = r.below(name_space);
    const int brand_start = r.below(brand_space);
    for (int i = 0; i < nbrands; ++i) {
        // 7 has no common factor with 640, so up to 640 steps give that many different codes.
        const int code = (brand_start + i * 7) % brand_space;
        const int a = code % static_cast<int>(kBrandRoots.size());
        const int b = (code / static_cast<int>(kBrandRoots.size())) % static_cast<int>(kBrandEnds.size());
        const int t = code / static_cast<int>(kBrandRoots.size() * kBrandEnds.size());
        std::string s = kBrandRoots[static_cast<size_t>(a)];
        s += kBrandEnds[static_cast<size_t>(b)];
        s += kBrandTails[static_cast<size_t>(t)];
        u.brands.push_back(std::move(s));
    }

    u.clients.resize(static_cast<size_t>(nclients));
    for (int j = 0; j < nclients; ++j) {
        Client& c = u.clients[static_cast<size_t>(j)];
        // Each client has its own generator, so a change in how many draws one client takes leaves
        // the others as they were.
        Rng cr(seed, kStreamClients, static_cast<uint64_t>(j) + 1);
        // Client 1 is fixed because the SK3 report and both payout tables need it in every
        // database.
        if (j == 1) {
            c.name = kHiddenClient;
            c.legal = kHiddenClientLegal;
        } else {
            // 1009 shares no factor with 2304, and there are fewer clients than names, so no base
            // name comes twice.
            const std::string base = make_name((name_start + j * 1009) % name_space);
            static constexpr std::array<const char*, 3> forms = {"ООО", "АО", "ИП"};
            const char* form = forms[static_cast<size_t>(cr.weighted(std::array<int, 3>{80, 15, 5}))];
            c.name = base + " " + form;
            // The legal name puts the form first and the base in quotes: the client "Ярея Медиа
            // ООО" becomes "ООО «Ярея Медиа»".
            c.legal = std::string(form) + " «" + base + "»";
        }
        // Cuts the last word, the legal form, from the client name before adding the suffix. This
        // also works for the fixed client, whose name ends in a form as well.
        c.legal2 = "ООО «" + c.name.substr(0, c.name.rfind(' ')) + " Регион»";
        // The first clients take the managers in turn, so each base manager has a client even in
        // the smallest database. The draw for the others leaves out the last one, the outsider.
        c.manager = j < kBaseManagers ? j : cr.below(kBaseManagers - 1);
        c.outsider = c.manager == kOutsiderManager;
        c.agency = j < static_cast<int>(kAgencies.size())
                       ? j
                       : (cr.chance(0.45) ? 0 : 1 + cr.below(static_cast<int>(kAgencies.size()) - 1));
        // The first seven clients run through each source and the NULL entry, index 6, before
        // drawing begins.
        const int src = j < static_cast<int>(kSourceWeights.size()) ? j : cr.weighted(kSourceWeights);
        c.source = src == static_cast<int>(kSources.size()) ? -1 : src;
        // Ordinary clients get a home organisation from the first three; the other base
        // organisations come in through the orders themselves.
        c.org = c.outsider ? (cr.chance(0.5) ? kOutsiderOrgA : kOutsiderOrgB) : cr.weighted(std::array<int, 3>{50, 30, 20});
        c.nbrands = 1 + cr.weighted(std::array<int, 3>{50, 35, 15});
        // All three are drawn even when fewer are used, so the draws that follow do not depend on
        // `nbrands`.
        for (int k = 0; k < 3; ++k) c.brands[static_cast<size_t>(k)] = cr.below(nbrands);
        c.network = cr.below(static_cast<int>(kNetworks.size()));
        // Picks clients 1, 7, 13 and so on. Clients 1 and 7 must stay in this group: the
        // hand-placed lines and payouts treat them as SK3 clients.
        c.sk3 = j % 6 == 1;
        // Gives ten-digit numbers that start with 77. They are drawn independently, so nothing
        // here rules out a repeat.
        c.inn = 7700000000LL + static_cast<int64_t>(cr.below(99999999));
        // From 400 days before the start of 2024 to 899 days after it, which reaches June 2026.
        // write_clients derives the client status from this date.
        c.first_deal = kFirstDay - 400 + cr.below(1300);
    }
    return u;
}

// ---------------------------------------------------------------------------------------------
// Order lines, grouped in blocks of four lines that hold one to four orders.

struct Installment {
    double amount;
    int32_t date;
};

// One order line with its order's attributes copied in. make_block or make_eqt_block fills it,
// settle_keys adds the payment side, and the writers only read it. Index fields use -1 for NULL,
// amounts NaN and dates kNoDate.
struct Line {
    // Number of the line in the whole database. It selects the random stream of a base line and
    // decides which lines get fixed values.
    int64_t idx = 0;  // global line index
    // The index of the order's first line, which makes it unique without a counter shared between
    // blocks.
    int64_t order_no = 0;
    int line_no = 1;
    // Equal to `line_no`, or 1 when the line shares the key of the order's first line.
    int key_line = 1;  // line number whose key this line uses
    bool key_null = false;
    int client = 0;
    int manager = 0;  // -1: NULL
    int org = 0;
    int dir = 0;  // -1: NULL
    int agency = 0;  // -1: NULL
    int source = 0;  // -1: NULL
    int brand = 0;  // -1: NULL
    int media = 0;  // -1: NULL
    int network = -1;
    int sk_status = -1;
    int setoff = 0;  // 0 "Нет", 1 "Да", 2 NULL
    int contractor = -1;  // registration contractor (RADO lines), -1 NULL
    bool registered = false;
    // These flags blank a column at the moment of writing. The real value stays in the line,
    // because some tables need it even where another one shows a gap.
    bool client_null = false, legal_null = false, legal_alt = false, ref_null = false;
    // `po_null` empties the date column while year, quarter and month are still written from `po`.
    // `start_null_md` affects md_count alone.
    bool bill_null = false, appendix_null = false, po_null = false, start_null_md = false;
    int32_t start = 0, po = 0, plan = kNoDate, order_day = 0;
    int order_secs = 0;
    double gross = 0, net = NAN, shipped = NAN;
    double sk1 = NAN, sk2 = NAN, sk3 = NAN, sk3_hand = NAN;
    // When set, this text replaces the whole generated reference.
    const char* special_ref = nullptr;
    // Payments of this line's key (filled on the key's owner line only) and this line's share.
    std::vector<Installment> pays;
    // The key's single payment is written on the order row itself instead of on a payment row of
    // its own.
    bool carries_payment = false;
    double paid_share = 0;  // this line's part of its key's payments
    double key_fraction = 0;  // gross / key gross
    // Set by settle_keys and left at -1 for a line without a key, so test `key_null` before using
    // it as an index.
    int owner = -1;  // position of the key owner within the block
    // Equipment lines: their position among the equipment lines (the index of their streams), and
    // the payment kind the first blocks fix so that small databases hold each (-1: drawn).
    bool eqt = false;
    // Does not depend on the number of base lines, unlike `idx`.
    int64_t eqt_pos = 0;
    // Holds a PayKind as an integer.
    int pay_kind = -1;
};

// A payment that belongs to no order line. Of the tables here only enriched_clients gets it.
struct Orphan {
    bool present = false;
    bool key_null = false;
    int client = 0, org = 0, dir = 0, manager = 0;
    double amount = 0;
    int32_t date = 0;
};

// The unit of generation. Keys and payments never reach beyond a block, so any block can be
// rebuilt from its number alone.
struct Block {
    std::array<Line, 4> lines;
    // Lines from this position on hold no usable data, so loops must stop at `n` and not at the
    // array's size.
    int n = 0;
    Orphan orphan;
};

int32_t pick_month_start(Rng& r) {
    // First adds up the weight of the 36 months, then walks through them until the draw falls
    // inside one. A draw of 100 passes January 2024 (60) and lands with 40 in February, whose
    // weight is 80.
    int total = 0;
    for (int y = 0; y < 3; ++y)
        for (int m = 0; m < 12; ++m) total += kYearGrowth[static_cast<size_t>(y)] * kSeason[static_cast<size_t>(m)];
    int x = r.below(total);
    for (int y = 0; y < 3; ++y)
        for (int m = 0; m < 12; ++m) {
            const int w = kYearGrowth[static_cast<size_t>(y)] * kSeason[static_cast<size_t>(m)];
            if (x < w) return days_from_civil(2024 + y, m + 1, 1);
            x -= w;
        }
    // The draw is below the total, so the loops always return first; this gives the function a
    // value on every path.
    return kFirstDay;
}

// The dates of an order line: its placement month (for the covering lines a fixed cycle through
// 2024–2026), «по» within that month, the start `lead_min`..`lead_max` days before it, and the
// order 2–30 days before the start, at a time of the working day.
void place_dates(Rng& r, bool cover, int64_t cov, int lead_min, int lead_max, Line& o) {
    int32_t month_start;
    if (cover) {
        // 7 and 36 share no factor, so 36 consecutive numbers reach each month once. Number 1
        // gives month 7 counted from 0, which is August 2024.
        const int m = static_cast<int>((cov * 7) % 36);
        month_start = days_from_civil(2024 + m / 12, m % 12 + 1, 1);
    } else {
        month_start = pick_month_start(r);
    }
    const Civil mc = civil_from_days(month_start);
    // Stays inside the month because the draw is below its number of days: 0 to 28 for February
    // 2024.
    o.po = month_start + r.below(days_in_month(mc.y, mc.m));
    // Clamped to the first day of the data. `po` is never earlier than that, so the start cannot
    // fall after it.
    o.start = std::max(kFirstDay, o.po - r.range(lead_min, lead_max));
    // Clamped in the same way, which keeps the order day at or before the start.
    o.order_day = std::max(kFirstDay, o.start - r.range(2, 30));
    // Seconds since midnight, from 09:00:00 to 19:00:00.
    o.order_secs = r.range(9 * 3600, 19 * 3600);
}

double pick_amount(Rng& r, double scale) {
    // Tiers from tens of thousands to several millions of roubles.
    static constexpr std::array<double, 6> lo = {30e3, 100e3, 300e3, 1e6, 3e6, 6e6};
    static constexpr std::array<double, 6> hi = {100e3, 300e3, 1e6, 3e6, 6e6, 12e6};
    // The tier is drawn first and the amount evenly inside it, so small orders are common and
    // large ones rare: the top tier has 2 chances in 100.
    const int t = r.weighted(std::array<int, 6>{22, 32, 26, 13, 5, 2});
    const double v = r.between(lo[static_cast<size_t>(t)], hi[static_cast<size_t>(t)]) * scale;
    // Rounds to hundreds of roubles. The result is always above zero, which settle_keys relies on
    // when it divides by the gross of a key.
    return std::max(10e3, round_to(v, 100.0));
}


// How the four lines of a block split into orders. Each row adds up to 4, and a zero ends it: {1,
// 3, 0, 0} is an order of one line followed by an order of three.
constexpr std::array<std::array<int, 4>, 8> kPartitions = {{
    {4, 0, 0, 0}, {1, 3, 0, 0}, {3, 1, 0, 0}, {2, 2, 0, 0},
    {1, 1, 2, 0}, {2, 1, 1, 0}, {1, 2, 1, 0}, {1, 1, 1, 1},
}};
// Out of a total of 20, so a block is one single order of four lines in 1 case of 20.
constexpr std::array<int, 8> kPartitionWeights = {1, 2, 2, 3, 3, 3, 3, 3};
// The first blocks cycle through every category, so even the smallest database holds each value.
constexpr int64_t kCoverBlocks = 40;

void fill_order(const Universe& u, int64_t b, int64_t order_no, Line& o) {
    // The generator depends on the order number alone, so each table pass gets the same order
    // again.
    Rng r(u.seed, kStreamOrder, static_cast<uint64_t>(order_no));
    const bool cover = b < kCoverBlocks;
    // Every block starts an order, so cycling on the block number reaches every value.
    const int64_t cov = b + kCoverBlocks * (order_no - b * 4);
    const int nclients = static_cast<int>(u.clients.size());
    if (cover) {
        // Walks through the clients in turn so that the first orders are spread over many of them.
        o.client = static_cast<int>(cov % nclients);
    } else {
        const double x = r.unit();
        // Squaring the draw favours low numbers: a draw of 0.5 lands a quarter of the way into the
        // list, so half of the orders go to the first quarter of the clients.
        o.client = std::min(nclients - 1, static_cast<int>(x * x * nclients));  // a few big clients
    }
    const Client& c = u.clients[static_cast<size_t>(o.client)];
    o.manager = c.manager;
    // Comes before the covering case on purpose: the outsider's restriction holds in the first
    // blocks too.
    if (c.outsider) {
        o.org = r.chance(0.5) ? kOutsiderOrgA : kOutsiderOrgB;
        o.dir = kFirstOutsiderDir + r.below(kBaseDirs - kFirstOutsiderDir);
    } else if (cover) {
        // Cycles of 6 and 9 values, so the first blocks meet each base organisation and direction,
        // apart from orders of the outsider client.
        o.org = static_cast<int>(cov % kBaseOrgs);
        o.dir = static_cast<int>(cov % kBaseDirs);
    } else {
        // Most orders stay with the client's home organisation; the rest are spread over the base
        // organisations by weight.
        o.org = r.chance(0.7) ? c.org : r.weighted(kOrgWeights);
        o.dir = r.weighted(kDirWeights);
    }
    if (cover) {
        // The cycle is one longer than the agency list, and its last step, 13, becomes NULL.
        const int a = static_cast<int>(cov % static_cast<int64_t>(kAgencies.size() + 1));
        o.agency = a == static_cast<int>(kAgencies.size()) ? -1 : a;
    } else if (r.chance(0.02)) {
        o.agency = -1;
    } else {
        // Usually the client's own agency. Otherwise it is drawn as for a new client: direct sale
        // in 45 cases of 100, else one of the agencies.
        o.agency = r.chance(0.85) ? c.agency : (r.chance(0.45) ? 0 : 1 + r.below(static_cast<int>(kAgencies.size()) - 1));
    }
    o.source = c.source;
    // The covering orders keep the client's source, because the first clients already run through
    // all of them.
    if (!cover && r.chance(0.1)) {
        const int s = r.weighted(kSourceWeights);
        o.source = s == static_cast<int>(kSources.size()) ? -1 : s;
    }
    place_dates(r, cover, cov, 14, 120, o);
    static constexpr std::array<int, 6> terms = {0, 14, 30, 45, 60, 90};
    // The planned payment follows the end of the placement by a usual term, most often 30 days.
    o.plan = o.po + terms[static_cast<size_t>(r.weighted(std::array<int, 6>{5, 15, 35, 20, 15, 10}))];
    const double p = r.unit();
    // About 2 orders in 100 have no planned date; number 10 of the covering cycle never has one,
    // so the gap does not depend on luck.
    if (p < 0.02 || cov == 10) o.plan = kNoDate;
    else if (p < 0.021 || cov == 9) o.plan = kFarFuture;
    const double s = r.unit();
    // One draw splits three ways: 3 in 100 are set off, the next 10 are NULL, the rest are not.
    o.setoff = s < 0.03 ? 1 : (s < 0.13 ? 2 : 0);
    o.legal_alt = r.chance(0.1);
}

void fill_line(const Universe& u, Line& l) {
    // The line has a generator of its own, separate from the order's, so draws added here do not
    // disturb fill_order.
    Rng r(u.seed, kStreamLine, static_cast<uint64_t>(l.idx));
    const Client& c = u.clients[static_cast<size_t>(l.client)];
    const bool cover = l.idx < kCoverBlocks * 4;
    // Picks among the client's first `nbrands` brands; 1 line in 100 has none.
    l.brand = r.chance(0.01) ? -1 : c.brands[static_cast<size_t>(r.below(c.nbrands))];
    l.media = r.chance(0.01) ? -1 : r.below(2);
    // In these directions a line nearly always names a network, mostly the client's own. In the
    // others it is missing more often than not.
    const bool retail = l.dir == 0 || l.dir == 1 || l.dir == 3 || l.dir == 5;
    if (retail) l.network = r.chance(0.08) ? -1 : (r.chance(0.8) ? c.network : r.below(static_cast<int>(kNetworks.size())));
    else l.network = r.chance(0.6) ? -1 : r.below(static_cast<int>(kNetworks.size()));
    if (l.line_no > 1 && r.chance(0.15)) {  // a later phase of the same order
        // Capped at the last day of the data, so the shift may be shorter than 20 days.
        const int32_t po = std::min(kLastDay, l.po + r.range(20, 60));
        // The planned payment moves by the same number of days. The two marker values are left
        // alone, since shifting them would turn them into ordinary dates.
        if (l.plan != kNoDate && l.plan != kFarFuture) l.plan += po - l.po;
        l.po = po;
    }
    l.gross = pick_amount(r, l.dir >= 0 ? kDirScale[static_cast<size_t>(l.dir)] : 1.0);
    const bool direct = l.agency == 0;
    // NET as a share of GROSS: 80 to 95 per cent for direct sales, 70 to 88 per cent when an
    // agency is involved or the agency is not known.
    l.net = round2(l.gross * (direct ? r.between(0.80, 0.95) : r.between(0.70, 0.88)));
    if (r.chance(0.01)) l.net = NAN;
    l.key_null = r.chance(0.005);
    if (l.line_no > 1 && r.chance(0.12)) l.key_line = 1;
    else l.key_line = l.line_no;
    // SK1 is limited to sales through a named agency: index 0 is the direct sale and -1 is not
    // known.
    if (l.agency > 0 && r.chance(0.6)) l.sk1 = round2(l.gross * r.between(0.05, 0.15));
    if (r.chance(0.25)) l.sk2 = round2(l.gross * r.between(0.02, 0.06));
    if (c.sk3 && r.chance(0.7)) {
        l.sk3 = round2(l.gross * r.between(0.03, 0.10));
        // The amount in hand is 85 to 100 per cent of SK3 and is missing for about 1 such line in
        // 10.
        if (!r.chance(0.1)) l.sk3_hand = round2(l.sk3 * r.between(0.85, 1.0));
    }
    // A missing amount is NaN, and NaN compares unequal even to itself, so isnan is the test to
    // use.
    const bool any_sk = !std::isnan(l.sk1) || !std::isnan(l.sk2) || !std::isnan(l.sk3);
    if (cover) {
        const int s = static_cast<int>(l.idx % 4);
        l.sk_status = s == 3 ? -1 : s;
    } else if (any_sk) {
        const int s = r.weighted(kSkStatusWeights);
        l.sk_status = s == 3 ? -1 : s;
    } else {
        // With nothing to pay out, the line has the status for "not accrued" or none at all.
        l.sk_status = r.chance(0.15) ? 2 : -1;
    }
    l.client_null = r.chance(0.005);
    l.legal_null = r.chance(0.02);
    if (r.chance(0.005)) l.manager = -1;
    l.ref_null = r.chance(0.01);
    l.bill_null = r.chance(0.05);
    l.appendix_null = r.chance(0.1);
    l.po_null = r.chance(0.003);
    l.start_null_md = r.chance(0.002);
    if (r.chance(0.05)) l.shipped = round2(l.gross * r.between(0.1, 0.5));
    // Lines of this direction are always registered; of the others about 4 in 100 are.
    if (l.dir == kRadoDir) {
        l.registered = true;
    } else {
        l.registered = r.chance(0.04);
    }
    if (l.registered) {
        const int k = r.weighted(kContractorWeights);
        l.contractor = k == static_cast<int>(kContractors.size()) ? -1 : k;
    }
    // Done late because the amount, network and registration above are worked out from a real
    // direction. The line also leaves the register, since it no longer has a direction to show
    // there.
    if (!cover && r.chance(0.003)) {  // direction not filled in
        l.dir = -1;
        l.registered = false;
    }
    // Rare gaps, placed once among the first lines so that small databases hold them too.
    switch (l.idx) {
        // write_processed always names the client on equipment lines, so the line moves to
        // direction 0 when needed; otherwise the gap would not show in that table.
        case 20: l.client_null = true; if (l.dir == kEquipmentDir) l.dir = 0; break;
        case 21: l.net = NAN; break;
        case 22: l.key_null = true; break;
        case 23: l.start_null_md = true; break;
        case 24: l.ref_null = true; break;
        case 25: l.legal_null = true; break;
        case 26: l.po_null = true; break;
        default: break;
    }
}

// Hand-placed lines that the SK3 and prolongation reports look for.
constexpr int64_t kSpecialBase = kCoverBlocks * 4;

void apply_specials(const Universe& u, Line& l) {
    // Zero for the first line after the covering blocks. The lines concerned are 0 to 7 from
    // there, two whole blocks.
    const int64_t s = l.idx - kSpecialBase;
    // Sets a consistent group of dates: the order day is pulled back if it would fall after the
    // new start, and the planned payment becomes a real date 30 days after the end.
    auto pin = [&](int32_t po, int32_t start) {
        l.po = po;
        l.start = start;
        l.order_day = std::min(l.order_day, start);
        l.plan = po + 30;
        l.po_null = false;
    };
    if (s >= 0 && s < 4) {
        l.special_ref = kExcludedRefs[static_cast<size_t>(s)];
        l.ref_null = false;
        // Client 7 belongs to the SK3 group, and write_payout_stub gives it a payout in the fourth
        // quarter of 2025, the quarter of these four lines.
        l.client = 7;
        l.manager = u.clients[7].manager;
        l.client_null = false;
        l.org = 0;
        l.dir = 0;
        l.agency = 1;
        // The ends fall on 10, 11, 12 and 13 December 2025, one for each line.
        pin(days_from_civil(2025, 12, 10 + static_cast<int>(s)), days_from_civil(2025, 11, 20));
        // Set after `pin` so that the order day agrees with the date written inside the fixed
        // reference.
        l.order_day = days_from_civil(2025, 11, 19);
        l.sk_status = 0;
        l.sk3 = round2(l.gross * 0.08);
        l.sk3_hand = l.sk3;
        l.key_null = false;
    } else if (s == 4) {
        // The hidden client has an amount to pay out in August 2025, which matches its fixed
        // payout for the third quarter of 2025.
        l.client = 1;
        l.manager = u.clients[1].manager;
        l.client_null = false;
        l.org = 1;
        l.dir = 1;
        pin(days_from_civil(2025, 8, 15), days_from_civil(2025, 7, 1));
        l.sk_status = 0;
        l.sk3 = round2(l.gross * 0.07);
        l.sk3_hand = l.sk3;
    } else if (s == 5) {
        l.org = 0;
        l.dir = kRadoDir;
        l.manager = 0;
        pin(days_from_civil(2025, 6, 20), days_from_civil(2025, 5, 5));
        // Together with the visible reference this lets the line be found both in enriched_clients
        // and, under the same text, in normalized_registr_stati.
        l.registered = true;
        l.contractor = 0;
        l.ref_null = false;
    } else if (s == 6 || s == 7) {
        // A pair of set-off lines with the same dates: make_payments pays the first in full and
        // the second not at all.
        l.setoff = 1;
        pin(days_from_civil(2025, 3, 10), days_from_civil(2025, 2, 1));
        l.key_null = false;
        // Each of the two needs a key of its own, because make_payments recognises them by the
        // index of the key's owner.
        l.key_line = l.line_no;
    }
}

// The numeric order is used: fill_eqt_order computes these values as 0, 1 and 2 and stores them in
// Line::pay_kind.
enum PayKind { kNone, kFull, kPartial };

// Payments of one order key: full, partial or none, in one to three instalments, some late.
void make_payments(const Universe& u, Line& owner, double key_gross, int key_lines) {
    // One generator for each key, chosen by its owner line. Equipment keys use their own stream
    // and position, apart from those of the base lines.
    Rng r = owner.eqt ? Rng(u.seed, kStreamEqtKey, static_cast<uint64_t>(owner.eqt_pos))
                      : Rng(u.seed, kStreamKey, static_cast<uint64_t>(owner.idx));
    PayKind kind;
    // The order of the tests sets the priority: a kind fixed by the covering blocks, then the two
    // hand-placed lines, then set-off orders, which mostly stay unpaid, and last the general draw.
    if (owner.pay_kind >= 0) kind = static_cast<PayKind>(owner.pay_kind);
    else if (owner.idx == kSpecialBase + 6) kind = kFull;
    else if (owner.idx == kSpecialBase + 7) kind = kNone;
    else if (owner.setoff == 1 && r.chance(0.6)) kind = kNone;
    else {
        const int k = r.weighted(std::array<int, 3>{25, 62, 13});
        kind = k == 0 ? kNone : (k == 1 ? kFull : kPartial);
    }
    if (kind == kNone) return;
    // A partial payment is 20 to 80 per cent of the key's gross in whole hundreds; a full one is
    // the exact gross.
    const double total =
        kind == kFull ? key_gross : round_to(key_gross * r.between(0.2, 0.8), 100.0);
    const int n = kind == kFull ? 1 + r.weighted(std::array<int, 3>{80, 15, 5}) : 1 + r.weighted(std::array<int, 2>{70, 30});
    // Without a usable planned date, payment is counted from 45 days after the end of the
    // placement.
    const int32_t basis = (owner.plan == kNoDate || owner.plan == kFarFuture) ? owner.po + 45 : owner.plan;
    int32_t day;
    switch (r.weighted(std::array<int, 4>{25, 30, 30, 15})) {
        case 0: day = basis - r.range(1, 20); break;  // early
        case 1: day = basis + r.range(0, 5); break;   // on time
        case 2: day = basis + r.range(6, 60); break;  // late
        default: day = basis + r.range(61, 240); break;  // very late
    }
    double left = total;
    for (int i = 0; i < n; ++i) {
        // The last instalment takes what is left, so the parts add up to the total: 100000 in
        // three gives 33300, 33300 and 33400.
        const double amount = i + 1 == n ? round2(left) : round_to(total / n, 100.0);
        left -= amount;
        // The days only grow, so once one is past the end of the data the later ones are too. A
        // key drawn as fully paid can therefore end up partly paid or unpaid.
        if (day > kLastDay) break;  // not paid yet at the data's date
        // Early payments of the first orders could fall before the data begins and are moved to
        // its first day.
        owner.pays.push_back({amount, std::max(kFirstDay, day)});
        day += r.range(10, 60);
    }
    // Needs exactly one payment and one line: with more, the order row could not show the payment
    // without splitting it or repeating it.
    owner.carries_payment = owner.pays.size() == 1 && key_lines == 1 && r.chance(0.35);
}

// Keys: owner = the line of the same order whose line number the key names; the owner carries
// the key's payments, and every line of the key its share of them.
void settle_keys(const Universe& u, Block& blk) {
    // The first pass settles who owns each key. It has to finish before the second, which gathers
    // the lines of a key by their owner.
    for (int i = 0; i < blk.n; ++i) {
        Line& l = blk.lines[static_cast<size_t>(i)];
        if (l.key_null) continue;
        const int owner = i - (l.line_no - l.key_line);
        Line& o = blk.lines[static_cast<size_t>(owner)];
        if (o.key_null) {  // the named line has no key: keep this line's own
            l.key_line = l.line_no;
            l.owner = i;
        } else {
            l.owner = owner;
        }
    }
    for (int i = 0; i < blk.n; ++i) {
        Line& o = blk.lines[static_cast<size_t>(i)];
        // Only owners go on, so each key gets its payments once, however many lines share it.
        if (o.key_null || o.owner != i) continue;
        double key_gross = 0;
        int key_lines = 0;
        for (int j = 0; j < blk.n; ++j) {
            const Line& l = blk.lines[static_cast<size_t>(j)];
            if (!l.key_null && l.owner == i) {
                key_gross += l.gross;
                ++key_lines;
            }
        }
        // Must follow the loop above, as the payments are drawn from the gross of the whole key.
        make_payments(u, o, key_gross, key_lines);
        double paid = 0;
        // Adds up the payments that were kept, not the planned total, so instalments past the end
        // of the data do not count as paid.
        for (const auto& p : o.pays) paid += p.amount;
        for (int j = 0; j < blk.n; ++j) {
            Line& l = blk.lines[static_cast<size_t>(j)];
            if (!l.key_null && l.owner == i) {
                // The fractions of a key add up to 1. With lines of 30000 and 70000 and 50000
                // paid, the shares are 15000 and 35000.
                l.key_fraction = l.gross / key_gross;
                l.paid_share = round2(paid * l.key_fraction);
            }
        }
    }
}

Block make_block(const Universe& u, int64_t b) {
    Block blk;
    Rng r(u.seed, kStreamBlock, static_cast<uint64_t>(b));
    const auto& parts = kPartitions[static_cast<size_t>(r.weighted(kPartitionWeights))];
    const int64_t first = b * 4;
    // Four lines, except in the last block when the row count is not a multiple of 4: with 10
    // rows, block 2 starts at 8 and has 2.
    blk.n = static_cast<int>(std::min<int64_t>(4, u.rows - first));
    int pos = 0;
    for (int part : parts) {
        if (part == 0) break;
        // Orders are numbered by their first line, so the number also works as the index of the
        // order's random stream.
        const int64_t order_no = first + pos;
        Line o;
        // The order is filled once and then copied into each of its lines, which is how the lines
        // share client, dates and agency.
        fill_order(u, b, order_no, o);
        for (int k = 0; k < part && pos < 4; ++k, ++pos) {
            Line& l = blk.lines[static_cast<size_t>(pos)];
            l = o;
            l.idx = first + pos;
            l.order_no = order_no;
            l.line_no = k + 1;
            // Positions past the requested row count get no values of their own; `n` keeps them
            // out of every table.
            if (l.idx < u.rows) {
                fill_line(u, l);
                // Runs after fill_line so that its fixed values win over the drawn ones, and
                // before settle_keys so that payments are worked out from them.
                apply_specials(u, l);
            }
        }
    }
    // Needs the complete block, since a key can take in several lines of an order.
    settle_keys(u, blk);
    // Payments without any order line (advances, payments of old orders).
    if (b == 0 || b == 2 || r.chance(0.06)) {
        Orphan& p = blk.orphan;
        Rng pr(u.seed, kStreamOrphan, static_cast<uint64_t>(b));
        p.present = true;
        // Block 0 always has an orphan with a key and block 2 one without, so both kinds exist in
        // small databases.
        p.key_null = b == 2 || (b != 0 && pr.chance(0.1));
        p.client = pr.below(static_cast<int>(u.clients.size()));
        const Client& c = u.clients[static_cast<size_t>(p.client)];
        p.manager = c.manager;
        // Keeps the outsider's orphans within the outsider organisations and directions too.
        p.org = c.outsider ? kOutsiderOrgA : c.org;
        p.dir = c.outsider ? kEquipmentDir : pr.weighted(kDirWeights);
        p.amount = pick_amount(pr, 0.5);
        // Any day of the data, with both ends included.
        p.date = kFirstDay + pr.below(kLastDay - kFirstDay + 1);
    }
    return blk;
}

// ---------------------------------------------------------------------------------------------
// Equipment sales: screens, players and navigation stands sold by the equipment team through the
// equipment company and the two group companies that also sell equipment. Mostly direct sales,
// some through agencies; paid in full, in part or not yet, like the other orders.

constexpr std::array<int, 3> kEqtOrgs = {0, 2, kSolutionOrg};
// Draws a position in kEqtOrgs, which is then translated into an index of kOrgs.
constexpr std::array<int, 3> kEqtOrgWeights = {35, 20, 45};
// The first equipment blocks cycle through every organisation, direction, agency kind, month and
// payment kind, so the equipment pages have data in the smallest database.
constexpr int64_t kEqtCoverBlocks = 20;

void fill_eqt_order(const Universe& u, int64_t k, int64_t pos, Line& o) {
    // `pos` is the order's position among the equipment lines, not the global line index.
    Rng r(u.seed, kStreamEqtOrder, static_cast<uint64_t>(pos));
    const bool cover = k < kEqtCoverBlocks;
    // Works as in fill_order with a cycle of 20: the first order of block 3 has number 3, and one
    // starting at its third line has 3 + 20 * 2 = 43.
    const int64_t cov = k + kEqtCoverBlocks * (pos - k * 4);
    const int nclients = static_cast<int>(u.clients.size());
    if (cover) {
        // A stride of 7 spreads the covering orders over the client list instead of taking its
        // first entries.
        o.client = static_cast<int>((cov * 7 + 3) % nclients);
    } else {
        const double x = r.unit();
        o.client = std::min(nclients - 1, static_cast<int>(x * x * nclients));
    }
    const Client& c = u.clients[static_cast<size_t>(o.client)];
    // Each client has its equipment manager; a colleague takes over now and then.
    o.manager = kFirstEqtManager + (cover ? static_cast<int>(cov % kEqtManagers) : o.client % kEqtManagers);
    if (!cover && r.chance(0.15)) o.manager = kFirstEqtManager + r.below(kEqtManagers);
    // Consecutive numbers go in pairs to the same organisation: 0 and 1 to the first, 2 and 3 to
    // the second, 4 and 5 to the third.
    o.org = cover ? kEqtOrgs[static_cast<size_t>(cov / 2 % 3)]
                  : kEqtOrgs[static_cast<size_t>(r.weighted(kEqtOrgWeights))];
    // In the covering blocks every fourth number is a navigation order; afterwards navigation
    // makes up about a quarter.
    o.dir = cover ? (cov % 4 == 3 ? kNavigationDir : kEqtSaleDir) : (r.chance(0.75) ? kEqtSaleDir : kNavigationDir);
    if (cover) {
        // Number 7 has no agency, and the other numbers that leave 1 when divided by 3 get a named
        // one: 4 gives agency 5. The rest are direct sales.
        o.agency = cov == 7 ? -1 : (cov % 3 == 1 ? 1 + static_cast<int>(cov % 12) : 0);
    } else if (r.chance(0.02)) {
        o.agency = -1;
    } else {
        // Direct in 60 cases of 100, and always when the client itself buys directly.
        o.agency = r.chance(0.6) || c.agency == 0 ? 0 : c.agency;
    }
    o.source = c.source;
    place_dates(r, cover, cov, 7, 60, o);
    static constexpr std::array<int, 4> terms = {0, 14, 30, 60};
    o.plan = o.po + terms[static_cast<size_t>(r.weighted(std::array<int, 4>{15, 25, 40, 20}))];
    const double p = r.unit();
    // In the covering blocks the gap comes from the number alone, so a chance draw cannot upset
    // the fixed mix. `p` is drawn either way, which keeps the later draws in step.
    if (cover ? cov == 11 : p < 0.02) o.plan = kNoDate;
    else if (cover ? cov == 13 : p < 0.03) o.plan = kFarFuture;
    const double s = r.unit();
    o.setoff = s < 0.02 ? 1 : (s < 0.12 ? 2 : 0);
    o.legal_alt = r.chance(0.1);
    // The extra cov / 3 shifts the cycle by one every three numbers. Agencies fall on 1, 4 and 7,
    // and these get the kinds 1, 2 and 0; without the shift they would all get the same.
    if (cover) o.pay_kind = static_cast<int>((cov + cov / 3) % 3);  // none, full or partial, across agencies
}

void fill_eqt_line(const Universe& u, Line& l) {
    Rng r(u.seed, kStreamEqtLine, static_cast<uint64_t>(l.eqt_pos));
    const Client& c = u.clients[static_cast<size_t>(l.client)];
    // Covering lines keep their key, manager and end date, so the combinations set up for them
    // stay visible.
    const bool cover = l.eqt_pos < kEqtCoverBlocks * 4;
    // The equipment listing reads client and brand without defaults: both are always there.
    l.brand = c.brands[static_cast<size_t>(r.below(c.nbrands))];
    l.media = r.chance(0.01) ? -1 : r.below(2);
    l.network = r.chance(0.1) ? -1 : (r.chance(0.7) ? c.network : r.below(static_cast<int>(kNetworks.size())));
    // Moves the planned payment along with the delivery and leaves its two marker values alone, as
    // fill_line does.
    if (l.line_no > 1 && r.chance(0.15)) {  // a later delivery of the same order
        const int32_t po = std::min(kLastDay, l.po + r.range(20, 60));
        if (l.plan != kNoDate && l.plan != kFarFuture) l.plan += po - l.po;
        l.po = po;
    }
    // The direction of an equipment line is never NULL, so it can be used as an index directly.
    l.gross = pick_amount(r, kDirScale[static_cast<size_t>(l.dir)]);
    l.net = round2(l.gross * (l.agency == 0 ? r.between(0.85, 0.97) : r.between(0.75, 0.9)));
    // Without a key a line has no payments at all, which would undo the payment kind fixed for the
    // covering orders.
    l.key_null = !cover && r.chance(0.005);
    l.key_line = l.line_no > 1 && r.chance(0.12) ? 1 : l.line_no;
    if (l.agency > 0 && r.chance(0.5)) l.sk1 = round2(l.gross * r.between(0.03, 0.1));
    // SK1 is the only payout equipment lines can have; SK2 and SK3 stay missing.
    if (!std::isnan(l.sk1)) {
        const int s = r.weighted(kSkStatusWeights);
        l.sk_status = s == 3 ? -1 : s;
    } else {
        l.sk_status = r.chance(0.15) ? 2 : -1;
    }
    l.legal_null = r.chance(0.02);
    if (!cover && r.chance(0.003)) l.manager = -1;
    l.ref_null = r.chance(0.01);
    l.bill_null = r.chance(0.05);
    l.appendix_null = r.chance(0.1);
    l.po_null = !cover && r.chance(0.003);
    l.start_null_md = r.chance(0.002);
    if (r.chance(0.05)) l.shipped = round2(l.gross * r.between(0.1, 0.5));
}

Block make_eqt_block(const Universe& u, int64_t k) {
    Block blk;
    Rng r(u.seed, kStreamEqtBlock, static_cast<uint64_t>(k));
    const auto& parts = kPartitions[static_cast<size_t>(r.weighted(kPartitionWeights))];
    // Equipment lines are numbered on after the last base block. With 10 rows the base has 3
    // blocks, so the first equipment line is 12, and no order number is used twice.
    const int64_t first = (u.blocks + k) * 4;
    blk.n = 4;
    int pos = 0;
    for (int part : parts) {
        if (part == 0) break;
        const int64_t order_no = first + pos;
        Line o;
        o.eqt = true;
        // The order receives its position among the equipment lines, while its number in texts and
        // keys comes from the global index.
        fill_eqt_order(u, k, k * 4 + pos, o);
        for (int j = 0; j < part && pos < 4; ++j, ++pos) {
            Line& l = blk.lines[static_cast<size_t>(pos)];
            l = o;
            l.idx = first + pos;
            l.eqt_pos = k * 4 + pos;
            l.order_no = order_no;
            l.line_no = j + 1;
            fill_eqt_line(u, l);
        }
    }
    settle_keys(u, blk);
    // Advances and payments of old equipment orders, without order lines.
    if (k == 1 || r.chance(0.06)) {
        Orphan& p = blk.orphan;
        Rng pr(u.seed, kStreamEqtOrphan, static_cast<uint64_t>(k));
        p.present = true;
        p.key_null = pr.chance(0.1);
        p.client = pr.below(static_cast<int>(u.clients.size()));
        // The same rule by which ordinary equipment orders find the client's manager.
        p.manager = kFirstEqtManager + p.client % kEqtManagers;
        p.org = kEqtOrgs[static_cast<size_t>(pr.weighted(kEqtOrgWeights))];
        p.dir = pr.chance(0.75) ? kEqtSaleDir : kNavigationDir;
        p.amount = pick_amount(pr, 0.5);
        p.date = kFirstDay + pr.below(kLastDay - kFirstDay + 1);
    }
    return blk;
}

// ---------------------------------------------------------------------------------------------
// DuckDB plumbing.

[[noreturn]] void fail(const std::string& what) { throw ostrel::Error(what); }

// A view whose data pointer is null. Appender::text tests the pointer and not the length, so this
// is written as NULL.
constexpr std::string_view kNull{};

// Writes rows by position: between two end_row calls, values must be appended in the order of the
// table's columns in schema(). Failures are collected and reported at the end of the row, so the
// column calls need no checks of their own.
class Appender {
public:
    Appender(duckdb_connection con, const char* table) : table_(table) {
        if (duckdb_appender_create(con, nullptr, table, &app_) != DuckDBSuccess) {
            // After a failed creation the handle may still exist and hold the reason, so the
            // message is copied before the handle is destroyed.
            std::string msg = app_ ? duckdb_appender_error(app_) : "неизвестная ошибка";
            // The destructor does not run for an object whose constructor throws, so the handle is
            // released here.
            duckdb_appender_destroy(&app_);
            fail(std::string("запись в таблицу ") + table + ": " + msg);
        }
    }
    // The object owns the handle; a copy would destroy it a second time.
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;
    // Also runs when a writer throws halfway. Regular writers call close() first, because a
    // destructor cannot report a failed write.
    ~Appender() { duckdb_appender_destroy(&app_); }

    void text(std::string_view s) {
        ok_ &= (s.data() == nullptr ? duckdb_append_null(app_)
                                    : duckdb_append_varchar_length(app_, s.data(), s.size())) == DuckDBSuccess;
    }
    void text(const char* s) { text(s ? std::string_view(s) : kNull); }
    void text(const std::string& s) { text(std::string_view(s)); }
    void i32(int32_t v) { ok_ &= duckdb_append_int32(app_, v) == DuckDBSuccess; }
    // The parameter hides the member function of the same name, which is why the call goes through
    // `this`.
    void i32_or_null(int32_t v, bool null) { null ? this->null() : i32(v); }
    void f64(double v) {
        // NaN is the mark for a missing amount, so it never reaches the table as a number.
        ok_ &= (std::isnan(v) ? duckdb_append_null(app_) : duckdb_append_double(app_, v)) == DuckDBSuccess;
    }
    void date(int32_t day) {
        // Days are already counted the way DuckDB stores dates, so the number goes in without
        // conversion.
        ok_ &= (day == kNoDate ? duckdb_append_null(app_) : duckdb_append_date(app_, duckdb_date{day})) == DuckDBSuccess;
    }
    void null() { ok_ &= duckdb_append_null(app_) == DuckDBSuccess; }
    void end_row() {
        ok_ &= duckdb_appender_end_row(app_) == DuckDBSuccess;
        // One failed append leaves `ok_` false for good, so the error shows up here at the latest
        // and no further rows are counted.
        if (!ok_) fail(std::string("запись в таблицу ") + table_ + ": " + duckdb_appender_error(app_));
        ++rows_;
    }
    int64_t close() {
        // Closing writes out the rows still held in the appender. It must succeed before the row
        // count is returned and the caller commits.
        if (duckdb_appender_close(app_) != DuckDBSuccess)
            fail(std::string("запись в таблицу ") + table_ + ": " + duckdb_appender_error(app_));
        return rows_;
    }

private:
    duckdb_appender app_ = nullptr;
    // Only the pointer is kept, for error messages, so the name must outlive the object; the
    // callers pass string literals.
    const char* table_;
    bool ok_ = true;
    int64_t rows_ = 0;
};

void exec(duckdb_connection con, const std::string& sql) {
    duckdb_result res;
    if (duckdb_query(con, sql.c_str(), &res) != DuckDBSuccess) {
        // The message belongs to the result, so it is copied into a string before the result is
        // destroyed.
        std::string msg = duckdb_result_error(&res) ? duckdb_result_error(&res) : "неизвестная ошибка";
        duckdb_destroy_result(&res);
        fail(msg);
    }
    duckdb_destroy_result(&res);
}

// ---------------------------------------------------------------------------------------------
// Schema.

struct Column {
    const char* name;
    const char* type;
};
// A table's name and its columns, in the order in which they are created and appended.
struct TableDef {
    const char* name;
    std::vector<Column> columns;
};

const std::vector<TableDef>& schema() {
    // The column order is a contract with the writers below. A column added, removed or moved here
    // needs the same change in the matching writer, since values are matched by position. Note
    // that processed_sales has NET before GROSS, while enriched_clients has GROSS first.
    static const std::vector<TableDef> tables = {
        {"enriched_clients",
         {{"год", "INTEGER"}, {"кв", "INTEGER"}, {"период_по_мес", "INTEGER"}, {"по", "DATE"},
          {"ДатаОплаты (РО)", "DATE"}, {"Дата оплаты факт", "DATE"},
          {"Стоимость GROSS (факт)", "DOUBLE"}, {"Стоимость NET (факт)", "DOUBLE"},
          {"Сумма оплаты", "DOUBLE"}, {"ПО + пп", "VARCHAR"}, {"Организация", "VARCHAR"},
          {"Направление деятельности", "VARCHAR"}, {"Менеджер", "VARCHAR"}, {"Бренд", "VARCHAR"},
          {"Вид медиа", "VARCHAR"}, {"Сеть", "VARCHAR"}, {"Клиент", "VARCHAR"},
          {"ЮрЛ Клиента", "VARCHAR"}, {"Агентство", "VARCHAR"}, {"Ссылка", "VARCHAR"},
          {"Заказ-Счет", "VARCHAR"}, {"Приложение", "VARCHAR"}, {"Источник проекта", "VARCHAR"},
          {"Статус СК к оплате", "VARCHAR"}, {"СК1_sum", "DOUBLE"}, {"СК2_sum", "DOUBLE"},
          {"СК3_sum", "DOUBLE"}, {"СК3_на_руки", "DOUBLE"}}},
        {"enriched_clients_dedup",
         {{"Клиент", "VARCHAR"}, {"Менеджер", "VARCHAR"}, {"Агентство_final", "VARCHAR"},
          {"по", "DATE"}, {"Стоимость_GROSS_факт", "DOUBLE"}, {"Стоимость_NET_факт", "DOUBLE"},
          {"Сумма_оплаты_total", "DOUBLE"}, {"Сумма_отгрузки_total", "DOUBLE"}}},
        {"processed_sales",
         {{"год", "INTEGER"}, {"Ссылка", "VARCHAR"}, {"Клиент", "VARCHAR"}, {"Бренд", "VARCHAR"},
          {"Период С", "DATE"}, {"по", "DATE"}, {"Стоимость_NET_факт", "DOUBLE"},
          {"Стоимость_GROSS_факт", "DOUBLE"}, {"Сумма_оплаты_total", "DOUBLE"},
          {"Агентство_final", "VARCHAR"}, {"ПО + пп", "VARCHAR"}}},
        {"normalized_clients",
         {{"Менеджер_final", "VARCHAR"}, {"Менеджер", "VARCHAR"}, {"год", "INTEGER"},
          {"Стоимость_NET_факт", "DOUBLE"}}},
        {"normalized_registr_stati",
         {{"Регистратор", "VARCHAR"}, {"Направление", "VARCHAR"}, {"Период РК с", "DATE"},
          {"Трафик подрядный", "VARCHAR"}}},
        {"md_count",
         {{"Date", "DATE"}, {"год", "INTEGER"}, {"кв", "INTEGER"}, {"Менеджер", "VARCHAR"},
          {"Организация", "VARCHAR"}, {"Направление деятельности", "VARCHAR"},
          {"Источник проекта", "VARCHAR"}, {"Стоимость NET (факт)", "DOUBLE"}}},
        {"income_trecker_cohort",
         {{"год", "INTEGER"}, {"ДатаОплаты (РО)", "DATE"}, {"Организация", "VARCHAR"},
          {"Направление деятельности", "VARCHAR"}, {"Менеджер", "VARCHAR"},
          {"Взаимозачет", "VARCHAR"}, {"payment_month_plan", "VARCHAR"},
          {"payment_month", "VARCHAR"}, {"Стоимость GROSS (факт)", "DOUBLE"}}},
        {"cleaned_clients_trecker",
         {{"Клиент", "VARCHAR"}, {"ЮрЛ Клиента", "VARCHAR"}, {"ИНН", "VARCHAR"},
          {"Менеджер", "VARCHAR"}, {"Агентство", "VARCHAR"}, {"Источник проекта", "VARCHAR"},
          {"Дата первой сделки", "DATE"}, {"Статус клиента", "VARCHAR"}}},
        {"kassa_payments_stub",
         {{"recipient", "VARCHAR"}, {"expence_article", "VARCHAR"}, {"expeence_year", "INTEGER"},
          {"expeence_quarter", "INTEGER"}, {"amount", "DOUBLE"}}},
        {"lichnaya_karta_stub",
         {{"recipient", "VARCHAR"}, {"expence_article", "VARCHAR"}, {"expeence_year", "INTEGER"},
          {"expeence_quarter", "INTEGER"}, {"amount", "DOUBLE"}}},
    };
    return tables;
}

std::string quote_ident(const char* name) {
    std::string s = "\"";
    for (const char* p = name; *p; ++p) {
        // A quote inside a name is doubled, as SQL requires. The names need quoting anyway, as
        // many contain spaces, brackets or a plus sign.
        if (*p == '"') s.push_back('"');
        s.push_back(*p);
    }
    s.push_back('"');
    return s;
}

void create_tables(duckdb_connection con) {
    // Runs before any writer starts, because each writer opens an appender on a table that must
    // already exist.
    for (const TableDef& t : schema()) {
        std::string sql = "CREATE TABLE " + quote_ident(t.name) + " (";
        for (size_t i = 0; i < t.columns.size(); ++i) {
            if (i) sql += ", ";
            sql += quote_ident(t.columns[i].name);
            sql += ' ';
            sql += t.columns[i].type;
        }
        sql += ")";
        exec(con, sql);
    }
}

// ---------------------------------------------------------------------------------------------
// Line texts.

struct Texts {
    std::string key, ref, bill, appendix, buf;
};

int year_of(int32_t day) { return civil_from_days(day).y; }
int month_of(int32_t day) { return civil_from_days(day).m; }
// August is month 8, and (8 - 1) / 3 + 1 gives quarter 3.
int quarter_of(int32_t day) { return (month_of(day) - 1) / 3 + 1; }

void key_text(const Line& l, std::string& out) {
    out.clear();
    if (is_equipment(l.dir)) out += "Оборудование ";
    out += "ПО-";
    put_padded(out, static_cast<uint64_t>(l.order_no) + 10000, 8);
    out += " + ";
    put_padded(out, static_cast<uint64_t>(l.key_line), 1);
}

void ref_text(const Line& l, std::string& out) {
    out.clear();
    // The fixed reference is complete in itself, so no number, date or time is added.
    if (l.special_ref) {
        out = l.special_ref;
        return;
    }
    out += "project order ";
    put_padded(out, static_cast<uint64_t>(l.order_no) + 10000, 9);
    out += " от ";
    put_dmy(out, l.order_day);
    out.push_back(' ');
    // Splits the seconds of the day: 36930 becomes 10:15:30.
    put_padded(out, static_cast<uint64_t>(l.order_secs / 3600), 2);
    out.push_back(':');
    put_padded(out, static_cast<uint64_t>(l.order_secs / 60 % 60), 2);
    out.push_back(':');
    put_padded(out, static_cast<uint64_t>(l.order_secs % 60), 2);
}

void fill_texts(const Line& l, Texts& t) {
    key_text(l, t.key);
    ref_text(l, t.ref);
    t.bill.clear();
    t.bill += "Заказ ЗК-";
    put_padded(t.bill, static_cast<uint64_t>(l.order_no) + 10000, 8);
    t.bill += " / Счет СЧ-";
    put_padded(t.bill, static_cast<uint64_t>(l.order_no) + 10000, 8);
    t.appendix.clear();
    t.appendix += "Приложение № ";
    put_padded(t.appendix, static_cast<uint64_t>(l.line_no), 1);
    t.appendix += " к договору Д-";
    put_padded(t.appendix, static_cast<uint64_t>(l.client) + 1, 4);
    t.appendix.push_back('/');
    // The year of the start with two digits, so 2025 is written as "25".
    put_padded(t.appendix, static_cast<uint64_t>(year_of(l.start) % 100), 2);
}

// Turns the index convention into the text convention: -1 becomes a null pointer, which
// Appender::text writes as NULL.
const char* opt(const char* const* list, int i) { return i < 0 ? nullptr : list[i]; }

// The view points into the universe, which outlives every writer.
std::string_view client_name(const Universe& u, int c) { return u.clients[static_cast<size_t>(c)].name; }

// ---------------------------------------------------------------------------------------------
// Table writers. Each walks all blocks in order.

template <class Fn>
void for_each_line(const Universe& u, Fn&& fn) {
    // Despite the name, the callback gets whole blocks, base blocks first and equipment after
    // them. Blocks are generated on the fly and dropped again, so memory use does not grow with
    // the number of lines.
    for (int64_t b = 0; b < u.blocks; ++b) {
        const Block blk = make_block(u, b);
        fn(blk);
    }
    for (int64_t k = 0; k < u.eqt_blocks; ++k) {
        const Block blk = make_eqt_block(u, k);
        fn(blk);
    }
}

// Payment row of enriched_clients: the order's attributes, no prices, a paid amount and date.
void append_enriched_common(Appender& a, const Universe& u, const Line& l, const Texts& t) {
    const Client& c = u.clients[static_cast<size_t>(l.client)];
    // Fills the 14 columns from the key to the project source, in schema order. Order rows and
    // payment rows both use it, so the two agree on everything that describes the order.
    a.text(l.key_null ? kNull : std::string_view(t.key));
    a.text(kOrgs[static_cast<size_t>(l.org)]);
    a.text(opt(kDirs.data(), l.dir));
    a.text(opt(kManagers.data(), l.manager));
    a.text(l.brand < 0 ? kNull : std::string_view(u.brands[static_cast<size_t>(l.brand)]));
    // The media names depend on the direction, so a line without a direction cannot have one.
    a.text(l.media < 0 || l.dir < 0 ? nullptr : kMedia[static_cast<size_t>(l.dir)][static_cast<size_t>(l.media)]);
    a.text(opt(kNetworks.data(), l.network));
    a.text(l.client_null ? kNull : std::string_view(c.name));
    a.text(l.legal_null ? kNull : std::string_view(l.legal_alt ? c.legal2 : c.legal));
    a.text(opt(kAgencies.data(), l.agency));
    a.text(l.ref_null ? kNull : std::string_view(t.ref));
    a.text(l.bill_null ? kNull : std::string_view(t.bill));
    a.text(l.appendix_null ? kNull : std::string_view(t.appendix));
    a.text(opt(kSources.data(), l.source));
}

int64_t write_enriched(duckdb_connection con, const Universe& u) {
    Appender a(con, "enriched_clients");
    Texts t;
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            const Line& l = blk.lines[static_cast<size_t>(i)];
            fill_texts(l, t);
            // Order line.
            a.i32(year_of(l.po));
            a.i32(quarter_of(l.po));
            a.i32(month_of(l.po));
            a.date(l.po_null ? kNoDate : l.po);
            a.date(l.plan);
            // The payment goes into this row, and the loop further down then skips the separate
            // payment rows. Without that skip the amount would be counted twice.
            const bool carried = l.owner == i && l.carries_payment;
            a.date(carried ? l.pays[0].date : kNoDate);
            a.f64(l.gross);
            a.f64(l.net);
            a.f64(carried ? l.pays[0].amount : NAN);
            append_enriched_common(a, u, l, t);
            a.text(opt(kSkStatuses.data(), l.sk_status));
            a.f64(l.sk1);
            a.f64(l.sk2);
            a.f64(l.sk3);
            a.f64(l.sk3_hand);
            a.end_row();
            // Payment lines of the key, right after its owner.
            if (l.owner != i || carried) continue;
            for (const Installment& p : l.pays) {
                a.i32(year_of(l.po));
                a.i32(quarter_of(l.po));
                a.i32(month_of(l.po));
                a.date(l.po_null ? kNoDate : l.po);
                // Payment rows have no planned date, and below no prices, so sums of GROSS and NET
                // over the table count each order line once.
                a.date(kNoDate);
                a.date(p.date);
                a.f64(NAN);
                a.f64(NAN);
                a.f64(p.amount);
                append_enriched_common(a, u, l, t);
                a.text(nullptr);
                // The four SK amounts, which belong to the order row alone.
                for (int k = 0; k < 4; ++k) a.f64(NAN);
                a.end_row();
            }
        }
        if (blk.orphan.present) {
            const Orphan& p = blk.orphan;
            const Client& c = u.clients[static_cast<size_t>(p.client)];
            // There is no placement to take the period from, so year, quarter and month follow the
            // payment date.
            a.i32(year_of(p.date));
            a.i32(quarter_of(p.date));
            a.i32(month_of(p.date));
            a.date(kNoDate);
            a.date(kNoDate);
            a.date(p.date);
            a.f64(NAN);
            a.f64(NAN);
            a.f64(p.amount);
            if (p.key_null) {
                a.text(kNull);
            } else {
                t.key = "ПО-9";
                // The first digit is 9, while keys of order lines carry the order number plus
                // 10000 padded with zeros. The two cannot meet unless that sum reaches 90 million.
                put_padded(t.key, static_cast<uint64_t>(blk.lines[0].idx / 4), 7);
                t.key += " + 1";
                a.text(t.key);
            }
            a.text(kOrgs[static_cast<size_t>(p.org)]);
            a.text(kDirs[static_cast<size_t>(p.dir)]);
            a.text(kManagers[static_cast<size_t>(p.manager)]);
            // With no order line to choose a brand, the client's first one stands in.
            a.text(u.brands[static_cast<size_t>(c.brands[0])]);
            a.text(nullptr);
            a.text(nullptr);
            a.text(c.name);
            a.text(c.legal);
            a.text(kAgencies[static_cast<size_t>(c.agency)]);
            a.text(nullptr);
            a.text(nullptr);
            a.text(nullptr);
            a.text(opt(kSources.data(), c.source));
            a.text(nullptr);
            for (int k = 0; k < 4; ++k) a.f64(NAN);
            a.end_row();
        }
    });
    return a.close();
}

double paid_total_or_null(const Line& l) {
    // Unpaid lines carry 0 or nothing, as the source systems do.
    if (l.paid_share > 0) return l.paid_share;
    // The choice depends on the line index and not on a draw, so each table that calls this shows
    // the same line in the same way.
    return (l.idx % 2) ? 0.0 : NAN;
}

int64_t write_dedup(duckdb_connection con, const Universe& u) {
    Appender a(con, "enriched_clients_dedup");
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            // One row for each line, without payment rows: the paid column holds the line's share
            // of its key's payments.
            const Line& l = blk.lines[static_cast<size_t>(i)];
            a.text(l.client_null ? kNull : client_name(u, l.client));
            a.text(opt(kManagers.data(), l.manager));
            a.text(opt(kAgencies.data(), l.agency));
            a.date(l.po_null ? kNoDate : l.po);
            a.f64(l.gross);
            a.f64(l.net);
            a.f64(paid_total_or_null(l));
            a.f64(l.shipped);
            a.end_row();
        }
    });
    return a.close();
}

int64_t write_processed(duckdb_connection con, const Universe& u) {
    Appender a(con, "processed_sales");
    Texts t;
    std::string sk_key;
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            const Line& l = blk.lines[static_cast<size_t>(i)];
            const Client& c = u.clients[static_cast<size_t>(l.client)];
            fill_texts(l, t);
            // The client's first brand replaces a missing one where the table must not have a gap.
            const std::string_view brand = u.brands[static_cast<size_t>(l.brand < 0 ? c.brands[0] : l.brand)];
            // The equipment and SK listings read client, brand and dates without defaults:
            // only plain lines may lack a client or a brand.
            const bool plain = !is_equipment(l.dir);
            a.i32(year_of(l.po));
            // Written even for lines whose reference is blank in enriched_clients.
            a.text(t.ref);
            a.text(plain && l.client_null ? kNull : std::string_view(c.name));
            a.text(plain && l.brand < 0 ? kNull : brand);
            a.date(l.start);
            a.date(l.po);
            a.f64(l.net);
            a.f64(l.gross);
            a.f64(paid_total_or_null(l));
            a.text(opt(kAgencies.data(), l.agency));
            a.text(l.key_null ? kNull : std::string_view(t.key));
            a.end_row();
            // Each SK amount of the line becomes a further row of the same table, so one line can
            // give up to four rows.
            const std::array<double, 3> sk = {l.sk1, l.sk2, l.sk3};
            for (int k = 0; k < 3; ++k) {
                const double v = sk[static_cast<size_t>(k)];
                if (std::isnan(v)) continue;
                sk_key = "SK";
                put_padded(sk_key, static_cast<uint64_t>(k) + 1, 1);
                sk_key += ' ';
                // Built in the spare buffer, since `t.key` already holds the line's own key. The
                // result reads like "SK1 ПО-00010012 + 1".
                key_text(l, t.buf);
                sk_key += t.buf;
                a.i32(year_of(l.po));
                a.text(t.ref);
                a.text(c.name);
                a.text(brand);
                a.date(l.start);
                a.date(l.po);
                // The payout amount fills both the NET and the GROSS column.
                a.f64(v);
                a.f64(v);
                // Status 1 is the paid one, so its whole amount counts as paid; the others, a
                // missing status included, count as 0.
                a.f64(l.sk_status == 1 ? v : 0.0);
                a.text(opt(kAgencies.data(), l.agency));
                a.text(sk_key);
                a.end_row();
            }
        }
    });
    return a.close();
}

int64_t write_normalized(duckdb_connection con, const Universe& u) {
    Appender a(con, "normalized_clients");
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            const Line& l = blk.lines[static_cast<size_t>(i)];
            // Some lines were handed over to another manager; some have no final assignment.
            const uint64_t h = mix64(u.seed ^ static_cast<uint64_t>(l.idx) * 31);
            // `h` decides by its remainder from 100: below 3 there is no final manager, 3 to 7
            // take one drawn from the first 26, and the rest keep the line's manager. The draw
            // comes from a hash, so it uses no values of the line's random stream.
            int final_mgr = l.manager;
            if (h % 100 < 3) final_mgr = -1;
            else if (h % 100 < 8) final_mgr = static_cast<int>((h >> 8) % (kBaseManagers - 1));
            a.text(opt(kManagers.data(), final_mgr));
            a.text(opt(kManagers.data(), l.manager));
            a.i32(year_of(l.po));
            // This table shows a missing NET as 0, not as NULL.
            a.f64(std::isnan(l.net) ? 0.0 : l.net);
            a.end_row();
        }
    });
    return a.close();
}

int64_t write_registr(duckdb_connection con, const Universe& u) {
    Appender a(con, "normalized_registr_stati");
    Texts t;
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            const Line& l = blk.lines[static_cast<size_t>(i)];
            // Equipment lines are never registered, so the rows from this loop all come from base
            // lines.
            if (!l.registered) continue;
            ref_text(l, t.ref);
            a.text(t.ref);
            a.text(kDirs[static_cast<size_t>(l.dir < 0 ? kRadoDir : l.dir)]);
            // About 1 registered line in 100 has no start date, chosen by hash so that no random
            // stream is touched.
            a.date(mix64(static_cast<uint64_t>(l.idx) ^ u.seed) % 100 == 0 ? kNoDate : l.start);
            a.text(opt(kContractors.data(), l.contractor));
            a.end_row();
        }
        // Corrections registered without a dated document.
        const int64_t b = blk.lines[0].idx / 4;
        // Block numbers from `u.blocks` on belong to equipment and are left out. Block 1 always
        // gets a correction, the others about once in 100.
        if (b < u.blocks && (b == 1 || mix64(u.seed + static_cast<uint64_t>(b)) % 100 == 0)) {
            t.buf = "Корректировка регистрации б/н ";
            put_padded(t.buf, static_cast<uint64_t>(b), 6);
            a.text(t.buf);
            a.text(kDirs[kRadoDir]);
            a.date(blk.lines[0].start);
            a.text(kContractors[0]);
            a.end_row();
        }
    });
    return a.close();
}

int64_t write_md_count(duckdb_connection con, const Universe& u) {
    Appender a(con, "md_count");
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            const Line& l = blk.lines[static_cast<size_t>(i)];
            a.date(l.start_null_md ? kNoDate : l.start);
            // Year and quarter come from the start date even when the date column itself is left
            // empty.
            a.i32(year_of(l.start));
            a.i32(quarter_of(l.start));
            a.text(opt(kManagers.data(), l.manager));
            a.text(kOrgs[static_cast<size_t>(l.org)]);
            a.text(opt(kDirs.data(), l.dir));
            a.text(opt(kSources.data(), l.source));
            a.f64(l.net);
            a.end_row();
        }
    });
    return a.close();
}

int64_t write_cohort(duckdb_connection con, const Universe& u) {
    Appender a(con, "income_trecker_cohort");
    std::string plan_month, pay_month;
    // Indexed by Line::setoff, so the order must stay "no", "yes", NULL.
    static constexpr std::array<const char*, 3> setoff = {"Нет", "Да", nullptr};
    for_each_line(u, [&](const Block& blk) {
        for (int i = 0; i < blk.n; ++i) {
            const Line& l = blk.lines[static_cast<size_t>(i)];
            // The far-future placeholder counts as no plan here, so both the date and the month
            // text become NULL.
            const int32_t plan = l.plan == kFarFuture ? kNoDate : l.plan;
            plan_month.clear();
            if (plan != kNoDate) put_ym(plan_month, plan);
            // Writes one row for the current line. Apart from the amount and the payment month,
            // the rows of a line are identical.
            auto row = [&](double gross, const std::string* paid_month) {
                a.i32(year_of(l.po));
                a.date(plan);
                a.text(kOrgs[static_cast<size_t>(l.org)]);
                a.text(opt(kDirs.data(), l.dir));
                a.text(opt(kManagers.data(), l.manager));
                a.text(setoff[static_cast<size_t>(l.setoff)]);
                a.text(plan == kNoDate ? kNull : std::string_view(plan_month));
                a.text(paid_month ? std::string_view(*paid_month) : kNull);
                a.f64(gross);
                a.end_row();
            };
            // One row per payment month of the line's share, the unpaid rest without a month.
            double left = l.gross;
            // A line without a key has no owner (-1), so it must not be used as an index. Its
            // whole gross goes into the unpaid row below.
            if (!l.key_null) {
                const Line& o = blk.lines[static_cast<size_t>(l.owner)];
                for (const Installment& p : o.pays) {
                    // The line's part of this payment by its share of the key: for a gross of
                    // 100000 with 60000 paid in March, the rows are 60000 with the month and 40000
                    // without.
                    const double part = round2(p.amount * l.key_fraction);
                    if (part <= 0) continue;
                    pay_month.clear();
                    put_ym(pay_month, p.date);
                    row(part, &pay_month);
                    left -= part;
                }
            }
            // Half a kopeck is the threshold, so tiny remainders from rounding do not make a row
            // of their own.
            if (left > 0.005) row(round2(left), nullptr);
        }
    });
    return a.close();
}

int64_t write_clients(duckdb_connection con, const Universe& u) {
    Appender a(con, "cleaned_clients_trecker");
    std::string inn;
    static constexpr std::array<const char*, 3> status = {"Активный", "Спящий", "Новый"};
    for (size_t j = 0; j < u.clients.size(); ++j) {
        const Client& c = u.clients[j];
        inn.clear();
        put_padded(inn, static_cast<uint64_t>(c.inn), 10);
        a.text(c.name);
        a.text(c.legal);
        // Clients 5, 22, 39 and so on have no tax number, which puts gaps into the smallest client
        // list too.
        a.text(j % 17 == 5 ? kNull : std::string_view(inn));
        a.text(kManagers[static_cast<size_t>(c.manager)]);
        a.text(kAgencies[static_cast<size_t>(c.agency)]);
        a.text(opt(kSources.data(), c.source));
        a.date(c.first_deal);
        // Position decides first: clients 3, 10, 17 and so on are dormant. Of the others, a first
        // deal after 1 January 2026 makes a client new and the rest are active.
        a.text(status[j % 7 == 3 ? 1 : (c.first_deal > days_from_civil(2026, 1, 1) ? 2 : 0)]);
        a.end_row();
    }
    return a.close();
}

// SK and other payouts from the cash desk or a personal card.
int64_t write_payout_stub(duckdb_connection con, const Universe& u, const char* table, Stream stream) {
    Appender a(con, table);
    // One payout for every 40 base lines, and at least 40 in each of the two tables.
    const int64_t n = std::max<int64_t>(40, u.rows / 40);
    // Never empty, because client 1 always belongs to the SK3 group; the draw below depends on
    // that.
    std::vector<int> sk3_clients;
    for (size_t j = 0; j < u.clients.size(); ++j)
        if (u.clients[j].sk3) sk3_clients.push_back(static_cast<int>(j));
    for (int64_t i = 0; i < n; ++i) {
        Rng r(u.seed, stream, static_cast<uint64_t>(i));
        int article = r.weighted(kArticleWeights);
        int client = sk3_clients[static_cast<size_t>(r.below(static_cast<int>(sk3_clients.size())))];
        // Most payouts go to SK3 clients; 15 in 100 go to a client drawn from the whole list.
        if (r.chance(0.15)) client = r.below(static_cast<int>(u.clients.size()));
        const int ys = r.weighted(std::array<int, 3>{15, 45, 40});
        int year = 2024 + ys;
        bool quarter_null = r.chance(0.02);
        int quarter = 1 + r.below(4);
        double amount = round_to(r.between(10e3, 600e3), 100.0);
        // The fixed rows overwrite values that were drawn already, so they take the same draws up
        // to this point as other rows.
        if (i == 0) {  // the hidden client's payout, in both tables
            client = 1;
            article = 0;
            year = 2025;
            quarter = 3;
            quarter_null = false;
        } else if (i == 1 && stream == kStreamKassa) {
            // Goes into the cash desk table only, for the client and the quarter of the four lines
            // with fixed references.
            client = 7;
            article = 0;
            year = 2025;
            quarter = 4;
            quarter_null = false;
        }
        // Some payouts name an accountable person in place of a client. The first two rows are
        // exempt, so the fixed payouts keep their client.
        if (i > 1 && r.chance(0.05)) {
            a.text("Подотчетное лицо Ершова Лидия");
        } else {
            a.text(u.clients[static_cast<size_t>(client)].name);
        }
        a.text(kArticles[static_cast<size_t>(article)]);
        a.i32(year);
        a.i32_or_null(quarter, quarter_null);
        // An amount can be missing only for articles other than the first, so SK3 payouts always
        // have one.
        a.f64(article != 0 && r.chance(0.03) ? NAN : amount);
        a.end_row();
    }
    return a.close();
}

// ---------------------------------------------------------------------------------------------

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat looks at the name itself and does not follow links, so a dangling symbolic link counts
    // as existing. Any error, not only a missing file, gives false.
    return ::lstat(path.c_str(), &st) == 0;
}

// The result is ignored on purpose: the file is often not there, as with the log after a normal
// close.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// Owns the database and its first connection, so both are released when an exception leaves the
// block as well.
struct Database {
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    ~Database() {
        // The connection goes first, then the database it belongs to.
        if (con) duckdb_disconnect(&con);
        if (db) duckdb_close(&db);
    }
};

void open_database(const std::string& path, Database& d) {
    duckdb_config config = nullptr;
    if (duckdb_create_config(&config) != DuckDBSuccess) fail("не удалось создать настройки DuckDB");
    // Nothing is fetched at run time.
    duckdb_set_config(config, "autoinstall_known_extensions", "false");
    duckdb_set_config(config, "autoload_known_extensions", "false");
    duckdb_set_config(config, "enable_external_access", "false");
    char* err = nullptr;
    const duckdb_state st = duckdb_open_ext(path.c_str(), &d.db, config, &err);
    // Released right after the open, before the result is looked at, so neither outcome leaks it.
    duckdb_destroy_config(&config);
    if (st != DuckDBSuccess) {
        std::string msg = err ? err : "неизвестная ошибка";
        // The message is allocated by DuckDB and has to go back through its own free function,
        // after it has been copied.
        duckdb_free(err);
        fail(msg);
    }
    if (duckdb_connect(d.db, &d.con) != DuckDBSuccess) fail("не удалось подключиться к базе");
}

}  // namespace

// Builds the database under a temporary name, fills the tables in parallel, closes it and only
// then gives it the final name. Every failure inside the try block removes the temporary files and
// is rethrown with the target path as context.
DemoSummary write_demo_database(const std::string& path, int64_t rows, uint64_t seed) {
    if (rows < kMinRows || rows > kMaxRows)
        throw ostrel::Error("число строк вне диапазона " + std::to_string(kMinRows) + "–" +
                            std::to_string(kMaxRows) + ": " + std::to_string(rows));
    if (path.empty()) throw ostrel::Error("не задан путь к файлу базы");
    // Refuses early, before any work is done. The target may still appear later, so the link step
    // at the end checks again.
    if (path_exists(path))
        throw ostrel::Error("файл уже существует, перезапись запрещена: " + path);

    // Written under a temporary name next to the target and linked into place at the end, so a
    // failed run leaves nothing behind and a file created meanwhile is never replaced.
    static std::atomic<unsigned> serial{0};
    // It stays in the directory of the target because neither a link nor a rename works across
    // file systems. The process id and the counter keep parallel runs apart.
    const std::string tmp =
        path + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    if (path_exists(tmp)) throw ostrel::Error("временный файл уже существует: " + tmp);
    auto cleanup = [&] {
        remove_quietly(tmp);
        remove_quietly(tmp + ".wal");
    };

    DemoSummary summary;
    try {
        // Built completely before the threads start and constant from then on.
        const Universe u = make_universe(rows, seed);
        {
            // The inner scope closes the database before the file gets its final name; the code
            // after it relies on that.
            Database d;
            open_database(tmp, d);
            create_tables(d.con);
            auto add = [&](const char* name, int64_t n) { summary.row_counts.emplace_back(name, n); };

            // Each table is its own pass over the same generated lines; the passes run in
            // parallel, each on its own connection.
            struct Job {
                // A table name and the function that fills it and returns its row count. The
                // lambdas below capture nothing, so they fit the plain function pointer.
                const char* name;
                int64_t (*fn)(duckdb_connection, const Universe&);
            };
            static const Job jobs[] = {
                {"enriched_clients", write_enriched},
                {"enriched_clients_dedup", write_dedup},
                {"processed_sales", write_processed},
                {"normalized_clients", write_normalized},
                {"normalized_registr_stati", write_registr},
                {"md_count", write_md_count},
                {"income_trecker_cohort", write_cohort},
                {"cleaned_clients_trecker", write_clients},
                {"kassa_payments_stub",
                 [](duckdb_connection c, const Universe& uu) {
                     return write_payout_stub(c, uu, "kassa_payments_stub", kStreamKassa);
                 }},
                {"lichnaya_karta_stub",
                 [](duckdb_connection c, const Universe& uu) {
                     return write_payout_stub(c, uu, "lichnaya_karta_stub", kStreamKarta);
                 }},
            };
            constexpr size_t njobs = sizeof(jobs) / sizeof(jobs[0]);
            // One slot for each job. Every thread writes only to its own, and they are read after
            // the join, so no lock is needed.
            std::array<int64_t, njobs> counts{};
            std::array<std::string, njobs> errors{};
            std::vector<std::thread> threads;
            // The body of one thread. An exception that left it would end the program, so failures
            // are turned into text and raised again by the main thread.
            auto write_table = [&](size_t j) {
                duckdb_connection con = nullptr;
                try {
                    if (duckdb_connect(d.db, &con) != DuckDBSuccess) fail("не удалось подключиться к базе");
                    // One transaction per table: rows go straight to table storage instead of
                    // through many small commits and the write-ahead log.
                    exec(con, "BEGIN TRANSACTION");
                    // The writer closes its appender before it returns, so all its rows belong to
                    // the transaction that is committed next.
                    counts[j] = jobs[j].fn(con, u);
                    exec(con, "COMMIT");
                } catch (const std::exception& e) {
                    errors[j] = std::string(jobs[j].name) + ": " + e.what();
                }
                // Runs after success and failure alike; the connection is still null if connecting
                // failed.
                if (con) duckdb_disconnect(&con);
            };
            auto join_all = [&] {
                for (auto& t : threads) t.join();
            };
            try {
                for (size_t j = 0; j < njobs; ++j) threads.emplace_back(write_table, j);
            } catch (...) {
                // If a thread cannot be started, those already running must be joined first:
                // destroying a joinable std::thread ends the program.
                join_all();
                throw;
            }
            join_all();
            // With several failures the first in job order is reported, not the first in time, and
            // only after all threads have finished.
            for (size_t j = 0; j < njobs; ++j)
                if (!errors[j].empty()) fail(errors[j]);
            // Counts are added in job order, so the summary does not depend on which thread
            // finished first.
            for (size_t j = 0; j < njobs; ++j) add(jobs[j].name, counts[j]);

            // Needs the finished md_count, so it runs after the join. Sorting by all columns makes
            // the row order independent of how DISTINCT finds the rows.
            exec(d.con, "CREATE TABLE md_count_dedup AS SELECT * FROM (SELECT DISTINCT * FROM md_count) ORDER BY ALL");
            duckdb_result res;
            if (duckdb_query(d.con, "SELECT COUNT(*) FROM md_count_dedup", &res) != DuckDBSuccess) {
                std::string msg = duckdb_result_error(&res);
                duckdb_destroy_result(&res);
                fail(msg);
            }
            add("md_count_dedup", duckdb_value_int64(&res, 0, 0));
            duckdb_destroy_result(&res);
            // Moves everything from the write-ahead log into the main file, because only that file
            // is given the final name.
            exec(d.con, "CHECKPOINT");
        }
        // A log left after closing would mean that the main file alone may be incomplete, so the
        // run stops here.
        if (path_exists(tmp + ".wal")) fail("после закрытия базы остался журнал " + tmp + ".wal");
        // link fails when the target exists, so check and creation are a single step and a file
        // that appeared meanwhile is not replaced.
        if (::link(tmp.c_str(), path.c_str()) != 0) {
            // Saved at once, since later calls may change errno.
            const int e = errno;
            if (e == EEXIST) fail("файл уже существует, перезапись запрещена: " + path);
            // File systems without hard links: check, then rename.
            if (path_exists(path)) fail("файл уже существует, перезапись запрещена: " + path);
            if (::rename(tmp.c_str(), path.c_str()) != 0)
                fail("не удалось записать " + path + ": " + std::strerror(errno));
        }
        // After a link the file has two names and this takes away the temporary one; after a
        // rename there is nothing left to remove.
        remove_quietly(tmp);
    } catch (const ostrel::Error& e) {
        cleanup();
        throw e.with_context("создание демо-базы " + path);
    } catch (const std::exception& e) {
        cleanup();
        // Other exceptions, such as a failed allocation, are turned into the same error type, so
        // callers of this path have one type to handle.
        throw ostrel::Error(e.what()).with_context("создание демо-базы " + path);
    }
    return summary;
}

}  // namespace ostrel::demo
