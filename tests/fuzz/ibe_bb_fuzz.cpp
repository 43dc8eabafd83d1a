// ibe_bb_fuzz.cpp - the outside inputs of BB type-1 and BBX encryption
// through the toolkit objects: portable IBE cache elements of both kinds,
// ciphertexts decrypted under a fixed private key, and parameter sets whose
// points come from the input.  BB runs on the model's small curve q = 65537
// (tests/data/tate/bb1_params.txt, bb1_keys.txt); BBX on size 2048 with a
// set and an identity key drawn once from a fixed-seed generator.
//
// Input: one control octet (its value modulo 6 chooses the operation), then
// the operation's bytes.  0: a BB element; 1: a BB ciphertext; 2: BB
// points: eight coordinates (x, y of P, P1, P2, P3), each one length octet
// and its bytes, 0xFF for a missing one, then a set-form octet (bit 0:
// checked); 3: a BBX ciphertext; 4: a BBX element; 5: a BBX set: P1.x,
// P1.y, P3.x, P3.y and v in the coordinate form above.
//
// Invariants: an import answers 0, ZK_ERROR_INVALID_SET or
// ZK_ERROR_INVALID_INPUT, and changes the cache only on 0 (then the entry's
// element names the element's reference); a decryption answers 0,
// ZK_ERROR_INVALID_INPUT or (BBX) ZK_ERROR_INVALID_INPUT_LENGTH and writes
// the message's length only on 0, never past the buffer; a parameter set
// answers 0, ZK_ERROR_INVALID_ASSOCIATED_INFO or ZK_ERROR_INVALID_INPUT
// and leaves the object empty on failure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/zqtk/ecc/zq_ecc.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"

namespace ibe_bb_fuzz {

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes kP = {0x18, 0x00, 0x17}, kQ = {0x01, 0x00, 0x01};
const Bytes kPc[4] = {{0x02, 0x0c, 0xb1, 0x9a}, {0x02, 0x02, 0x23, 0x3f}, {0x03, 0x11, 0x79, 0x28},
                      {0x02, 0x17, 0xff, 0x1e}};
const Bytes kV = {0x16, 0xe5, 0x76, 0x13, 0x5d, 0x5e};
const Bytes kD0 = {0x03, 0x12, 0xf7, 0xd8}, kD1 = {0x02, 0x0e, 0xfc, 0x02};
const char kAlice[] = "alice@example.com";

ZkItem item(const Bytes &b) {
    return ZkItem{b.empty() ? nullptr : const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())};
}
ZkItem alice() {
    return ZkItem{reinterpret_cast<unsigned char *>(const_cast<char *>(kAlice)),
                  static_cast<ZkU32>(std::strlen(kAlice))};
}

struct World {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkParameterObject *bb = nullptr;
    ZkKeyObject *bbKey = nullptr;
    ZkAlgorithmObject *bbCipher = nullptr;
    ZkParameterObject *bbx = nullptr;
    ZkKeyObject *bbxKey = nullptr;
    ZkAlgorithmObject *bbxCipher = nullptr;
    ZkU32 entries = 0;
};

Bytes octets(const ZQFieldElement *e) {
    ZkU32 n = 0;
    FUZZ_CHECK(ZQFieldElementOctetLength(e, &n) == 0);
    Bytes out(n);
    FUZZ_CHECK(ZQFieldElementToOctetString(e, out.data(), n, &n) == 0);
    return out;
}

