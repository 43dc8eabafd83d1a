// bench_filestore.cpp - loading a stored symmetric key: ZkDeserializeSymmetricKey
// of a 16-byte AES key with a 15-byte identity encoding, per call, next to
// two references in the same run: the same key bytes loaded by the AES key
// parameter (the load alone, no decoding), and OpenSSL reading the same DER
// as a generic SEQUENCE (d2i_ASN1_SEQUENCE_ANY, the decoding alone).  Each
// iteration makes and destroys its key object, as a store read does.
#include <benchmark/benchmark.h>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include <cstdlib>
#include <vector>

#include "quiblumo/quiblumo.h"

namespace {

ZkLibCtx *sharedContext() {
    static ZkLibCtx *ctx = [] {
        ZkLibCtx *made = nullptr;
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &made) != 0)
            std::abort();
        return made;
    }();
    return ctx;
}

// SEQUENCE { INTEGER 0x81800000, OCTET STRING identity, OCTET STRING key }.
const std::vector<unsigned char> kRecord = {
    0x30, 0x2a, 0x02, 0x05, 0x00, 0x81, 0x80, 0x00, 0x00, 0x04, 0x0f, 0x30, 0x0d, 0x02, 0x01,
    0x04, 0x04, 0x08, 0x74, 0x65, 0x73, 0x74, 0x2e, 0x71, 0x72, 0x6f, 0x04, 0x10, 0x00, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

void BM_DeserializeSymmetricKey(benchmark::State &state) {
    ZkLibCtx *ctx = sharedContext();
    for (auto _ : state) {
        ZkKeyObject *key = nullptr;
        if (ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
            ZkDeserializeSymmetricKey(ctx, kRecord.data(), static_cast<ZkU32>(kRecord.size()), key) != 0)
            state.SkipWithError("deserialise failed");
        ZkDestroyKeyObject(&key);
    }
}
BENCHMARK(BM_DeserializeSymmetricKey);

void BM_ReferenceAesKeyParam(benchmark::State &state) {
    ZkLibCtx *ctx = sharedContext();
    ZkItem bytes{const_cast<unsigned char *>(kRecord.data() + kRecord.size() - 16), 16};
    for (auto _ : state) {
        ZkKeyObject *key = nullptr;
        if (ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 || ZkSetKeyParam(key, ZkKeyParamAES, &bytes) != 0)
            state.SkipWithError("key load failed");
        ZkDestroyKeyObject(&key);
    }
}
BENCHMARK(BM_ReferenceAesKeyParam);

void BM_ReferenceOpensslSequence(benchmark::State &state) {
    for (auto _ : state) {
        const unsigned char *p = kRecord.data();
        ASN1_SEQUENCE_ANY *seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(kRecord.size()));
        if (seq == nullptr)
            state.SkipWithError("d2i failed");
        benchmark::DoNotOptimize(seq);
        sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    }
}
BENCHMARK(BM_ReferenceOpensslSequence);

void BM_SerializeSymmetricKey(benchmark::State &state) {
    ZkLibCtx *ctx = sharedContext();
    ZkKeyObject *key = nullptr;
    if (ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key) != 0 ||
        ZkDeserializeSymmetricKey(ctx, kRecord.data(), static_cast<ZkU32>(kRecord.size()), key) != 0)
        std::abort();
    unsigned char out[64];
    for (auto _ : state) {
        ZkU32 length = 0;
        if (ZkSerializeSymmetricKey(ctx, key, out, sizeof out, &length) != 0)
            state.SkipWithError("serialise failed");
        benchmark::DoNotOptimize(out);
    }
    ZkDestroyKeyObject(&key);
}
BENCHMARK(BM_SerializeSymmetricKey);

} // namespace
