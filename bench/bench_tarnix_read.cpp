// bench_tarnix_read.cpp - the version-1 secure-file reader: files of 1 MiB
// and 100 MiB (written once by our writer: one P-256 signer, one BF
// recipient) read in 64 KiB calls, the recipient's private key held by the
// reader (derived once from the district's master secret, as a stored key
// would be), next to bare EVP AES-128-CBC decryption plus SHA-256 over the
// same bytes in the same chunks, in the same run; an empty file gives the
// fixed cost of one file read (key unwrap, SignedData header and signer
// infos), and the signature check of a read file is measured apart.
//
// Compare bytes_per_second of the 100 MiB rows: the reader should reach at
// least 70 % of the bare reference.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_tarnix.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kChunk = 64u << 10;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "bench set-up failed: %s\n", what);
        std::abort();
    }
}

Bytes readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

int generate(ZkRandomObject *, unsigned char *out, std::uint32_t length) {
    return RAND_bytes(out, static_cast<int>(length)) == 1 ? 0 : ZK_ERROR_GENERAL;
}
int randomImpl(ZkRandomObject **object, void *, ZkU32) {
    (*object)->generate = generate;
    return 0;
}

int bfAnswer(ZkPolicyCtx *, std::uint32_t code, void *, void **answer) {
    if (code != ZK_POLICY_INFO_IBE_ALGORITHM)
        return ZK_ERROR_POLICY_NOT_SUPPORTED;
    *answer = new std::uint32_t(1);
    return 0;
}
int bfAnswerFree(ZkPolicyCtx *, void *answer) {
    delete static_cast<std::uint32_t *>(answer);
    return 0;
}
int bfPolicy(ZkPolicyCtx **policy, void *, ZkU32) {
    (*policy)->GetInfoAlloc = bfAnswer;
    (*policy)->GetInfoFree = bfAnswerFree;
    return 0;
}

