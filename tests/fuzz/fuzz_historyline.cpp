// The day file's record reader on arbitrary bytes, as a line of a file of three days (a plain
// one and both daylight-saving changes of a zone given as a rule, so no zone file is needed):
// whatever it reads as a record comes back the same through the writer, whose line is one line
// of six fields whatever the record holds; what it refuses it refuses without harm.
#include "history/historyrecord.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

int64_t Midnight(int year, int month, int day) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

void Check(QByteArrayView line, int64_t dayStart) {
    HistoryRecord record;
    if (!ParseHistoryLine(line, dayStart, record))
        return;
    FUZZ_CHECK(record.Kind != HistoryKind::Unreadable);
    QByteArray out;
    AppendHistoryLine(record, out);
    FUZZ_CHECK(out.endsWith('\n'));
    FUZZ_CHECK(out.count('\n') == 1);
    FUZZ_CHECK(out.count('\r') == 0);
    FUZZ_CHECK(out.count('\t') == 5);
    HistoryRecord back;
    FUZZ_CHECK(ParseHistoryLine(out.chopped(1), dayStart, back));
    FUZZ_CHECK(back == record);
    // The record stays in the day of its file.
    FUZZ_CHECK(record.Time >= dayStart && record.Time < dayStart + 90000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int64_t* const days = [] {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        static const int64_t starts[] = {Midnight(2026, 12, 25), Midnight(2026, 3, 29),
                                         Midnight(2026, 10, 25)};
        return starts;
    }();
    const QByteArrayView line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (int i = 0; i < 3; ++i)
        Check(line, days[i]);
    return 0;
}
