// time.cpp - calendar arithmetic on ZkTime, the ASN.1 time texts and the
// DER elements of a validity period, with nothing that records a failure or
// knows a library context (the calls that take one are in
// crypto/object/time_api.cpp).
//
// Every calendar computation goes through one pair of day-number functions
// over the proleptic Gregorian calendar (days since 1970-01-01), done in 64
// bits: the conversions agree with each other by construction, never depend
// on the process time zone, and a result that does not fit its output is
// refused instead of wrapped.  Text and DER are read through
// qbr::ByteReader only.
#include "qbr-core/crypto/util/calendar.h"

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/util/time_values.h"
#include "quiblumo/zk_status.h"

namespace qbr::calendar {

namespace {

int sign(std::int64_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

} // namespace

// The month is carried first into the year, then days, hours, minutes and
// seconds as plain multiples.  No overflow in 64 bits for any 32-bit fields.
std::int64_t carriedSeconds(const ZkTime &t) {
    const std::int64_t monthIndex = std::int64_t{t.month} - 1;
    const std::int64_t year = std::int64_t{t.year} + floorDiv(monthIndex, 12);
    const std::int64_t days = daysFromCivil(year, floorMod(monthIndex, 12) + 1, 1) + (std::int64_t{t.day} - 1);
    return days * kSecondsPerDay + secondsOfDay(t);
}

// Only the sign is returned: the difference of two 32-bit fields need not
// fit an int.
int compareFields(const ZkTime &a, const ZkTime &b) {
    const std::int32_t ZkTime::*const kOrder[] = {&ZkTime::year, &ZkTime::month,  &ZkTime::day,
                                                  &ZkTime::hour, &ZkTime::minute, &ZkTime::second};
    for (auto field : kOrder)
        if (a.*field != b.*field)
            return sign(std::int64_t{a.*field} - std::int64_t{b.*field});
    return 0;
}

// ---- text forms -----------------------------------------------------------

namespace {

// Writes value as exactly width digits.
void writeDigits(char *output, std::uint32_t width, std::int32_t value) {
    for (std::uint32_t i = width; i > 0; --i) {
        output[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool inRange(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

bool smallFieldsWritable(const ZkTime &t) {
    return inRange(t.month, 0, 99) && inRange(t.day, 0, 99) && inRange(t.hour, 0, 99) && inRange(t.minute, 0, 99) &&
           inRange(t.second, 0, 99);
}

void writeSmallFields(const ZkTime &t, char *output) {
    writeDigits(output, 2, t.month);
    writeDigits(output + 2, 2, t.day);
    writeDigits(output + 4, 2, t.hour);
    writeDigits(output + 6, 2, t.minute);
    writeDigits(output + 8, 2, t.second);
    output[10] = 'Z';
}

constexpr std::uint8_t kLongForm = 0x80;
constexpr std::uint32_t kMaxLengthOctets = 4;

} // namespace

// ---- DER ------------------------------------------------------------------

int readElement(ByteReader &in, std::uint8_t &tag, ByteReader &content) {
    ByteReader probe = in;
    std::uint8_t identifier = 0;
    std::uint8_t first = 0;
    if (!probe.readU8(identifier) || !probe.readU8(first))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if ((identifier & 0x1F) == 0x1F)
        return ZK_ERROR_INVALID_ENCODING;
    std::uint64_t length = first;
    if (first >= kLongForm) {
        const std::uint32_t octets = first & 0x7Fu;
        if (octets == 0 || octets > kMaxLengthOctets)
            return ZK_ERROR_INVALID_ENCODING;
        if (!probe.readBigEndian(octets, length))
            return ZK_ERROR_INVALID_INPUT_LENGTH;
    }
    if (length > probe.remaining() || !probe.readSub(static_cast<std::size_t>(length), content))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    in = probe;
    tag = identifier;
    return 0;
}

} // namespace qbr::calendar

// ---- the stored form ---------------------------------------------------------

void CorxConvertTimeToArray(const ZkTime *time, unsigned char *array) {
    if (time == nullptr || array == nullptr)
        return;
    const auto year = static_cast<std::uint32_t>(time->year);
    for (int i = 0; i < 4; ++i)
        array[i] = static_cast<unsigned char>(year >> (8 * i));
    array[4] = static_cast<unsigned char>(time->month);
    array[5] = static_cast<unsigned char>(time->day);
    array[6] = static_cast<unsigned char>(time->hour);
    array[7] = static_cast<unsigned char>(time->minute);
    array[8] = static_cast<unsigned char>(time->second);
}

void CorxConvertArrayToTime(const unsigned char *array, ZkTime *time) {
    if (array == nullptr || time == nullptr)
        return;
    qbr::ByteReader in(array, qbr::kTimeArrayLength);
    std::uint8_t octets[qbr::kTimeArrayLength] = {};
    in.copyBytes(sizeof octets, octets);
    std::uint32_t year = 0;
    for (int i = 3; i >= 0; --i)
        year = (year << 8) | octets[i];
    time->year = static_cast<std::int32_t>(year);
    time->month = octets[4];
    time->day = octets[5];
    time->hour = octets[6];
    time->minute = octets[7];
    time->second = octets[8];
}

// ---- text forms ------------------------------------------------------------

std::uint32_t CorxConvertZkTimeToGen(const ZkTime *time, char *output) {
    using namespace qbr::calendar;
    if (time == nullptr || output == nullptr || !inRange(time->year, 0, 9999) || !smallFieldsWritable(*time))
        return 0;
    writeDigits(output, 4, time->year);
    writeSmallFields(*time, output + 4);
    return qbr::kGeneralizedTimeLength;
}

std::uint32_t CorxConvertZkTimeToUTC(const ZkTime *time, char *output, void * /*reserved1*/, void * /*reserved2*/) {
    using namespace qbr::calendar;
    // A year outside the window would read back as another century.
    if (time == nullptr || output == nullptr || !inRange(time->year, 1950, 2049) || !smallFieldsWritable(*time))
        return 0;
    writeDigits(output, 2, time->year % 100);
    writeSmallFields(*time, output + 2);
    return qbr::kUtcTimeLength;
}

std::uint32_t CorxConvertTimeToUTC(const std::uint32_t *seconds, char *output) {
    if (seconds == nullptr || output == nullptr)
        return 0;
    ZkTime time{};
    CorxConvertTimeToCorvane(seconds, &time);
    return CorxConvertZkTimeToUTC(&time, output, nullptr, nullptr);
}

// ---- OpenSSL and defaults -----------------------------------------------------

ASN1_GENERALIZEDTIME *CorxOpenSslSetGenTime(ASN1_GENERALIZEDTIME *target, const std::uint32_t *seconds) {
    if (seconds == nullptr)
        return nullptr;
    return ASN1_GENERALIZEDTIME_set(target, static_cast<time_t>(*seconds));
}

void CorxGetDefaultEmailBaseTime(ZkTime *time, std::uint32_t *baseSeconds, std::uint32_t *period,
                                 std::uint32_t *count) {
    if (time != nullptr)
        *time = ZkTime{2002, 1, 6, 0, 0, 0};
    if (baseSeconds != nullptr)
        *baseSeconds = qbr::kEmailBaseSeconds;
    if (period != nullptr)
        *period = qbr::kEmailPeriodSeconds;
    if (count != nullptr)
        *count = qbr::kEmailPeriodCount;
}
