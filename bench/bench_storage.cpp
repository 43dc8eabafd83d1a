// Memory-store retrieve of a symmetric key at 1, 100 and 10 000 stored keys
// (the key asked for stored last, so the scan passes every other key), on 1
// and 8 threads, and a store-then-retrieve cycle, next to
// ZkDeserializeSymmetricKey of the same record alone: the part of a
// retrieve that is not the store's own.  Every row reads into one key
// object that is cleared after each iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_storage.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench_storage: %s\n", what);
    std::abort();
}

// Asn1EncodedSymKey: AES type word, identity encoding "test.qro" with a
// 4-byte index, 16 key bytes.
std::vector<unsigned char> recordFor(std::uint32_t index) {
    std::vector<unsigned char> r = {0x30, 0x2e, 0x02, 0x05, 0x00, 0x81, 0x80, 0x00, 0x00, 0x04, 0x13, 0x30, 0x11,
                                    0x02, 0x01, 0x04, 0x04, 0x0c, 't',  'e',  's',  't',  '.',  'q',  'r',  'o'};
    for (int i = 3; i >= 0; --i)
        r.push_back(static_cast<unsigned char>(index >> (8 * i)));
    r.push_back(0x04);
    r.push_back(0x10);
    for (unsigned char b = 0; b < 16; ++b)
        r.push_back(static_cast<unsigned char>(b ^ index));
    return r;
}

struct Store {
    ZkLibCtx *ctx = nullptr;
    ZkStorageCtx *storage = nullptr;
    std::vector<ZkIdentityObject *> ids;
    std::vector<unsigned char> lastRecord;

    explicit Store(std::uint32_t entries) {
        ZkMpIntCtx *mp = nullptr;
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0 ||
            ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
            ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp) != 0 || ZkDestroyMpIntCtx(&mp) != 0 ||
            ZkCreateStorageCtx(ctx, ZkStorageImplBasic, nullptr, &storage) != 0 ||
            ZkAddStorageProvider(storage, ZkStorageMemory, nullptr) != 0)
            fail("context");
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::vector<unsigned char> record = recordFor(i);
            ZkIdentityObject *id = nullptr;
            ZkKeyObject *key = nullptr;
            if (ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id) != 0 ||
                ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
                ZkDeserializeSymmetricKey(ctx, record.data(), static_cast<ZkU32>(record.size()), key) != 0)
                fail("key");
            const std::uint32_t idLength = record[10];
            auto *encoding = static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, idLength, 0, __func__, __LINE__));
            std::memcpy(encoding, record.data() + 11, idLength);
            id->encoding = ZkItem{encoding, idLength};
            id->encodedVersion = 1;
            if (ZkStoreEntry(ctx, 9, id, key, storage) != 0)
                fail("store");
            ZkDestroyKeyObject(&key);
            ids.push_back(id);
            lastRecord = record;
        }
    }
    ~Store() {
        for (ZkIdentityObject *&id : ids)
            ZkDestroyIdentityObject(&id);
        ZkDestroyStorageCtx(&storage);
        ZkDestroyLibCtx(&ctx);
    }
};

Store *storeOf(std::uint32_t entries) {
    static std::unique_ptr<Store> stores[3];
    const int slot = entries == 1 ? 0 : entries == 100 ? 1 : 2;
    if (!stores[slot])
        stores[slot] = std::make_unique<Store>(entries);
    return stores[slot].get();
}

void BM_MemoryStoreRetrieve(benchmark::State &state) {
    Store *store = storeOf(static_cast<std::uint32_t>(state.range(0)));
    ZkIdentityObject *id = store->ids.back();
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(store->ctx, ZkKeyImplDefault, nullptr, &key);
    for (auto _ : state) {
        if (ZkRetrieveEntry(store->ctx, store->storage, 9, 0, id, key, nullptr) != 0)
            fail("retrieve");
        CorxClearKeyObject(key);
    }
    ZkDestroyKeyObject(&key);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryStoreRetrieve)->Arg(1)->Arg(100)->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();

void BM_MemoryStoreStoreThenRetrieve(benchmark::State &state) {
    Store *store = storeOf(100);
    ZkIdentityObject *id = store->ids.back();
    ZkKeyObject *stored = nullptr, *out = nullptr;
    ZkCreateKeyObject(store->ctx, ZkKeyImplDefault, nullptr, &stored);
    ZkCreateKeyObject(store->ctx, ZkKeyImplDefault, nullptr, &out);
    ZkDeserializeSymmetricKey(store->ctx, store->lastRecord.data(), static_cast<ZkU32>(store->lastRecord.size()),
                              stored);
    for (auto _ : state) {
        if (ZkStoreEntry(store->ctx, 9, id, stored, store->storage) != 0 ||
            ZkRetrieveEntry(store->ctx, store->storage, 9, 0, id, out, nullptr) != 0)
            fail("cycle");
        CorxClearKeyObject(out);
    }
    ZkDestroyKeyObject(&stored);
    ZkDestroyKeyObject(&out);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemoryStoreStoreThenRetrieve)->Threads(1)->UseRealTime();

// The reference: the same record decoded into the same kind of key object.
void BM_DeserializeSymmetricKey(benchmark::State &state) {
    Store *store = storeOf(100);
    ZkKeyObject *key = nullptr;
    ZkCreateKeyObject(store->ctx, ZkKeyImplDefault, nullptr, &key);
    for (auto _ : state) {
        if (ZkDeserializeSymmetricKey(store->ctx, store->lastRecord.data(),
                                      static_cast<ZkU32>(store->lastRecord.size()), key) != 0)
            fail("deserialize");
        CorxClearKeyObject(key);
    }
    ZkDestroyKeyObject(&key);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeserializeSymmetricKey)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