// A BBX set and the key of kAlice, from a generator of fixed seed.
void makeBbx(World &m) {
    const unsigned char seed[32] = {0x42};
    ZkFips186PrngInfo info{seed, 32, nullptr, 0, nullptr, ZK_FIPS186_VARIANT_GENERAL_REF_ONLY};
    ZkRandomObject *random = nullptr;
    FUZZ_CHECK(ZkCreateRandomObject(m.ctx, ZkRandomImplFips186Prng, &info, &random) == 0);
    const unsigned char more[128] = {0x17};
    FUZZ_CHECK(ZkSeedRandom(random, more, sizeof more) == 0);
    ZQPairing *pairing = nullptr;
    FUZZ_CHECK(ZQCreateInitPairingAES112Opt(m.mp, &pairing) == 0);
    ZQBB1Ctx *bb1 = nullptr;
    ZQBB1MasterSecretKey *msk = nullptr;
    ZQBB1Identity *id = nullptr;
    ZQBB1PrivateKeyID *key = nullptr;
    ZkAlgorithmObject *digest = nullptr;
    FUZZ_CHECK(ZQCreateBB1Ctx(112, pairing, &bb1) == 0);
    FUZZ_CHECK(ZQCreateBB1MasterSecretKey(bb1, &msk) == 0);
    FUZZ_CHECK(ZQBB1Setup(random, msk, bb1, nullptr, 0, nullptr) == 0);
    FUZZ_CHECK(ZkCreateAlgorithmObject(m.ctx, ZkAlgorithmImplSHA224, nullptr, &digest) == 0);
    FUZZ_CHECK(ZQCreateBB1Identity(alice().data, alice().len, bb1, &id) == 0);
    FUZZ_CHECK(ZQCreateBB1PrivateKeyID(bb1, &key) == 0);
    FUZZ_CHECK(ZQBB1Extract(random, digest, id, msk, key, nullptr, 0, nullptr) == 0);
    const Bytes p1x = octets(bb1->P1->X), p1y = octets(bb1->P1->Y), p3x = octets(bb1->P3->X),
                p3y = octets(bb1->P3->Y), v = octets(bb1->v);
    const Bytes k0x = octets(key->K0->X), k0y = octets(key->K0->Y), k1x = octets(key->K1->X),
                k1y = octets(key->K1->Y);
    ZQDestroyBB1PrivateKeyID(&key);
    ZQDestroyBB1Identity(&id);
    ZQDestroyBB1MasterSecretKey(&msk);
    ZQDestroyBB1Ctx(&bb1);
    ZQDeepDestroyPairingAES112Opt(&pairing);
    ZkDestroyAlgorithmObject(&digest);
    ZkDestroyRandomObject(&random);
    ZkBBXParamsInfo params{2048, ZkECPointInfo{0, item(p1x), item(p1y)}, ZkECPointInfo{0, item(p3x), item(p3y)},
                           item(v)};
    FUZZ_CHECK(ZkCreateParameterObject(m.ctx, ZkParameterImplMpCtx, m.mp, &m.bbx) == 0);
    FUZZ_CHECK(ZkSetParameterParam(m.bbx, ZkParameterParamBBXParams, &params) == 0);
    FUZZ_CHECK(ZkCreateKeyObject(m.ctx, ZkKeyImplMpCtx, m.mp, &m.bbxKey) == 0);
    ZkIBEPrivateKeyInfo k{m.bbx, alice(), ZkECPointInfo{0, item(k0x), item(k0y)},
                          ZkECPointInfo{0, item(k1x), item(k1y)}};
    FUZZ_CHECK(ZkSetKeyParam(m.bbxKey, ZkKeyParamBBXPrivate, &k) == 0);
    ZkBBXAlgorithmInfo digests{{{ZkAlgorithmImplSHA224, nullptr}, {nullptr, nullptr}, {nullptr, nullptr},
                                {nullptr, nullptr}}};
    FUZZ_CHECK(ZkCreateAlgorithmObject(m.ctx, ZkAlgorithmImplBBX, &digests, &m.bbxCipher) == 0);
}

World &world() {
    static World *w = [] {
        auto *m = new World;
        FUZZ_CHECK(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &m->ctx) == 0);
        FUZZ_CHECK(ZkCreateMpIntCtx(m->ctx, ZkMpIntImplOpenSSL, nullptr, &m->mp) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(m->ctx, ZkLibCtxParamMpCtx, m->mp) == 0);
        ZkIBECacheCtx *cache = nullptr;
        FUZZ_CHECK(ZkCreateIBECacheCtx(m->ctx, ZkIBECacheCtxImplBasic, nullptr, &cache) == 0);
        FUZZ_CHECK(ZkSetLibCtxParam(m->ctx, ZkLibCtxParamIBECacheCtx, cache) == 0);
        ZkDestroyIBECacheCtx(&cache);
        FUZZ_CHECK(ZkCreateParameterObject(m->ctx, ZkParameterImplMpCtx, m->mp, &m->bb) == 0);
        ZkBBType1IBEParamsInfo info{item(kP),
                                    item(kQ),
                                    ZkECPointInfo{0, item(kPc[0]), ZkItem{}},
                                    ZkECPointInfo{0, item(kPc[1]), ZkItem{}},
                                    ZkECPointInfo{0, item(kPc[2]), ZkItem{}},
                                    ZkECPointInfo{0, item(kPc[3]), ZkItem{}},
                                    item(kV)};
        FUZZ_CHECK(ZkSetParameterParam(m->bb, ZkParameterParamBBParamsNoCheck, &info) == 0);
        FUZZ_CHECK(ZkCreateKeyObject(m->ctx, ZkKeyImplMpCtx, m->mp, &m->bbKey) == 0);
        ZkIBEPrivateKeyInfo key{m->bb, alice(), ZkECPointInfo{0, item(kD0), ZkItem{}},
                                ZkECPointInfo{0, item(kD1), ZkItem{}}};
        FUZZ_CHECK(ZkSetKeyParam(m->bbKey, ZkKeyParamBBType1IBEPrivate, &key) == 0);
        FUZZ_CHECK(ZkCreateAlgorithmObject(m->ctx, ZkAlgorithmImplBBType1IBE, nullptr, &m->bbCipher) == 0);
        makeBbx(*m);
        FUZZ_CHECK(ZkGetIBECacheElementCount(m->ctx, &m->entries) == 0);
        return m;
    }();
    return *w;
}

ZkU32 count(const World &w) {
    ZkU32 n = 0;
    FUZZ_CHECK(ZkGetIBECacheElementCount(w.ctx, &n) == 0);
    return n;
}