// An e-mail identity's DER (alice@example.com, district acme#105).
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
    ZkPolicyCtx *policy = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkIdentityList *recipients = nullptr;
    ZkKeyObject *key = nullptr;
    ZkCertObject *cert = nullptr;
    ZkKeyObject *privateKey = nullptr;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    Bytes data;

    Setup() {
        check(ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0, "context");
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamDERCoderArray, &coders);
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamSchemaDecodeArray, &schemas);
        check(ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0, "mp");
        ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp);
        ZkIBECacheCtx *cache = nullptr;
        check(ZkCreateIBECacheCtx(ctx, ZkIBECacheCtxImplBasic, nullptr, &cache) == 0, "IBE cache");
        ZkSetLibCtxParam(ctx, ZkLibCtxParamIBECacheCtx, cache);
        ZkDestroyIBECacheCtx(&cache);
        check(ZkCreateRandomObject(ctx, randomImpl, nullptr, &random) == 0, "random");
        ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random);
        check(ZkCreatePolicyCtx(ctx, bfPolicy, nullptr, &policy) == 0, "policy");
        makeRecipient();
        makeSigner();
        std::mt19937 rng(1);
        data.resize(100u << 20);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
    }

    // The recipient's district holds freshly generated BF parameters.
    void makeRecipient() {
        bfContext server = nullptr;
        ZkBFType1IBEParamsInfo *info = nullptr;
        ZkParameterObject *params = nullptr;
        check(bfNew(ctx, mp, &server) == 0, "bf context");
        check(bfRandomSetup(server, random, nullptr, 0, nullptr, 512, 160) == 0, "bf set-up");
        check(CorxBuildIBEParamsFromBfCtx(ctx, server, &info) == 0, "bf params");
        check(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &params) == 0, "parameter object");
        check(ZkSetParameterParam(params, ZkParameterParamBFParamsNoCheck, info) == 0, "parameters");
        // The master secret, for the recipient's private key.
        Bytes secret(server->pBytes);
        std::uint32_t secretLength = 0;
        check(bfRawDumpSecret(secret.data(), static_cast<std::uint32_t>(secret.size()), &secretLength, server) == 0,
              "master secret");
        ZkParameterObject *master = nullptr;
        check(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &master) == 0 &&
                  ZkSetParameterParam(master, ZkParameterParamBFParamsNoCheck, info) == 0,
              "master parameters");
        ZkItem secretItem{secret.data(), secretLength};
        check(ZkSetParameterParam(master, ZkParameterParamBFType1IBEMasterSecret, &secretItem) == 0, "secret");
        check(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &privateKey) == 0 &&
                  ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, master, random, kIdentity.data(),
                                 static_cast<ZkU32>(kIdentity.size()), privateKey) == 0,
              "private key");
        ZkDestroyParameterObject(&master);
        check(ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, mp, &identity) == 0, "identity");
        check(ZkDecodeIdentity(kIdentity.data(), ZkU32(kIdentity.size()), nullptr, 0, nullptr, identity) == 0,
              "identity decode");
        check(identity->district != nullptr, "identity district");
        CorxDistrictReleaseParamObjects(identity->district);
        check(CorxDistrictAdoptParamObject(identity->district, &params) == 0, "district parameters");
        const ZkItem schemas[] = {
            {const_cast<unsigned char *>(qbr::oid::kSchemaEmail.data()), ZkU32(qbr::oid::kSchemaEmail.size())},
            {const_cast<unsigned char *>(qbr::oid::kSchemaAppId.data()), ZkU32(qbr::oid::kSchemaAppId.size())}};
        check(CorxDistrictSetKeySchemas(identity->district, schemas, 2) == 0, "schemas");
        identity->algorithm = 1;
        check(ZkCreateIdentityList(ctx, ZkIdentityListImplMpCtx, mp, &recipients) == 0, "list");
        ZkU32 index = 0;
        check(ZkAddIdObjectToIdentityList(recipients, identity, &index) == 0, "list entry");
    }

    void makeSigner() {
        char dirTemplate[] = "/tmp/qbrbenchXXXXXX";
        check(mkdtemp(dirTemplate) != nullptr, "temporary directory");
        const std::string dir = dirTemplate;
        const std::string in = "cd '" + dir + "' && openssl ";
        check(sh(in + "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem") &&
                  sh(in + "req -new -x509 -config /dev/null -key k.pem -subj /CN=bench -days 30 -outform DER "
                          "-out c.der") &&
                  sh(in + "ec -in k.pem -outform DER -out k.ec"),
              "openssl signer");
        const Bytes certDer = readAll(dir + "/c.der");
        const Bytes ec = readAll(dir + "/k.ec");
        sh("rm -rf '" + dir + "'");
        ZkCreateCertObject(ctx, ZkCertImplBasic, nullptr, &cert);
        ZkCertDerInfo info{nullptr, 0, certDer.data(), static_cast<ZkU32>(certDer.size())};
        check(ZkSetCertParam(cert, ZkCertParamX509Der, &info) == 0, "certificate");
        ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key);
        const std::size_t at = ec.size() > 1 && ec[1] == 0x81 ? 3 : 2;
        ZkECDSAPrivateKeyInfo priv{};
        priv.size = ZK_ECDSA_P256;
        priv.d = ZkItem{const_cast<unsigned char *>(ec.data() + at + 5), ec[at + 4]};
        check(ZkSetKeyParam(key, ZkKeyParamECDSAPrivate, &priv) == 0, "signing key");
    }

    // A whole file of length bytes of data, written once.
    Bytes writeWhole(std::size_t length) {
        ZkPkcs7Object *signer = nullptr;
        check(ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteSignedECDSA, nullptr, &signer) == 0, "signed writer");
        ZkTarnixObject *file = nullptr;
        check(ZkCreateTarnixObject(ctx, ZkTarnixImplWrite, signer, &file) == 0, "writer");
        ZkDestroyPkcs7Object(&signer);
        ZkPkcs7SignerInfo sender{key, cert, nullptr};
        std::uint64_t dataLength = length;
        check(ZkSetTarnixParam(file, ZkTarnixParamSenderInfo, &sender) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamAES128CBC, random) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamRecipientList, recipients) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamDataLen64, &dataLength) == 0,
              "parameters");
        check(ZkTarnixWriteInit(file, policy, nullptr, nullptr, random) == 0, "init");
        std::uint64_t total = 0;
        check(ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, file, &total) == 0, "total");
        Bytes out(static_cast<std::size_t>(total));
        std::size_t at = 0, written = 0;
        while (at < length) {
            const std::size_t n = std::min(kChunk, length - at);
            ZkU32 got = 0;
            check(ZkTarnixWriteUpdate(file, random, data.data() + at, ZkU32(n), out.data() + written,
                                      ZkU32(out.size() - written), &got) == 0,
                  "update");
            at += n;
            written += got;
        }
        ZkU32 got = 0;
        check(ZkTarnixWriteFinal(file, random, data.data(), 0, out.data() + written, ZkU32(out.size() - written),
                                 &got) == 0,
              "final");
        check(written + got == total, "total length");
        ZkDestroyTarnixObject(&file);
        return out;
    }

    // Reads file in chunk-sized calls; the data bytes handed out.  The
    // reader keeps its object when keep is given (for the signature check).
    std::size_t readFile(const Bytes &file, Bytes &out, ZkTarnixObject **keep = nullptr) {
        ZkTarnixObject *reader = nullptr;
        check(ZkCreateTarnixObject(ctx, ZkTarnixImplRead, nullptr, &reader) == 0, "reader");
        ZkPkcs7RecipientKeyInfo recipient{identity, privateKey};
        check(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &recipient) == 0, "recipient key");
        check(ZkTarnixReadInit(reader) == 0, "read init");
        if (out.size() < 4 * kChunk)
            out.resize(4 * kChunk);
        std::size_t at = 0, handed = 0;
        while (at < file.size()) {
            const std::size_t n = std::min(kChunk, file.size() - at);
            std::size_t used = 0;
            while (used < n) {
                ZkU32 consumed = 0, got = 0;
                const int status = ZkTarnixReadUpdate(reader, file.data() + at + used, ZkU32(n - used), &consumed,
                                                      out.data(), ZkU32(out.size()), &got);
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    out.resize(std::max<std::size_t>(got, out.size() * 2));
                    used += consumed;
                    continue;
                }
                check(status == 0, "read update");
                used += consumed;
                handed += got;
            }
            at += n;
        }
        for (;;) {
            ZkU32 consumed = 0, got = 0;
            const int status = ZkTarnixReadFinal(reader, nullptr, 0, &consumed, out.data(), ZkU32(out.size()), &got);
            if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                out.resize(std::max<std::size_t>(got, out.size() * 2));
                continue;
            }
            check(status == 0, "read final");
            handed += got;
            break;
        }
        if (keep != nullptr)
            *keep = reader;
        else
            ZkDestroyTarnixObject(&reader);
        return handed;
    }
};

Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

