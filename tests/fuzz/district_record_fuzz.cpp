// district_record_fuzz.cpp - stored current-district records:
// CorxParseCurrentDistrictRecord.
//
// Input: eight octets of "now" (seconds since 1970, big-endian, taken
// modulo 2^34), then the record.
//
// Invariants: a model written here from the record layout (time, validity
// start, validity end, qualified name) decides the status, the time, and
// whether and which name is handed out (own calendar arithmetic, years
// 1970-2470), and for a name outside its validity the name and the
// validity handed out apart; the name lies inside the record; a refusal
// hands out nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/storage/filestorage/entrytypes.h"

namespace district_record_fuzz {

namespace {

using namespace qbr::fuzz;

struct T {
    std::int64_t year, month, day, hour, minute, second;
};

T read(const std::uint8_t *p) {
    const std::uint32_t y = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    return T{static_cast<std::int32_t>(y), p[4], p[5], p[6], p[7], p[8]};
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds since 1970 of a valid time of 1970-2470.
bool seconds(const T &t, std::int64_t &out) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1970 || t.year > 2470 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return false;
    if (t.day > kDays[t.month - 1] + (t.month == 2 && leap(t.year) ? 1 : 0))
        return false;
    std::int64_t days = 0;
    for (std::int64_t y = 1970; y < t.year; ++y)
        days += leap(y) ? 366 : 365;
    for (std::int64_t m = 1; m < t.month; ++m)
        days += kDays[m - 1] + (m == 2 && leap(t.year) ? 1 : 0);
    days += t.day - 1;
    out = ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint64_t now = ((std::uint64_t(in.word()) << 32) | in.word()) % (std::uint64_t(1) << 34);
    Exact record(in.rest(), in.restSize());
    const std::size_t n = in.restSize();
    CorxCurrentDistrictRecord out{};
    const int status = CorxParseCurrentDistrictRecord(context(), record.data(), record.size(), now, &out);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_STORAGE_ENTRY});

    const bool nul = n > 27 && std::memchr(record.data() + 27, 0, n - 27) != nullptr;
    const bool refused = (n > 0 && n < 9) || (n > 9 && n < 27) || nul;
    FUZZ_CHECK((status != 0) == refused);
    if (status != 0) {
        FUZZ_CHECK(out.hasTime == 0 && out.hasName == 0 && out.name == nullptr && out.nameLength == 0 &&
                   out.hasNameOutsideValidity == 0 && out.nameOutside == nullptr);
        return 0;
    }
    FUZZ_CHECK(out.hasTime == (n > 0 ? 1 : 0));
    if (n > 0) {
        const T t = read(record.data());
        FUZZ_CHECK(out.time.year == t.year && out.time.month == t.month && out.time.day == t.day &&
                   out.time.hour == t.hour && out.time.minute == t.minute && out.time.second == t.second);
    }
    bool named = false;
    bool outside = false; // a name with a validity that converts but does not take in now
    if (n > 27) {
        std::int64_t start = 0, end = 0;
        const bool converts = seconds(read(record.data() + 9), start) && seconds(read(record.data() + 18), end);
        named = converts && !(static_cast<std::int64_t>(now) + 86400 < start) &&
                !(end < static_cast<std::int64_t>(now));
        outside = converts && !named;
    }
    FUZZ_CHECK(out.hasName == (named ? 1 : 0));
    if (named) {
        FUZZ_CHECK(out.name == reinterpret_cast<const char *>(record.data() + 27) && out.nameLength == n - 27);
    } else {
        FUZZ_CHECK(out.name == nullptr && out.nameLength == 0);
    }
    FUZZ_CHECK(out.hasNameOutsideValidity == (outside ? 1 : 0));
    if (outside) {
        FUZZ_CHECK(out.nameOutside == reinterpret_cast<const char *>(record.data() + 27) &&
                   out.nameOutsideLength == n - 27);
        const T start = read(record.data() + 9), end = read(record.data() + 18);
        FUZZ_CHECK(out.start.year == start.year && out.start.month == start.month && out.start.day == start.day &&
                   out.start.hour == start.hour && out.start.minute == start.minute &&
                   out.start.second == start.second);
        FUZZ_CHECK(out.end.year == end.year && out.end.month == end.month && out.end.day == end.day &&
                   out.end.hour == end.hour && out.end.minute == end.minute && out.end.second == end.second);
    } else {
        FUZZ_CHECK(out.nameOutside == nullptr && out.nameOutsideLength == 0);
    }
    return 0;
}

} // namespace district_record_fuzz
