// bench_symkey.cpp - the symmetric key of an identity taken from a memory
// store by ZkObtainSymmetricKey, next to the bare authenticated retrieval
// of the same entry; and identity-bound AES-128-CBC over 1 MiB next to the
// bare AES-128-CBC object under the same key.  The key download is a
// scripted slot (no network): the store hit and the cipher are measured.
// Compare the rows of one pair from the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/ibe/api/symkey.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_symkey.h"
#include "quiblumo/zk_transport_curl.h"

#include "symkey_bench_support.h"

namespace {

constexpr std::uint32_t kLarge = 1u << 20;
unsigned char gIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

int scriptedDownload(ZkTransportCtx *, ZkIdentityObject *, ZkSymKeyRequest *request, ZkPolicyCtx *, ZkStorageCtx *,
                     ZkKeyObject *key, std::uint32_t) {
    CorxClearKeyObject(key);
    unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZkItem item{bytes, 16};
    return ZkSetKeyParam(key, request->keyParam, &item);
}

// A context with random object, memory store, HTTPS transport (scripted
// key download) and one AES-128-CBC identity in a district serving it.
struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkStorageCtx *storage = nullptr;
    ZkTransportCtx *transport = nullptr;
    ZkIdentityObject *identity = nullptr;
    std::vector<ZkDerCoder> coders = {ZkDerCoderAES128CBC};
    bool ok = false;

    Setup() {
        if ((ctx = qbr::bench::makeSymKeyBenchContext()) == nullptr)
            return;
        if (ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage) != 0 ||
            ZkAddStorageProvider(storage, ZkStorageMemory, nullptr) != 0)
            return;
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, "dir:/nonexistent"};
        ZkUserPassInfo pair{"user", "password"};
        if (ZkCreateTransportCtx(ctx, ZkTransportImplHttpsCurl, &info, &transport) != 0 ||
            ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair) != 0)
            return;
        transport->DownloadSymmetricKey = scriptedDownload;
        if (!qbr::bench::makeSymKeyBenchIdentity(ctx, "bench.localhost#1", qbr::district::kParamKindAesCbc, ZK_ID_ALG_AES_CBC, "bench", "",
                                                  &identity))
            return;
        ZkKeyObject *key = nullptr;
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
        ok = ZkObtainSymmetricKey(identity, nullptr, 0, coders.data(), 1, nullptr, storage, transport, key) == 0;
        ZkDestroyKeyObject(&key);
    }
    ~Setup() {
        ZkDestroyIdentityObject(&identity);
        ZkDestroyTransportCtx(&transport);
        ZkDestroyStorageCtx(&storage);
        if (ctx != nullptr) {
            ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, nullptr);
            ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, nullptr);
            ZkDestroyLibCtx(&ctx);
        }
    }
};

void BM_ObtainSymmetricKeyMemoryHit(benchmark::State &state) {
    Setup s;
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
    for (auto _ : state) {
        CorxClearKeyObject(key);
        if (ZkObtainSymmetricKey(s.identity, nullptr, 0, s.coders.data(), 1, nullptr, s.storage, s.transport, key) !=
            0) {
            state.SkipWithError("obtain failed");
            break;
        }
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_ObtainSymmetricKeyMemoryHit);

void BM_BareRetrieveEntry(benchmark::State &state) {
    Setup s;
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
    ZkTime when{};
    for (auto _ : state) {
        CorxClearKeyObject(key);
        if (ZkRetrieveEntryAuthenticated(s.ctx, s.storage, s.transport, 9, 0, s.identity, key, &when) != 0) {
            state.SkipWithError("retrieve failed");
            break;
        }
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_BareRetrieveEntry);

// One message of 1 MiB a round: start, Update, Final.
template <typename Start>
void encryptLarge(benchmark::State &state, ZkAlgorithmObject *object, Start start) {
    std::vector<unsigned char> in(kLarge, 0x5A), out(kLarge + 32);
    for (auto _ : state) {
        ZkU32 written = 0, tail = 0;
        if (start() != 0 ||
            ZkEncryptUpdate(object, nullptr, in.data(), kLarge, out.data(), ZkU32(out.size()), &written) != 0 ||
            ZkEncryptFinal(object, nullptr, nullptr, 0, out.data() + written, ZkU32(out.size() - written), &tail) !=
                0) {
            state.SkipWithError("encryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kLarge);
}

void BM_IbseAes128Cbc1MiB(benchmark::State &state) {
    Setup s;
    ZkAlgorithmObject *object = nullptr;
    ZkIBSEInfo info{s.identity, gIv, 16};
    if (!s.ok || ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplIBSE, &info, &object) != 0 ||
        ZkEncryptInitId(object, nullptr, s.storage, s.transport, nullptr) != 0) {
        state.SkipWithError("set-up failed");
        ZkDestroyAlgorithmObject(&object);
        return;
    }
    // Later starts use the key the first one obtained.
    encryptLarge(state, object, [&] { return ZkEncryptInitId(object, nullptr, s.storage, s.transport, nullptr); });
    ZkDestroyAlgorithmObject(&object);
}
BENCHMARK(BM_IbseAes128Cbc1MiB);

void BM_BareAes128Cbc1MiB(benchmark::State &state) {
    Setup s;
    ZkFeedbackInfo feedback{{gIv, 16}, 0};
    ZkBlockCipherInfo info{nullptr, ZkFeedbackCBC, &feedback, ZkPaddingPkcs5, nullptr};
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *key = nullptr;
    unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZkItem item{bytes, 16};
    if (!s.ok || ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplAES, &info, &object) != 0 ||
        ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
        ZkSetKeyParam(key, ZkKeyParamAES, &item) != 0) {
        state.SkipWithError("set-up failed");
    } else {
        encryptLarge(state, object, [&] { return ZkEncryptInit(object, key); });
    }
    ZkDestroyKeyObject(&key);
    ZkDestroyAlgorithmObject(&object);
}
BENCHMARK(BM_BareAes128Cbc1MiB);

} // namespace
