// reqinfo_record_fuzz.cpp - stored request information read back:
// CorxReadReqInfoDerAlloc.
//
// Input: the DER.
//
// Invariants: only 0, 561 and 3; a refusal hands out nothing; a model of
// the form written here (SEQUENCE of OCTET STRING, INTEGER, OCTET STRING,
// INTEGER, UTF8String, GeneralizedTime of 15 characters; DER lengths and
// minimal integers of at most eight octets; a storage type of 32 bits; no
// NUL in the location; a valid calendar second with its own calendar
// rules) decides the verdict and every field; a record read is built again
// with its time of storing, and gives the input back exactly when the
// request word was written 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"

namespace reqinfo_record_fuzz {

namespace {

using namespace qbr::fuzz;

struct Reader {
    const std::uint8_t *p;
    std::size_t n;
};

// One element with the given tag; DER lengths only.
bool element(Reader &in, std::uint8_t tag, Reader &content) {
    if (in.n < 2 || in.p[0] != tag)
        return false;
    std::size_t at = 2;
    std::uint64_t length = in.p[1];
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || in.n < 2 + octets || in.p[2] == 0)
            return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = length << 8 | in.p[2 + i];
        if (length < 0x80)
            return false;
        at += octets;
    }
    if (length > in.n - at)
        return false;
    content = Reader{in.p + at, static_cast<std::size_t>(length)};
    in.p += at + length;
    in.n -= at + length;
    return true;
}

bool integer(Reader &in, std::int64_t &value) {
    Reader c{};
    if (!element(in, 0x02, c) || c.n < 1 || c.n > 8)
        return false;
    if (c.n > 1 && ((c.p[0] == 0 && !(c.p[1] & 0x80)) || (c.p[0] == 0xFF && (c.p[1] & 0x80))))
        return false;
    std::uint64_t v = (c.p[0] & 0x80) ? ~std::uint64_t(0) : 0;
    for (std::size_t i = 0; i < c.n; ++i)
        v = v << 8 | c.p[i];
    value = static_cast<std::int64_t>(v);
    return true;
}

bool validTime(const std::uint8_t *t, ZkTime &out) {
    for (int i = 0; i < 14; ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    if (t[14] != 'Z')
        return false;
    auto num = [&](int at, int digits) {
        int v = 0;
        for (int i = 0; i < digits; ++i)
            v = v * 10 + (t[at + i] - '0');
        return v;
    };
    out = ZkTime{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2)};
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (out.month < 1 || out.month > 12 || out.day < 1 || out.hour > 23 || out.minute > 59 || out.second > 59)
        return false;
    const bool leap = (out.year % 4 == 0 && out.year % 100 != 0) || out.year % 400 == 0;
    return out.day <= kDays[out.month - 1] + (out.month == 2 && leap ? 1 : 0);
}

struct Model {
    Reader id, cert, location;
    std::int64_t ibe = 0, storage = 0;
    ZkTime time{};
};

bool model(const std::uint8_t *data, std::size_t size, Model &m) {
    Reader in{data, size}, seq{}, time{};
    if (!element(in, 0x30, seq) || in.n != 0)
        return false;
    if (!element(seq, 0x04, m.id) || !integer(seq, m.ibe) || !element(seq, 0x04, m.cert) ||
        !integer(seq, m.storage) || !element(seq, 0x0C, m.location) || !element(seq, 0x18, time) || seq.n != 0)
        return false;
    if (m.storage < 0 || m.storage > 0xFFFFFFFFll || time.n != 15 || !validTime(time.p, m.time))
        return false;
    return m.location.n == 0 || std::memchr(m.location.p, 0, m.location.n) == nullptr;
}

bool same(const std::uint8_t *a, std::uint32_t an, const Reader &b) {
    return an == b.n && (an == 0 || std::memcmp(a, b.p, an) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > (1u << 20))
        return 0;
    ZkLibCtx *ctx = context();
    const Exact input(data, size);
    CorxReqInfoRecord *record = reinterpret_cast<CorxReqInfoRecord *>(&size); // must be cleared
    const int status = CorxReadReqInfoDerAlloc(ctx, input.data(), input.size(), &record);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_ENTRY_NOT_FOUND, ZK_ERROR_MEMORY});
    Model m;
    const bool accepted = model(input.data(), size, m);
    if (status != 0) {
        FUZZ_CHECK(record == nullptr);
        FUZZ_CHECK(status == ZK_ERROR_MEMORY || !accepted);
        return 0;
    }
    FUZZ_CHECK(accepted);
    FUZZ_CHECK(record != nullptr);
    FUZZ_CHECK(same(record->encodedId, record->encodedIdLength, m.id));
    FUZZ_CHECK(same(record->certRequestDer, record->certRequestDerLength, m.cert));
    FUZZ_CHECK((record->certRequestDer == nullptr) == (m.cert.n == 0));
    FUZZ_CHECK((record->location == nullptr) == (m.location.n == 0));
    if (record->location != nullptr)
        FUZZ_CHECK(std::strlen(record->location) == m.location.n &&
                   std::memcmp(record->location, m.location.p, m.location.n) == 0);
    FUZZ_CHECK(record->ibeKeyRequest == (m.ibe != 0 ? 1u : 0u));
    FUZZ_CHECK(record->storageType == static_cast<std::uint32_t>(m.storage));
    FUZZ_CHECK(std::memcmp(&record->timeOfStore, &m.time, sizeof m.time) == 0);

    std::uint8_t *der = nullptr;
    std::uint32_t derLength = 0;
    const int built = CorxBuildReqInfoDerAlloc(ctx, record, &record->timeOfStore, &der, &derLength);
    FUZZ_CHECK_STATUS(built, {0, ZK_ERROR_MEMORY});
    if (built == 0) {
        const bool identical = derLength == size && std::memcmp(der, input.data(), size) == 0;
        FUZZ_CHECK(identical == (m.ibe == 0 || m.ibe == 1));
        CorxReqInfoRecord *again = nullptr;
        FUZZ_CHECK(CorxReadReqInfoDerAlloc(ctx, der, derLength, &again) == 0);
        FUZZ_CHECK(again->storageType == record->storageType && again->ibeKeyRequest == record->ibeKeyRequest);
        CorxFreeReqInfoRecord(ctx, again);
    }
    CorxFreeReqInfoDer(ctx, der, derLength);
    CorxFreeReqInfoRecord(ctx, record);
    return 0;
}

} // namespace reqinfo_record_fuzz
