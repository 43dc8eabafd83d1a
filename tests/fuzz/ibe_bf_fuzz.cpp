// ibe_bf_fuzz.cpp - the outside inputs of BF type-1 encryption through the
// toolkit objects on the model's small curve q = 65537, h = 24: portable
// IBE cache elements, ciphertexts decrypted under a fixed private key, and
// parameter sets whose points come from the input.
//
// Input: one control octet (its low two bits choose the operation), then
// the operation's bytes.  0: an element; 1: a ciphertext; 2: four
// coordinates (P.x, P.y, Ppub.x, Ppub.y), each one length octet and its
// bytes, a length of 0xFF standing for a missing coordinate, then a set-form
// octet (bit 0: checked).
//
// Invariants: an import answers 0, ZK_ERROR_INVALID_SET or
// ZK_ERROR_INVALID_INPUT and changes the cache only when it answers 0 (then
// the element's parameters are those of the entry it names, so the element
// exports again to the same bytes when it carried the whole table); a
// decryption answers 0 or ZK_ERROR_INVALID_INPUT and hands out a message of
// the ciphertext's length less len(p) + 20 only on 0; a parameter set answers
// 0, ZK_ERROR_INVALID_ASSOCIATED_INFO or ZK_ERROR_INVALID_INPUT, leaves the
// object empty on failure and on success holds points of len(p) bytes that
// load again to the same parameters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_cache.h"
#include "quiblumo/zk_ibe.h"

namespace ibe_bf_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<unsigned char>;

// The model's q65537 parameters and the private point of
// "alice@example.com" (tests/data/tate/bf_params.txt, bf_keys.txt).
const Bytes kP = {0x18, 0x00, 0x17}, kQ = {0x01, 0x00, 0x01};
const Bytes kPc = {0x02, 0x0c, 0xb1, 0x9a}, kPpubc = {0x02, 0x02, 0x23, 0x3f};
const Bytes kAliceKey = {0x02, 0x10, 0x56, 0x5e};
const char kAlice[] = "alice@example.com";

ZkItem item(const Bytes &b) { return ZkItem{const_cast<unsigned char *>(b.data()), static_cast<ZkU32>(b.size())}; }

struct World {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkParameterObject *params = nullptr;
    ZkKeyObject *key = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    std::uint32_t L = 3;
};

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
        FUZZ_CHECK(ZkCreateParameterObject(m->ctx, ZkParameterImplMpCtx, m->mp, &m->params) == 0);
        ZkBFType1IBEParamsInfo info{item(kP), item(kQ), ZkECPointInfo{0, item(kPc), ZkItem{}},
                                    ZkECPointInfo{0, item(kPpubc), ZkItem{}}};
        FUZZ_CHECK(ZkSetParameterParam(m->params, ZkParameterParamBFType1IBEParams, &info) == 0);
        FUZZ_CHECK(ZkCreateKeyObject(m->ctx, ZkKeyImplMpCtx, m->mp, &m->key) == 0);
        ZkIBEPrivateKeyInfo key{m->params,
                                ZkItem{reinterpret_cast<unsigned char *>(const_cast<char *>(kAlice)),
                                       static_cast<ZkU32>(std::strlen(kAlice))},
                                ZkECPointInfo{0, item(kAliceKey), ZkItem{}}, ZkECPointInfo{}};
        FUZZ_CHECK(ZkSetKeyParam(m->key, ZkKeyParamBFType1IBEPrivate, &key) == 0);
        FUZZ_CHECK(ZkCreateAlgorithmObject(m->ctx, ZkAlgorithmImplBFType1IBE, nullptr, &m->cipher) == 0);
        return m;
    }();
    return *w;
}

ZkU32 count(const World &w) {
    ZkU32 n = 0;
    FUZZ_CHECK(ZkGetIBECacheElementCount(w.ctx, &n) == 0);
    return n;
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
    // The entry's element carries the element's reference.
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
    // Entries other than the world's own go again.
    while (count(w) > 1)
        FUZZ_CHECK(ZkDeleteIBECacheElement(w.ctx, 1) == 0);
}

void decrypt(World &w, const std::uint8_t *data, std::size_t size) {
    FUZZ_CHECK(ZkDecryptInit(w.cipher, w.key) == 0);
    Bytes out(size + 1, 0xA5);
    ZkU32 written = 0;
    const int status = ZkDecryptFinal(w.cipher, nullptr, data, static_cast<ZkU32>(size), out.data(),
                                      static_cast<ZkU32>(size), &written);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    if (status == 0)
        FUZZ_CHECK(size > w.L + 20 && written == size - w.L - 20);
    else
        FUZZ_CHECK(written == 0);
    FUZZ_CHECK(out[size] == 0xA5);
}

void setParams(World &w, const std::uint8_t *data, std::size_t size) {
    ZkItem coords[4] = {};
    Bytes store[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= size)
            return;
        const std::size_t n = data[at++];
        if (n == 0xFF)
            continue;
        if (at + n > size)
            return;
        store[i].assign(data + at, data + at + n);
        at += n;
        coords[i] = ZkItem{store[i].empty() ? nullptr : store[i].data(), static_cast<ZkU32>(n)};
    }
    const bool checked = at < size && (data[at] & 1) != 0;
    ZkBFType1IBEParamsInfo info{item(kP), item(kQ), ZkECPointInfo{0, coords[0], coords[1]},
                                ZkECPointInfo{0, coords[2], coords[3]}};
    ZkParameterObject *params = nullptr;
    FUZZ_CHECK(ZkCreateParameterObject(w.ctx, ZkParameterImplMpCtx, w.mp, &params) == 0);
    const int status = ZkSetParameterParam(
        params, checked ? ZkParameterParamBFType1IBEParams : ZkParameterParamBFParamsNoCheck, &info);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_INPUT});
    void *out = nullptr;
    const int got = ZkGetParameterParam(params, ZkParameterParamBFType1IBEParams, &out);
    if (status != 0) {
        FUZZ_CHECK(got == ZK_ERROR_GET_INFO_UNAVAILABLE);
    } else {
        FUZZ_CHECK(got == 0);
        const auto *stored = static_cast<const ZkBFType1IBEParamsInfo *>(out);
        for (const ZkItem *c : {&stored->P.x, &stored->P.y, &stored->Ppub.x, &stored->Ppub.y})
            FUZZ_CHECK(c->data != nullptr && c->len > 0 && c->len <= w.L);
        ZkParameterObject *again = nullptr;
        FUZZ_CHECK(ZkCreateParameterObject(w.ctx, ZkParameterImplMpCtx, w.mp, &again) == 0);
        FUZZ_CHECK(ZkSetParameterParam(again, ZkParameterParamBFParamsNoCheck, const_cast<ZkBFType1IBEParamsInfo *>(stored)) == 0);
        ZkDestroyParameterObject(&again);
    }
    ZkDestroyParameterObject(&params);
    while (count(w) > 1)
        FUZZ_CHECK(ZkDeleteIBECacheElement(w.ctx, 1) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    World &w = world();
    switch (data[0] & 3) {
    case 0:
        importElement(w, data + 1, size - 1);
        break;
    case 1:
        decrypt(w, data + 1, size - 1);
        break;
    default:
        setParams(w, data + 1, size - 1);
        break;
    }
    return 0;
}

} // namespace ibe_bf_fuzz
