// Identity encodings: text -> identity -> DER (what the one-call FPE API does
// on every call) and a kept encoding served again, next to a bare
// ASN1_item_i2d of the same Identity structure built beforehand.
#include <benchmark/benchmark.h>

#include <openssl/asn1t.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "quiblumo/quiblumo.h"

namespace {

// Identity ::= SEQUENCE {version, profiles, district, serialNum, schemaOID,
// schema} over the library's own OID and ANY types.
struct BenchIdentity {
    ASN1_INTEGER *version;
    void *profiles; // SEQUENCE OF Asn1ObjectId
    ASN1_UTF8STRING *district;
    ASN1_INTEGER *serial;
    Asn1ObjectId *schemaOid;
    Asn1Encoded *schema;
};

ASN1_SEQUENCE(BenchIdentity) = {
    ASN1_OPT(BenchIdentity, version, ASN1_INTEGER),
    ASN1_SEQUENCE_OF_OPT(BenchIdentity, profiles, Asn1ObjectId),
    ASN1_SIMPLE(BenchIdentity, district, ASN1_UTF8STRING),
    ASN1_OPT(BenchIdentity, serial, ASN1_INTEGER),
    ASN1_OPT(BenchIdentity, schemaOid, Asn1ObjectId),
    ASN1_SIMPLE(BenchIdentity, schema, Asn1Encoded),
} ASN1_SEQUENCE_END(BenchIdentity)

constexpr const char kText[] = "bob:20240101000000Z:acme#1:payroll:AES-CBC:256";
constexpr ZkU32 kFlags = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench_identity: %s\n", what);
    std::abort();
}

struct Context {
    ZkLibCtx *ctx = nullptr;
    Context() {
        ZkMpIntCtx *mp = nullptr;
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0 ||
            ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
            ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp) != 0)
            fail("context");
        ZkDestroyMpIntCtx(&mp);
    }
    ~Context() { ZkDestroyLibCtx(&ctx); }
};

// Text -> identity -> DER: the length first, then the bytes, as callers do.
std::vector<unsigned char> textToDer(ZkLibCtx *ctx) {
    ZkIdentityObject *id = nullptr;
    ZkAppIdStringInfo info{};
    info.text = kText;
    std::vector<unsigned char> der(128);
    ZkU32 length = 0;
    if (ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &id) != 0 ||
        ZkSetIdentityParam(id, ZkIdentityParamAppIdString, &info) != 0 ||
        ZkEncodeIdentity(id, kFlags, nullptr, nullptr, nullptr, nullptr, 0, &length) != ZK_ERROR_BUFFER_TOO_SMALL ||
        ZkEncodeIdentity(id, kFlags, nullptr, nullptr, nullptr, der.data(), length, &length) != 0)
        fail("text to DER");
    der.resize(length);
    ZkDestroyIdentityObject(&id);
    return der;
}

void BM_TextToIdentityToDer(benchmark::State &state) {
    Context c;
    ZkAppIdStringInfo info{};
    info.text = kText;
    unsigned char der[128];
    for (auto _ : state) {
        ZkIdentityObject *id = nullptr;
        ZkU32 length = 0;
        ZkCreateIdentityObject(c.ctx, ZkIdentityImplBasic, nullptr, &id);
        ZkSetIdentityParam(id, ZkIdentityParamAppIdString, &info);
        ZkEncodeIdentity(id, kFlags, nullptr, nullptr, nullptr, nullptr, 0, &length);
        ZkEncodeIdentity(id, kFlags, nullptr, nullptr, nullptr, der, sizeof der, &length);
        benchmark::DoNotOptimize(der);
        ZkDestroyIdentityObject(&id);
    }
}
BENCHMARK(BM_TextToIdentityToDer);

void BM_CachedEncoding(benchmark::State &state) {
    Context c;
    ZkIdentityObject *id = nullptr;
    ZkAppIdStringInfo info{};
    info.text = kText;
    unsigned char der[128];
    ZkU32 length = 0;
    if (ZkCreateIdentityObject(c.ctx, ZkIdentityImplBasic, nullptr, &id) != 0 ||
        ZkSetIdentityParam(id, ZkIdentityParamAppIdString, &info) != 0 ||
        ZkEncodeIdentity(id, kFlags, nullptr, nullptr, nullptr, der, sizeof der, &length) != 0)
        fail("cached");
    for (auto _ : state) {
        ZkEncodeIdentity(id, kFlags, nullptr, nullptr, nullptr, der, sizeof der, &length);
        benchmark::DoNotOptimize(der);
    }
    ZkDestroyIdentityObject(&id);
}
BENCHMARK(BM_CachedEncoding);

// The reference: the same Identity as a prebuilt template structure, encoded
// by OpenSSL's item engine into a fresh buffer each time.
void BM_Asn1ItemI2dPrebuilt(benchmark::State &state) {
    Context c;
    const std::vector<unsigned char> expected = textToDer(c.ctx);
    // The schema value is the last element of the SEQUENCE: after the
    // district, the serial and the schema OID.
    const std::size_t schemaAt = 2 + 6 + 3 + 12;
    auto *value = reinterpret_cast<BenchIdentity *>(ASN1_item_new(ASN1_ITEM_rptr(BenchIdentity)));
    value->serial = ASN1_INTEGER_new();
    value->schemaOid = Asn1ObjectId_new();
    value->schema = Asn1Encoded_new();
    if (ASN1_STRING_set(value->district, "acme", 4) != 1 || ASN1_INTEGER_set(value->serial, 1) != 1 ||
        Asn1ObjectId_set(value->schemaOid, qbr::oid::kSchemaAppId.data(), qbr::oid::kSchemaAppId.size()) != 1 ||
        Asn1Encoded_set(value->schema, expected.data() + schemaAt,
                        static_cast<ZkU32>(expected.size() - schemaAt)) != 1)
        fail("prebuilt");
    unsigned char *check = nullptr;
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(value), &check, ASN1_ITEM_rptr(BenchIdentity));
    if (n != static_cast<int>(expected.size()) || std::memcmp(check, expected.data(), expected.size()) != 0)
        fail("the prebuilt structure does not encode to the identity's DER");
    OPENSSL_free(check);
    for (auto _ : state) {
        unsigned char *out = nullptr;
        benchmark::DoNotOptimize(ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(value), &out, ASN1_ITEM_rptr(BenchIdentity)));
        OPENSSL_free(out);
    }
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(value), ASN1_ITEM_rptr(BenchIdentity));
}
BENCHMARK(BM_Asn1ItemI2dPrebuilt);

} // namespace
