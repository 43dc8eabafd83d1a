// qytk_point_fuzz.cpp - points of the Tate-pairing curve from outside
// octets: the packed form (y alone), the pair (x, y), and the map of an
// integer onto the subgroup, on a small curve and on RFC 5091's test curve.
//
// Input: one control octet (bit 0: curve; bits 1-2: form; bits 3-6: split
// of the pair), then the octets.
//
// Invariants: the statuses are the known ones; an accepted point is
// special (finite, coordinates in [0, p), on the curve), its packed form
// gives back the y it was made from and unpacks to the same point; a
// mapped point lies in the subgroup of order q.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xpi/xpi_context.h"
#include "quiblumo/zk_mpint.h"

namespace qytk_point_fuzz {

namespace {

using namespace qbr::fuzz;

struct Setup {
    bfContext bf = nullptr;
    ec1 curves[2] = {};
};

qxm_z fromBytes(bfContext bf, const unsigned char *bytes, std::size_t length) {
    qxm_z z = nullptr;
    FUZZ_CHECK(qxm_zNew(bf->mpCtx, &z) == 0);
    FUZZ_CHECK(qxm_zRawDecode(z, bytes, static_cast<std::uint32_t>(length)) == 0);
    return z;
}

const Setup &setup() {
    static Setup s = [] {
        Setup made;
        ZkLibCtx *ctx = context();
        ZkMpIntCtx *mp = nullptr;
        FUZZ_CHECK(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0);
        FUZZ_CHECK(bfContextNewBare(ctx, mp, &made.bf) == 0);
        ZkDestroyMpIntCtx(&mp);
        const unsigned char q0[] = {0x03, 0xfd}, h0[] = {0x0c};
        // RFC 5091's test curve: q = 2^159 + 2^17 + 1.
        const unsigned char q1[] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x01};
        const unsigned char h1[] = {0x01, 0x70, 0x23, 0x2a, 0x05, 0x2a, 0x22, 0x66, 0xe9, 0xda, 0xb0, 0x2a,
                                    0x89, 0x8c, 0xfb, 0x31, 0xa7, 0x59, 0x35, 0x48, 0xd8, 0x88, 0x1e, 0x68,
                                    0x20, 0xc4, 0xcf, 0x90, 0x28, 0x60, 0xf8, 0x17, 0x42, 0xa9, 0xc0, 0x50,
                                    0xb9, 0x40, 0x4b, 0x42, 0x38, 0x99, 0xb2, 0x7b, 0xa4};
        const unsigned char *qs[2] = {q0, q1};
        const unsigned char *hs[2] = {h0, h1};
        const std::size_t ql[2] = {sizeof q0, sizeof q1}, hl[2] = {sizeof h0, sizeof h1};
        for (int i = 0; i < 2; ++i) {
            qxm_z q = fromBytes(made.bf, qs[i], ql[i]), h = fromBytes(made.bf, hs[i], hl[i]);
            FUZZ_CHECK(ec1New(&made.curves[i], q, h, made.bf) == 0);
            qxm_zDel(q);
            qxm_zDel(h);
        }
        return made;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const Setup &s = setup();
    Input in(data, size);
    const std::uint8_t control = in.byte();
    ec1 e = s.curves[control & 1];
    const int form = (control >> 1) & 3;
    const std::uint8_t *rest = in.rest();
    const std::size_t length = in.restSize();
    if (length == 0 || length > 4096)
        return 0;
    pt1 P = nullptr, Q = nullptr;
    qxm_z y = nullptr, x = nullptr, packed = nullptr;
    FUZZ_CHECK(pt1New(&P, s.bf) == 0);
    FUZZ_CHECK(pt1New(&Q, s.bf) == 0);
    FUZZ_CHECK(qxm_zNew(s.bf->mpCtx, &packed) == 0);
    int status = 0;
    if (form == 2 && length >= 2) {
        const std::size_t split = 1 + (static_cast<std::size_t>((control >> 3) & 15) * (length - 1)) / 16;
        x = fromBytes(s.bf, rest, split);
        y = fromBytes(s.bf, rest + split, length - split);
        status = ec1UnpackPoint(P, x, y, e);
    } else if (form == 3) {
        y = fromBytes(s.bf, rest, length);
        status = ec1MapToPoint(P, y, e);
        FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_NO_INVERSE});
        if (status == 0) {
            int inGroup = 0;
            FUZZ_CHECK(ec1IsInSubgroup(&inGroup, P, e) == 0);
            FUZZ_CHECK(inGroup == 1);
        }
    } else {
        y = fromBytes(s.bf, rest, length);
        status = ec1UnpackPoint(P, nullptr, y, e);
    }
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_NO_INVERSE});
    if (status == 0) {
        int special = 0;
        FUZZ_CHECK(ec1IsPointSpecial(&special, P, e) == 0);
        FUZZ_CHECK(special == 1);
        FUZZ_CHECK(ec1PackPoint(packed, P, e) == 0);
        if (form != 3) {
            FUZZ_CHECK(qxm_zIsEqual(packed, y));
            if (x != nullptr)
                FUZZ_CHECK(qxm_zIsEqual(P->x->a, x));
        }
        FUZZ_CHECK(ec1UnpackPoint(Q, nullptr, packed, e) == 0);
        FUZZ_CHECK(pt1IsEqual(P, Q) == 1);
    }
    qxm_zDel(packed);
    qxm_zDel(x);
    qxm_zDel(y);
    pt1Del(P);
    pt1Del(Q);
    return 0;
}

} // namespace qytk_point_fuzz
