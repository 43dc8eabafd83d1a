// qytk_raw_fuzz.cpp - the outside inputs of the Boneh-Franklin and BB1 raw
// faces on the small curve q = 65537, h = 24: flat BF and BB1 parameter
// records (with v beside the BB1 one), raw BF and BB1 decryption (key and
// ciphertext bytes), point forms and key conversions, and v.
//
// Input: one control octet (its low three bits choose the operation), then
// the operation's bytes.  A record is a list of fields, each one length
// octet and its bytes (version, p, q, a, b, then the points and, for BB1,
// v); fields the input does not reach keep the model's good values.
//
// Invariants: only the statuses of these operations come back; an imported
// record exports again and re-imports to the same points; a decryption that
// succeeds gives a message of the announced length; an accepted key point
// converts back to the same bytes; a failed call leaves its output as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bb1.h"
#include "quiblumo/zk_mpint.h"

namespace qytk_raw_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<unsigned char>;

// The model's q65537 parameters (tests/data/tate/bf_params.txt, bb1_params.txt).
const Bytes kP = {0x18, 0x00, 0x17}, kQ = {0x01, 0x00, 0x01};
const Bytes kA = {0, 0, 0}, kB = {0, 0, 1};
const Bytes kPc = {0x02, 0x0c, 0xb1, 0x9a}, kP1c = {0x02, 0x02, 0x23, 0x3f};
const Bytes kP2c = {0x03, 0x11, 0x79, 0x28}, kP3c = {0x02, 0x17, 0xff, 0x1e};
const Bytes kV = {0x16, 0xe5, 0x76, 0x13, 0x5d, 0x5e};
const Bytes kBfSecret = {0x00, 0x6f, 0x2e};
const Bytes kBb1Secret = {0x00, 0x00, 0x6f, 0x2e, 0x00, 0x00, 0x61, 0x6e, 0x00, 0x00, 0xa4, 0xa0};

constexpr int kStatuses[] = {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_NULL_ARG,
                             ZK_ERROR_INVALID_KEY_OBJ, ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_NO_INVERSE};

bool known(int status) {
    for (int s : kStatuses)
        if (s == status)
            return true;
    return false;
}

struct Setup {
    ZkMpIntCtx *mp = nullptr;
    bfContext bf = nullptr;
    bb1Context bb1 = nullptr;
};

void setBytes(ZkLibCtx *lib, unsigned char **slot, std::uint32_t *length, const Bytes &bytes) {
    auto *block = static_cast<unsigned char *>(
        lib->memory->Malloc(bytes.empty() ? 1 : static_cast<ZkU32>(bytes.size()), lib->memory, 0, "fuzz", __LINE__));
    FUZZ_CHECK(block != nullptr);
    if (!bytes.empty())
        std::memcpy(block, bytes.data(), bytes.size());
    if (*slot != nullptr)
        lib->memory->Free(*slot, lib->memory);
    *slot = block;
    *length = static_cast<std::uint32_t>(bytes.size());
}

qxm_z integer(ZkMpIntCtx *mp, const Bytes &bytes) {
    qxm_z z = nullptr;
    FUZZ_CHECK(qxm_zNew(mp, &z) == 0);
    if (!bytes.empty())
        FUZZ_CHECK(qxm_zRawDecode(z, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 0);
    return z;
}

// Fields of a record: taken from the input in order, the rest good.
std::vector<Bytes> fields(Input &in, std::vector<Bytes> good) {
    for (Bytes &field : good) {
        if (in.restSize() == 0)
            break;
        const std::size_t n = in.byte();
        const std::size_t take = n < in.restSize() ? n : in.restSize();
        field.clear();
        for (std::size_t i = 0; i < take; ++i)
            field.push_back(in.byte());
    }
    return good;
}

const Setup &setup() {
    static Setup s = [] {
        Setup made;
        ZkLibCtx *ctx = context();
        FUZZ_CHECK(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &made.mp) == 0);
        FUZZ_CHECK(bfNew(ctx, made.mp, &made.bf) == 0);
        FUZZ_CHECK(bb1New(ctx, made.mp, &made.bb1) == 0);
        bfQyPars pars = nullptr;
        FUZZ_CHECK(bfQyParsNew(made.bf, &pars) == 0);
        pars->version = 1;
        pars->p = integer(made.mp, kP);
        pars->q = integer(made.mp, kQ);
        setBytes(ctx, &pars->a, &pars->aLength, kA);
        setBytes(ctx, &pars->b, &pars->bLength, kB);
        setBytes(ctx, &pars->P, &pars->PLength, kPc);
        setBytes(ctx, &pars->Ppub, &pars->PpubLength, kP1c);
        FUZZ_CHECK(bfContextImportFromQyPars(made.bf, pars, 0, nullptr, 0, 1, nullptr, 0, nullptr) == 0);
        FUZZ_CHECK(bfRawLoadSecret(made.bf, kBfSecret.data(), 3, 1, nullptr, 0, nullptr) == 0);
        bfQyParsDel(pars);
        bb1Pars b = nullptr;
        FUZZ_CHECK(bb1ParsNew(made.bb1, &b) == 0);
        b->version = 1;
        b->p = integer(made.mp, kP);
        b->q = integer(made.mp, kQ);
        setBytes(ctx, &b->a, &b->aLength, kA);
        setBytes(ctx, &b->b, &b->bLength, kB);
        setBytes(ctx, &b->P, &b->PLength, kPc);
        setBytes(ctx, &b->P1, &b->P1Length, kP1c);
        setBytes(ctx, &b->P2, &b->P2Length, kP2c);
        setBytes(ctx, &b->P3, &b->P3Length, kP3c);
        FUZZ_CHECK(bb1ContextImportFromQyPars(made.bb1, b, 1, kV.data(), 6, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                              0, nullptr) == 0);
        FUZZ_CHECK(bb1RawLoadSecret(made.bb1, kBb1Secret.data(), 12, 1, nullptr, 0, nullptr) == 0);
        bb1ParsDel(b);
        return made;
    }();
    return s;
}

