// bench_recipinfo.cpp - one BF recipient info (a fresh object given its
// identity, algorithm and 16-byte content key, written with the recipient's
// public key) next to the bare BF encryption of the same 16 bytes, and the
// unwrap of a read recipient info with a given private key next to the bare
// BF decryption, on a freshly generated 512/160 set.  Same run, same
// parameter object and keys.
#include <benchmark/benchmark.h>


#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_recipinfo.h"
#include "ibe_bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// An e-mail identity's DER (alice@example.com).
const Bytes kIdentity = {
    0x30, 0x4d, 0x30, 0x0c, 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3b, 0x02, 0x01, 0x01, 0x0c,
    0x06, 0x61, 0x63, 0x6d, 0x65, 0x23, 0x31, 0x30, 0x35, 0x30, 0x1a, 0x0c, 0x09, 0x6e, 0x6f, 0x74, 0x42,
    0x65, 0x66, 0x6f, 0x72, 0x65, 0x04, 0x0d, 0x32, 0x34, 0x30, 0x33, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x5a, 0x30, 0x17, 0x0c, 0x02, 0x69, 0x64, 0x04, 0x11, 0x61, 0x6c, 0x69, 0x63, 0x65, 0x40,
    0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x63, 0x6f, 0x6d};

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    bfContext server = nullptr;
    ZkBFType1IBEParamsInfo *info = nullptr;
    ZkParameterObject *params = nullptr;
    ZkKeyObject *pub = nullptr;
    ZkKeyObject *pri = nullptr;
    ZkAlgorithmObject *cipher = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkRecipientInfoObject *read = nullptr; // decoded, no key yet
    Bytes key = Bytes(16, 0x5a);
    Bytes ciphertext;
};

Setup &setup() {
    static Setup *s = nullptr;
    if (s != nullptr)
        return *s;
    s = new Setup;
    qbr::bench::openIbeContext(&s->ctx, &s->mp);
    static ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
    QBR_BENCH_CHECK(ZkSetLibCtxParam(s->ctx, ZkLibCtxParamSchemaDecodeArray, &schemas) == 0);
    static ZkDerCoder coders[1] = {ZkDerCoderBFType1IBE};
    ZkLibCtxFunctionList coderList{1, reinterpret_cast<ZkLibCtxListFunction *>(coders)};
    QBR_BENCH_CHECK(ZkSetLibCtxParam(s->ctx, ZkLibCtxParamDERCoderArray, &coderList) == 0);
    QBR_BENCH_CHECK(ZkCreateRandomObject(s->ctx, qbr::bench::randBytesRandomImpl, nullptr, &s->random) == 0);

    QBR_BENCH_CHECK(bfNew(s->ctx, s->mp, &s->server) == 0);
    QBR_BENCH_CHECK(bfRandomSetup(s->server, s->random, nullptr, 0, nullptr, 512, 160) == 0);
    QBR_BENCH_CHECK(CorxBuildIBEParamsFromBfCtx(s->ctx, s->server, &s->info) == 0);
    QBR_BENCH_CHECK(ZkCreateParameterObject(s->ctx, ZkParameterImplMpCtx, s->mp, &s->params) == 0);
    QBR_BENCH_CHECK(ZkSetParameterParam(s->params, ZkParameterParamBFParamsNoCheck, s->info) == 0);
    ZkItem id{const_cast<unsigned char *>(kIdentity.data()), static_cast<ZkU32>(kIdentity.size())};
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pub) == 0);
    ZkIBEPublicKeyInfo pubInfo{s->params, id};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pub, ZkKeyParamBFType1IBEPublic, &pubInfo) == 0);
    const std::uint32_t L = s->server->pBytes;
    Bytes raw(L), point(L + 1);
    std::uint32_t length = 0;
    QBR_BENCH_CHECK(bfRawExtract(raw.data(), L, &length, kIdentity.data(), static_cast<std::uint32_t>(kIdentity.size()),
                                 nullptr, nullptr, s->server) == 0);
    QBR_BENCH_CHECK(bfPrivateKeyExportToPoint(point.data(), L + 1, &length, raw.data(), L, s->server) == 0);
    QBR_BENCH_CHECK(ZkCreateKeyObject(s->ctx, ZkKeyImplMpCtx, s->mp, &s->pri) == 0);
    ZkIBEPrivateKeyInfo priInfo{s->params, id, ZkECPointInfo{0, ZkItem{point.data(), L + 1}, ZkItem{nullptr, 0}},
                                ZkECPointInfo{}};
    QBR_BENCH_CHECK(ZkSetKeyParam(s->pri, ZkKeyParamBFType1IBEPrivate, &priInfo) == 0);
    QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s->ctx, ZkAlgorithmImplBFType1IBE, nullptr, &s->cipher) == 0);
    QBR_BENCH_CHECK(ZkEncryptInit(s->cipher, s->pub) == 0);
    s->ciphertext.resize(L + 20 + 16);
    ZkU32 written = 0;
    QBR_BENCH_CHECK(ZkEncryptFinal(s->cipher, s->random, s->key.data(), 16, s->ciphertext.data(),
                                   static_cast<ZkU32>(s->ciphertext.size()), &written) == 0);

    QBR_BENCH_CHECK(ZkCreateIdentityObject(s->ctx, ZkIdentityImplMpCtx, s->mp, &s->identity) == 0);
    QBR_BENCH_CHECK(ZkDecodeIdentity(kIdentity.data(), static_cast<ZkU32>(kIdentity.size()), nullptr, 0, nullptr,
                                     s->identity) == 0);
    // One recipient info written and read back, for the unwrap.
    ZkRecipientInfoObject *object = nullptr;
    QBR_BENCH_CHECK(ZkCreateRecipientInfoObject(s->ctx, ZkRecipientInfoImplMpCtx, s->mp, &object) == 0);
    ZkItem key{s->key.data(), 16};
    QBR_BENCH_CHECK(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, s->identity) == 0);
    QBR_BENCH_CHECK(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgorithm,
                                            reinterpret_cast<void *>(ZkDerCoderBFType1IBE)) == 0);
    QBR_BENCH_CHECK(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, &key) == 0);
    Bytes der(1024);
    QBR_BENCH_CHECK(CorxEncodeRecipientInfoWithKey(object, 4, s->pub, s->random, der.data(),
                                                   static_cast<ZkU32>(der.size()), &length) == 0);
    QBR_BENCH_CHECK(ZkCreateRecipientInfoObject(s->ctx, ZkRecipientInfoImplMpCtx, s->mp, &s->read) == 0);
    QBR_BENCH_CHECK(ZkDecodeRecipientInfo(der.data(), length, nullptr, 0, nullptr, nullptr, 0, nullptr, s->read) == 0);
    ZkDestroyRecipientInfoObject(&object);
    return *s;
}

