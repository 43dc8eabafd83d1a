// ibe_key_portion_fuzz.cpp - key portions from a key server:
// CorxDecodeIBEPriKeyDataCreate over the portion, then CorxSetPrivateKeyObject
// with the models' small BF or BB set (p = 0x180017, q = 65537).
//
// Input: one control octet (bit 0: the BB set, else BF), then the portion.
//
// Invariants: the structure reader answers 0, 3 or 550 and hands out a
// value exactly on 0; what it reads, written back, reads again and writes
// the same octets.  The portion reader answers only its known statuses; a
// refused portion leaves the key empty; a loaded key holds points of three
// octets per coordinate that satisfy y^2 = x^3 + 1 mod p, BB points of
// order q (checked here with 64-bit integers), and its y (BF) or its four
// quarters (BB) are the portion's value, right-aligned.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/ibe/cert/setprivatekey.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"

namespace ibe_key_portion_fuzz {

namespace {

using Bytes = std::vector<unsigned char>;

// p + 1 = 1572888 = 24 * 65537, and p mod 3 = 2, so cubing is one-to-one mod p and each y belongs
// to exactly one x on the curve. p is below 2^21, so a product of two reduced values stays under
// 2^42 and the plain 64-bit arithmetic below cannot overflow.
constexpr std::uint64_t kPrime = 0x180017, kOrder = 65537;
const Bytes kP = {0x18, 0x00, 0x17}, kQ = {0x01, 0x00, 0x01};
const Bytes kPc[4] = {{0x02, 0x0c, 0xb1, 0x9a}, {0x02, 0x02, 0x23, 0x3f}, {0x03, 0x11, 0x79, 0x28},
                      {0x02, 0x17, 0xff, 0x1e}};
const Bytes kV = {0x16, 0xe5, 0x76, 0x13, 0x5d, 0x5e};
// A DER UTF8String: tag 0x0c, length 0x11 = 17, then 17 characters. There is no terminating zero,
// so sizeof gives exactly the 19 octets of the encoding.
const unsigned char kIdentity[] = {0x0c, 0x11, 'a', 'l', 'i', 'c', 'e', '@', 'e', 'x',
                                   'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'};

// The item borrows the vector's octets, so the vector must outlive every use of the item.
ZkItem item(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }

struct World {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkParameterObject *bf = nullptr;
    ZkParameterObject *bb = nullptr;
};

// Built once, on the first input, and reused for all later ones; it is never destroyed. Only the
// key object and the decoded structures are made anew per input.
World &world() {
    static World *w = [] {
        auto *m = new World;
        m->ctx = qbr::fuzz::context();
        FUZZ_CHECK(ZkCreateMpIntCtx(m->ctx, ZkMpIntImplOpenSSL, nullptr, &m->mp) == 0);
        FUZZ_CHECK(ZkCreateParameterObject(m->ctx, ZkParameterImplMpCtx, m->mp, &m->bf) == 0);
        ZkBFType1IBEParamsInfo bf{item(kP), item(kQ), ZkECPointInfo{0, item(kPc[0]), ZkItem{}},
                                  ZkECPointInfo{0, item(kPc[1]), ZkItem{}}};
        FUZZ_CHECK(ZkSetParameterParam(m->bf, ZkParameterParamBFType1IBEParams, &bf) == 0);
        FUZZ_CHECK(ZkCreateParameterObject(m->ctx, ZkParameterImplMpCtx, m->mp, &m->bb) == 0);
        ZkBBType1IBEParamsInfo bb{item(kP),
                                  item(kQ),
                                  ZkECPointInfo{0, item(kPc[0]), ZkItem{}},
                                  ZkECPointInfo{0, item(kPc[1]), ZkItem{}},
                                  ZkECPointInfo{0, item(kPc[2]), ZkItem{}},
                                  ZkECPointInfo{0, item(kPc[3]), ZkItem{}},
                                  item(kV)};
        FUZZ_CHECK(ZkSetParameterParam(m->bb, ZkParameterParamBBParamsNoCheck, &bb) == 0);
        return m;
    }();
    return *w;
}

// Reads three big-endian octets, so 0c b1 9a gives 831898. A missing coordinate or one of another
// length ends the run here, so every curve test below also tests the width.
std::uint64_t number(const ZkItem &c) {
    FUZZ_CHECK(c.data != nullptr && c.len == 3);
    return (std::uint64_t(c.data[0]) << 16) | (std::uint64_t(c.data[1]) << 8) | c.data[2];
}

// Affine arithmetic on y^2 = x^3 + 1 mod p; `infinity` marks O.
struct Point {
    std::uint64_t x = 0, y = 0;
    bool infinity = true;
};

// Square-and-multiply from the lowest bit of e; b holds the successive squares, reduced at every
// step.
std::uint64_t power(std::uint64_t b, std::uint64_t e) {
    std::uint64_t r = 1;
    b %= kPrime;
    for (; e != 0; e >>= 1, b = b * b % kPrime)
        if (e & 1)
            r = r * b % kPrime;
    return r;
}

// Fermat's little theorem: a^(p-2) is 1/a for prime p. Zero would give 0 and not an error, so
// callers must keep a nonzero mod p.
std::uint64_t inverse(std::uint64_t a) { return power(a, kPrime - 2); }

// Both points must be on the curve with coordinates below p. Example: (2, 3) doubled has slope
// 12/6 = 2 and gives (0, 1); that doubled has slope 0 and gives (0, p-1); adding (0, 1) to (0,
// p-1) gives O.
Point add(const Point &a, const Point &b) {
    if (a.infinity)
        return b;
    if (b.infinity)
        return a;
    // Opposite points, including a doubled point with y = 0. Catching them first leaves the
    // divisors below nonzero: for equal x the points are now equal with y != 0.
    if (a.x == b.x && (a.y + b.y) % kPrime == 0)
        return Point{};
    std::uint64_t lambda;
    if (a.x == b.x)
        lambda = 3 * a.x % kPrime * a.x % kPrime * inverse(2 * a.y % kPrime) % kPrime;
    else
        lambda = (b.y + kPrime - a.y) % kPrime * inverse((b.x + kPrime - a.x) % kPrime) % kPrime;
    // The values are unsigned, so multiples of p are added before subtracting to keep the
    // differences from wrapping below zero.
    const std::uint64_t x = (lambda * lambda % kPrime + 2 * kPrime - a.x - b.x) % kPrime;
    const std::uint64_t y = (lambda * ((a.x + kPrime - x) % kPrime) % kPrime + kPrime - a.y) % kPrime;
    return Point{x, y, false};
}

bool onCurve(const ZkECPointInfo &info) {
    const std::uint64_t x = number(info.x), y = number(info.y);
    // Three octets can hold values up to 0xFFFFFF, above p, so unreduced coordinates are refused
    // before the equation is tried.
    return x < kPrime && y < kPrime && (y * y) % kPrime == (x * x % kPrime * x + 1) % kPrime;
}

// Computes q times the point by double-and-add. For q = 65537 only bits 0 and 16 are set, so two
// additions count. The starting point is not O and q is prime, so a result of O means the order is
// exactly q.
bool inSubgroup(const ZkECPointInfo &info) {
    if (!onCurve(info))
        return false;
    const std::uint64_t x = number(info.x), y = number(info.y);
    Point result, base{x, y, false};
    for (std::uint64_t k = kOrder; k != 0; k >>= 1, base = add(base, base))
        if (k & 1)
            result = add(result, base);
    return result.infinity;
}

// value, right-aligned in three octets (leading zeros of value dropped).
bool sameRightAligned(const ZkItem &coordinate, const unsigned char *value, std::size_t length) {
    // 00 00 05 12 shrinks to 05 12 and is compared as 00 05 12. An empty or all-zero value is
    // compared as 00 00 00.
    while (length > 0 && value[0] == 0) {
        ++value;
        --length;
    }
    if (length > 3)
        return false;
    unsigned char want[3] = {};
    std::memcpy(want + 3 - length, value, length);
    return coordinate.len == 3 && std::memcmp(coordinate.data, want, 3) == 0;
}

void structureRoundTrip(const Bytes &der) {
    Asn1IBEPrivateKey *value = nullptr;
    const int status =
        CorxDecodeIBEPriKeyDataCreate(world().ctx, der.data(), static_cast<ZkU32>(der.size()), &value);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER});
    FUZZ_CHECK((status == 0) == (value != nullptr));
    if (value == nullptr)
        return;
    // A null pointer makes i2d allocate the buffer, which is released with OPENSSL_free below. The
    // first encoding is compared with the second and not with the input, so an accepted input need
    // not be in canonical form.
    unsigned char *first = nullptr;
    const int length = i2d_Asn1IBEPrivateKey(value, &first);
    Asn1IBEPrivateKey_free(value);
    FUZZ_CHECK(length > 0 && first != nullptr);
    Asn1IBEPrivateKey *again = nullptr;
    FUZZ_CHECK(CorxDecodeIBEPriKeyDataCreate(world().ctx, first, static_cast<ZkU32>(length), &again) == 0);
    unsigned char *second = nullptr;
    const int length2 = i2d_Asn1IBEPrivateKey(again, &second);
    FUZZ_CHECK(length2 == length && std::memcmp(first, second, static_cast<std::size_t>(length)) == 0);
    Asn1IBEPrivateKey_free(again);
    OPENSSL_free(first);
    OPENSSL_free(second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 8192)
        return 0;
    World &w = world();
    void *errors = nullptr;
    // The context is shared between inputs, so errors recorded for an earlier one are cleared
    // first.
    if (ZkGetLibCtxParam(w.ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    const bool bb = (data[0] & 1) != 0;
    const Bytes der(data + 1, data + size);
    structureRoundTrip(der);

    ZkKeyObject *key = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(w.ctx, ZkKeyImplMpCtx, w.mp, &key) == 0);
    const int status = CorxSetPrivateKeyObject(w.ctx, bb ? w.bb : w.bf, kIdentity, sizeof kIdentity, nullptr,
                                               der.empty() ? nullptr : der.data(), static_cast<ZkU32>(der.size()),
                                               nullptr, key);
    // ZK_ERROR_UNKNOWN_BER is absent here though structureRoundTrip admits it: a portion the
    // structure reader refuses must come back under one of these codes.
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                               ZK_ERROR_INVALID_INPUT});
    if (status != 0) {
        FUZZ_CHECK(key->typeWord == 0 && key->data == nullptr);
        ZkDestroyKeyObject(&key);
        return 0;
    }
    void *got = nullptr;
    FUZZ_CHECK(ZkGetKeyParam(key, bb ? ZkKeyParamBBType1IBEPrivate : ZkKeyParamBFType1IBEPrivate, &got) == 0);
    const auto *view = static_cast<const ZkIBEPrivateKeyInfo *>(got);
    FUZZ_CHECK(view->identity.len == sizeof kIdentity &&
               std::memcmp(view->identity.data, kIdentity, sizeof kIdentity) == 0);
    // The portion is decoded again to get its raw value apart from the loaded key. The loader
    // accepted these octets, so this must succeed. The value pointer belongs to the portion, which
    // is therefore freed only after the comparisons.
    Asn1IBEPrivateKey *portion = nullptr;
    FUZZ_CHECK(CorxDecodeIBEPriKeyDataCreate(w.ctx, der.data(), static_cast<ZkU32>(der.size()), &portion) == 0);
    const unsigned char *value = ASN1_STRING_get0_data(portion->privateData->value);
    const auto length = static_cast<std::size_t>(ASN1_STRING_length(portion->privateData->value));
    // A BF portion carries only y, so x comes from the loader; the curve equation together with
    // the y comparison fixes the whole point. Order q is demanded of BB points only.
    FUZZ_CHECK(bb ? inSubgroup(view->point1) : onCurve(view->point1));
    if (!bb) {
        FUZZ_CHECK(sameRightAligned(view->point1.y, value, length));
    } else {
        FUZZ_CHECK(inSubgroup(view->point2));
        // A value of 12 octets splits at 0, 3, 6 and 9. One of 16 gives quarters of four octets,
        // which match only if each begins with a zero octet.
        const std::size_t quarter = length / 4;
        FUZZ_CHECK(length % 4 == 0);
        FUZZ_CHECK(sameRightAligned(view->point1.x, value, quarter));
        FUZZ_CHECK(sameRightAligned(view->point1.y, value + quarter, quarter));
        FUZZ_CHECK(sameRightAligned(view->point2.x, value + 2 * quarter, quarter));
        FUZZ_CHECK(sameRightAligned(view->point2.y, value + 3 * quarter, quarter));
    }
    Asn1IBEPrivateKey_free(portion);
    ZkDestroyKeyObject(&key);
    return 0;
}

} // namespace ibe_key_portion_fuzz