// Entries beyond the world's own go again.
void trim(const World &w) {
    while (count(w) > w.entries)
        FUZZ_CHECK(ZkDeleteIBECacheElement(w.ctx, w.entries) == 0);
}

void importElement(World &w, const std::uint8_t *data, std::size_t size) {
    const ZkU32 before = count(w);
    int index = -1;
    const int status = ZkSetIBECacheElement(w.ctx, nullptr, data, static_cast<ZkU32>(size), &index);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_SET, ZK_ERROR_INVALID_INPUT});
    const ZkU32 after = count(w);
    if (status != 0) {
        FUZZ_CHECK(after == before);
        return;
    }
    FUZZ_CHECK(index >= 0 && static_cast<ZkU32>(index) < after);
    ZkU32 length = 0;
    FUZZ_CHECK(ZkGetIBECacheElement(w.ctx, static_cast<ZkU32>(index), nullptr, 0, &length) ==
               ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    FUZZ_CHECK(ZkGetIBECacheElement(w.ctx, static_cast<ZkU32>(index), out.data(), length, &length) == 0);
    int kind = 0;
    const unsigned char *mine = nullptr, *theirs = nullptr;
    ZkU32 mineLength = 0, theirsLength = 0;
    FUZZ_CHECK(ZkGetIBECacheElementReference(w.ctx, out.data(), length, &kind, &mine, &mineLength) == 0);
    FUZZ_CHECK(ZkGetIBECacheElementReference(w.ctx, data, static_cast<ZkU32>(size), &kind, &theirs,
                                             &theirsLength) == 0);
    FUZZ_CHECK(mineLength == theirsLength && std::memcmp(mine, theirs, mineLength) == 0);
    trim(w);
}

void decrypt(ZkAlgorithmObject *cipher, ZkKeyObject *key, const std::uint8_t *data, std::size_t size) {
    FUZZ_CHECK(ZkDecryptInit(cipher, key) == 0);
    Bytes out(size + 1, 0xA5);
    ZkU32 written = 0;
    const int status = ZkDecryptFinal(cipher, nullptr, data, static_cast<ZkU32>(size), out.data(),
                                      static_cast<ZkU32>(size), &written);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_INPUT_LENGTH});
    if (status != 0)
        FUZZ_CHECK(written == 0);
    else
        FUZZ_CHECK(written < size);
    FUZZ_CHECK(out[size] == 0xA5);
}

// Coordinates of the input: one length octet (0xFF: missing), its bytes.
bool coordinates(const std::uint8_t *data, std::size_t size, int n, Bytes *store, ZkItem *items,
                 std::size_t *end) {
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
        if (at >= size)
            return false;
        const std::size_t len = data[at++];
        if (len == 0xFF)
            continue;
        if (at + len > size)
            return false;
        store[i].assign(data + at, data + at + len);
        at += len;
        items[i] = ZkItem{store[i].empty() ? nullptr : store[i].data(), static_cast<ZkU32>(len)};
    }
    *end = at;
    return true;
}

void setParams(World &w, const std::uint8_t *data, std::size_t size, bool bbx) {
    Bytes store[8];
    ZkItem c[8] = {};
    std::size_t end = 0;
    if (!coordinates(data, size, bbx ? 5 : 8, store, c, &end))
        return;
    ZkParameterObject *params = nullptr;
    FUZZ_CHECK(ZkCreateParameterObject(w.ctx, ZkParameterImplMpCtx, w.mp, &params) == 0);
    int status = 0;
    if (bbx) {
        ZkBBXParamsInfo info{2048, ZkECPointInfo{0, c[0], c[1]}, ZkECPointInfo{0, c[2], c[3]}, c[4]};
        status = ZkSetParameterParam(params, ZkParameterParamBBXParams, &info);
    } else {
        const bool checked = end < size && (data[end] & 1) != 0;
        ZkBBType1IBEParamsInfo info{item(kP),
                                    item(kQ),
                                    ZkECPointInfo{0, c[0], c[1]},
                                    ZkECPointInfo{0, c[2], c[3]},
                                    ZkECPointInfo{0, c[4], c[5]},
                                    ZkECPointInfo{0, c[6], c[7]},
                                    item(kV)};
        status = ZkSetParameterParam(
            params, checked ? ZkParameterParamBBType1IBEParams : ZkParameterParamBBParamsNoCheck, &info);
    }
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT});
    if (status != 0)
        FUZZ_CHECK(params->data == nullptr && params->flags == 0);
    ZkDestroyParameterObject(&params);
    trim(w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    World &w = world();
    switch (data[0] % 6) {
    case 0:
    case 4:
        importElement(w, data + 1, size - 1);
        break;
    case 1:
        decrypt(w.bbCipher, w.bbKey, data + 1, size - 1);
        break;
    case 2:
        setParams(w, data + 1, size - 1, false);
        break;
    case 3:
        decrypt(w.bbxCipher, w.bbxKey, data + 1, size - 1);
        break;
    default:
        setParams(w, data + 1, size - 1, true);
        break;
    }
    return 0;
}

} // namespace ibe_bb_fuzz