// The reference: the bare BF encryption of the content key (Init, Final).
void BM_BF_Encrypt16(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(s.ciphertext.size());
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkEncryptInit(s.cipher, s.pub) == 0);
        QBR_BENCH_CHECK(ZkEncryptFinal(s.cipher, s.random, s.key.data(), 16, out.data(), static_cast<ZkU32>(out.size()),
                                       &written) == 0);
    }
}
BENCHMARK(BM_BF_Encrypt16)->Unit(benchmark::kMicrosecond);

// A whole recipient info: a fresh object, its three parameters, the
// encoding (Base64 of the identity, the identifier, the cipher, the
// encryption, the DER) and its destruction.
void BM_RecipientInfo_BF16(benchmark::State &state) {
    Setup &s = setup();
    Bytes der(1024);
    ZkItem key{s.key.data(), 16};
    for (auto _ : state) {
        ZkRecipientInfoObject *object = nullptr;
        QBR_BENCH_CHECK(ZkCreateRecipientInfoObject(s.ctx, ZkRecipientInfoImplMpCtx, s.mp, &object) == 0);
        QBR_BENCH_CHECK(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, s.identity) == 0);
        QBR_BENCH_CHECK(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgorithm,
                                                reinterpret_cast<void *>(ZkDerCoderBFType1IBE)) == 0);
        QBR_BENCH_CHECK(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, &key) == 0);
        ZkU32 length = 0;
        QBR_BENCH_CHECK(CorxEncodeRecipientInfoWithKey(object, 4, s.pub, s.random, der.data(),
                                                       static_cast<ZkU32>(der.size()), &length) == 0);
        ZkDestroyRecipientInfoObject(&object);
    }
}
BENCHMARK(BM_RecipientInfo_BF16)->Unit(benchmark::kMicrosecond);

// The reference: the bare BF decryption (Init with the private key, Final).
void BM_BF_Decrypt16(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(16);
    ZkU32 written = 0;
    for (auto _ : state) {
        QBR_BENCH_CHECK(ZkDecryptInit(s.cipher, s.pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(s.cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
    }
}
BENCHMARK(BM_BF_Decrypt16)->Unit(benchmark::kMicrosecond);

// The bare decryption with a cipher made for the call from the BF
// identifier, as an unwrap makes it: what the unwrap adds beyond this is
// the recipient-info object's own work.
void BM_BF_Decrypt16_FreshCipher(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(16);
    ZkU32 written = 0;
    ZkItem *algId = nullptr;
    QBR_BENCH_CHECK(ZkGetRecipientInfoParam(s.read, ZkRecipientInfoParamIBEAlgId, reinterpret_cast<void **>(&algId)) ==
                    0);
    ZkDerCoder only[1] = {ZkDerCoderBFType1IBE};
    ZkBerInfo ber{only, 1, algId->data, algId->len};
    for (auto _ : state) {
        ZkAlgorithmObject *cipher = nullptr;
        QBR_BENCH_CHECK(ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplAlgId, &ber, &cipher) == 0);
        QBR_BENCH_CHECK(ZkDecryptInit(cipher, s.pri) == 0);
        QBR_BENCH_CHECK(ZkDecryptFinal(cipher, nullptr, s.ciphertext.data(), static_cast<ZkU32>(s.ciphertext.size()),
                                       out.data(), 16, &written) == 0);
        ZkDestroyAlgorithmObject(&cipher);
    }
}
BENCHMARK(BM_BF_Decrypt16_FreshCipher)->Unit(benchmark::kMicrosecond);

// The unwrap of a read recipient info with the given private key: a clone
// of the read object (no key yet), the cipher built from its identifier,
// the length query and the decryption, and the clone's destruction.
void BM_RecipientInfo_Unwrap16(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        ZkObject *made = nullptr;
        QBR_BENCH_CHECK(ZkCloneObject(s.read, &made) == 0);
        auto *object = static_cast<ZkRecipientInfoObject *>(made);
        QBR_BENCH_CHECK(CorxDecryptRecipientInfoWithKey(object, s.pri) == 0);
        ZkDestroyRecipientInfoObject(&object);
    }
}
BENCHMARK(BM_RecipientInfo_Unwrap16)->Unit(benchmark::kMicrosecond);

} // namespace