const Bytes &fileOf(std::size_t length) {
    static std::vector<std::pair<std::size_t, Bytes>> files;
    for (const auto &f : files)
        if (f.first == length)
            return f.second;
    files.emplace_back(length, setup().writeWhole(length));
    return files.back().second;
}

void BM_TarnixRead(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const Bytes &file = fileOf(length);
    Bytes out;
    for (auto _ : state)
        check(s.readFile(file, out) == length, "data length");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_TarnixRead)->Arg(0)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The signature check of a file read (the signer's self-signed certificate
// is not trusted: the work is the same, the answer 0).
void BM_TarnixVerify(benchmark::State &state) {
    Setup &s = setup();
    Bytes out;
    ZkTarnixObject *reader = nullptr;
    s.readFile(fileOf(0), out, &reader);
    for (auto _ : state) {
        ZkU32 result = 9;
        check(ZkTarnixVerify(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &result) == 0, "verify");
        benchmark::DoNotOptimize(result);
    }
    ZkDestroyTarnixObject(&reader);
}
BENCHMARK(BM_TarnixVerify)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: AES-128-CBC decryption of the data and SHA-256 over it,
// chunk by chunk.
void BM_BareAes128CbcDecryptSha256(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    check(aes != nullptr && sha != nullptr, "EVP fetch");
    unsigned char key[16] = {1}, iv[16] = {2}, digest[32];
    Bytes out(kChunk + 32);
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_MD_CTX *d = EVP_MD_CTX_new();
        check(c != nullptr && d != nullptr && EVP_DecryptInit_ex(c, aes, nullptr, key, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(c, 0) == 1 && EVP_DigestInit_ex(d, sha, nullptr) == 1,
              "EVP init");
        int n = 0;
        for (std::size_t at = 0; at < length; at += kChunk) {
            const int chunk = static_cast<int>(std::min(kChunk, length - at));
            check(EVP_DecryptUpdate(c, out.data(), &n, s.data.data() + at, chunk) == 1, "decrypt");
            check(EVP_DigestUpdate(d, out.data(), static_cast<std::size_t>(n)) == 1, "digest");
        }
        unsigned int dl = 0;
        check(EVP_DecryptFinal_ex(c, out.data(), &n) == 1 && EVP_DigestFinal_ex(d, digest, &dl) == 1, "EVP final");
        benchmark::DoNotOptimize(out.data());
        EVP_CIPHER_CTX_free(c);
        EVP_MD_CTX_free(d);
    }
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_BareAes128CbcDecryptSha256)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