void importBf(const Setup &s, Input &in) {
    ZkLibCtx *ctx = context();
    const std::vector<Bytes> f = fields(in, {{1}, kP, kQ, kA, kB, kPc, kP1c});
    bfContext bf = nullptr;
    FUZZ_CHECK(bfNew(ctx, s.mp, &bf) == 0);
    bfQyPars pars = nullptr;
    FUZZ_CHECK(bfQyParsNew(bf, &pars) == 0);
    pars->version = f[0].empty() ? 0 : f[0][0];
    pars->p = integer(s.mp, f[1]);
    pars->q = integer(s.mp, f[2]);
    setBytes(ctx, &pars->a, &pars->aLength, f[3]);
    setBytes(ctx, &pars->b, &pars->bLength, f[4]);
    setBytes(ctx, &pars->P, &pars->PLength, f[5]);
    setBytes(ctx, &pars->Ppub, &pars->PpubLength, f[6]);
    // Large p would only make the run slow: the record check reads them all.
    if (qxm_zSizeInBase(pars->p, 2) <= 64) {
        const int status = bfContextImportFromQyPars(bf, pars, 0, nullptr, 0, 1, nullptr, 0, nullptr);
        FUZZ_CHECK(known(status));
        if (status == 0) {
            bfQyPars out = nullptr;
            FUZZ_CHECK(bfQyParsNew(bf, &out) == 0);
            FUZZ_CHECK(bfContextExportToQyPars(out, bf) == 0);
            bfContext again = nullptr;
            FUZZ_CHECK(bfNew(ctx, s.mp, &again) == 0);
            FUZZ_CHECK(bfContextImportFromQyPars(again, out, 0, nullptr, 0, 1, nullptr, 0, nullptr) == 0);
            FUZZ_CHECK(pt1IsEqual(again->common->P, bf->common->P) == 1);
            FUZZ_CHECK(pt1IsEqual(again->common->Ppub, bf->common->Ppub) == 1);
            bfDel(again);
            bfQyParsDel(out);
        }
    }
    bfQyParsDel(pars);
    bfDel(bf);
}

void importBb1(const Setup &s, Input &in) {
    ZkLibCtx *ctx = context();
    const std::vector<Bytes> f = fields(in, {{1}, kP, kQ, kA, kB, kPc, kP1c, kP2c, kP3c, kV});
    bb1Context bb1 = nullptr;
    FUZZ_CHECK(bb1New(ctx, s.mp, &bb1) == 0);
    bb1Pars pars = nullptr;
    FUZZ_CHECK(bb1ParsNew(bb1, &pars) == 0);
    pars->version = f[0].empty() ? 0 : f[0][0];
    pars->p = integer(s.mp, f[1]);
    pars->q = integer(s.mp, f[2]);
    setBytes(ctx, &pars->a, &pars->aLength, f[3]);
    setBytes(ctx, &pars->b, &pars->bLength, f[4]);
    setBytes(ctx, &pars->P, &pars->PLength, f[5]);
    setBytes(ctx, &pars->P1, &pars->P1Length, f[6]);
    setBytes(ctx, &pars->P2, &pars->P2Length, f[7]);
    setBytes(ctx, &pars->P3, &pars->P3Length, f[8]);
    if (qxm_zSizeInBase(pars->p, 2) <= 64) {
        const int status = bb1ContextImportFromQyPars(bb1, pars, 1, f[9].empty() ? nullptr : f[9].data(),
                                                      static_cast<std::uint32_t>(f[9].size()), 0, nullptr, nullptr,
                                                      nullptr, 0, nullptr, 0, nullptr);
        FUZZ_CHECK(known(status));
        if (status == 0) {
            bb1Pars out = nullptr;
            unsigned char *v = nullptr;
            std::uint32_t vLength = 0;
            FUZZ_CHECK(bb1ParsNew(bb1, &out) == 0);
            FUZZ_CHECK(bb1ContextExportToQyPars(out, &v, &vLength, bb1, ctx) == 0);
            bb1Context again = nullptr;
            FUZZ_CHECK(bb1New(ctx, s.mp, &again) == 0);
            FUZZ_CHECK(bb1ContextImportFromQyPars(again, out, 1, v, vLength, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                                  0, nullptr) == 0);
            FUZZ_CHECK(pt1IsEqual(again->common->P3, bb1->common->P3) == 1);
            FUZZ_CHECK(fp2IsEqual(again->common->v, bb1->common->v) == 1);
            ctx->memory->Free(v, ctx->memory);
            bb1Del(again);
            bb1ParsDel(out);
        }
    }
    bb1ParsDel(pars);
    bb1Del(bb1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const Setup &s = setup();
    Input in(data, size);
    const int op = in.byte() & 7;
    if (in.restSize() > 4096)
        return 0;
    const std::uint32_t L = s.bf->pBytes;
    Bytes rest(in.rest(), in.rest() + in.restSize());
    const auto n = static_cast<std::uint32_t>(rest.size());
    Bytes out(4 * L + 4096, 0xA5);
    const Bytes untouched = out;
    std::uint32_t length = 0;
    int status = 0;
    switch (op) {
    case 0:
        importBf(s, in);
        return 0;
    case 1:
        importBb1(s, in);
        return 0;
    case 2: { // BF decryption: L key bytes, then the ciphertext
        const std::uint32_t k = n < L ? n : L;
        status = bfRawDecrypt(out.data(), static_cast<std::uint32_t>(out.size()), &length, rest.data(), k, rest.data() + k, n - k, nullptr, 2,
                              nullptr, s.bf);
        if (status == 0)
            FUZZ_CHECK(length == n - k - L - 20);
        break;
    }
    case 3: { // BB1 decryption: 4L + 2 key bytes, then the ciphertext
        const std::uint32_t k = n < 4 * L + 2 ? n : 4 * L + 2;
        status = bb1RawDecrypt(out.data(), static_cast<std::uint32_t>(out.size()), &length, rest.data(), k, rest.data() + k, n - k, nullptr, 9,
                               nullptr, s.bb1);
        if (status == 0)
            FUZZ_CHECK(length == n - k - 2 * L - s.bb1->qBytesPlusOne);
        break;
    }
    case 4: { // a point in either form to its packed form, and back
        status = bfCalculatePointY(out.data(), L, &length, rest.data(), n, s.bf);
        if (status == 0) {
            Bytes comp(L + 1);
            FUZZ_CHECK(bfPrivateKeyExportToPoint(comp.data(), L + 1, &length, out.data(), L, s.bf) == 0);
            if (n == L + 1)
                FUZZ_CHECK(std::memcmp(comp.data() + 1, rest.data() + 1, L) == 0);
        }
        break;
    }
    case 5: { // a packed key to its compressed point, and back
        status = bfPrivateKeyExportToPoint(out.data(), L + 1, &length, rest.data(), n, s.bf);
        if (status == 0) {
            Bytes packed(L);
            FUZZ_CHECK(bfPrivateKeyImportFromPoint(packed.data(), L, &length, out.data(), L + 1, s.bf) == 0);
            FUZZ_CHECK(packed == Bytes(rest.begin(), rest.begin() + L));
        }
        break;
    }
    case 6: { // BB1 key forms
        status = bb1PrivateKeyExportToPoints(out.data(), out.data() + L + 1, &length, L + 1, rest.data(), n, s.bb1);
        if (status == 0) {
            Bytes packed(2 * L);
            const bool two = n == 2 * L;
            FUZZ_CHECK(bb1PrivateKeyImportFromPoints(packed.data(), 2 * L, &length, out.data(),
                                                     two ? out.data() + L + 1 : nullptr, L + 1, s.bb1) == 0);
            FUZZ_CHECK(std::memcmp(packed.data(), rest.data(), n) == 0);
        } else {
            Bytes packed(2 * L, 0xA5);
            const int back = bb1PrivateKeyImportFromPoints(packed.data(), 2 * L, &length, rest.data(),
                                                           n >= 2 ? rest.data() + n / 2 : nullptr, n / 2, s.bb1);
            FUZZ_CHECK(known(back));
            if (back != 0)
                FUZZ_CHECK(packed == Bytes(2 * L, 0xA5));
        }
        break;
    }
    default: { // v
        fp2 v = nullptr;
        FUZZ_CHECK(fp2New(s.bf, &v) == 0);
        status = bb1LoadV(v, rest.empty() ? nullptr : rest.data(), n, s.bb1);
        fp2Del(v);
        FUZZ_CHECK(known(status));
        return 0;
    }
    }
    FUZZ_CHECK(known(status));
    if (status != 0)
        FUZZ_CHECK(out == untouched);
    return 0;
}

} // namespace qytk_raw_fuzz
