// bench_tarnix_setup.h - the set-up the secure-file and secure-mail
// benchmarks share: a library context with the default DER coders, schema
// decoders, an OpenSSL multiple-precision context, an IBE cache, a random
// object over RAND_bytes and a policy that answers BF; one recipient
// (alice@example.com) whose district holds freshly generated BF
// parameters, her private key derived from the master secret when asked
// (as a stored key would be held); a P-256 signer made by `openssl`; and a
// block of pseudo-random data.
#pragma once

#include <benchmark/benchmark.h>

#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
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

namespace tarnixbench {

using Bytes = std::vector<unsigned char>;

// Callers put the work itself in the first argument, so it runs in every build, which assert would
// not guarantee. A failure prints its label and aborts, so no benchmark goes on with a half-built
// object.
inline void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "bench set-up failed: %s\n", what);
        std::abort();
    }
}

// A file that cannot be opened gives an empty vector, not an error, so callers must know
// beforehand that the file exists.
inline Bytes readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// True only when the command exits with status 0. The redirection is appended to the text, so in
// an "a && b" command it silences only b.
inline bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// RAND_bytes reports success as 1, while this callback reports it as 0, so the result is
// translated. The length must fit in an int.
inline int generate(ZkRandomObject *, unsigned char *out, std::uint32_t length) {
    return RAND_bytes(out, static_cast<int>(length)) == 1 ? 0 : ZK_ERROR_GENERAL;
}
// Constructor callback for ZkCreateRandomObject: it only installs generate, which needs no state
// of its own.
inline int randomImpl(ZkRandomObject **object, void *, ZkU32) {
    (*object)->generate = generate;
    return 0;
}

// Answers one question, the IBE algorithm, with a heap-allocated 1, the same value makeRecipient
// stores in identity->algorithm. Every other code is refused and leaves *answer untouched.
inline int bfAnswer(ZkPolicyCtx *, std::uint32_t code, void *, void **answer) {
    if (code != ZK_POLICY_INFO_IBE_ALGORITHM)
        return ZK_ERROR_POLICY_NOT_SUPPORTED;
    *answer = new std::uint32_t(1);
    return 0;
}
// Counterpart of bfAnswer: the delete must name the type that was allocated there, because the
// pointer arrives as void.
inline int bfAnswerFree(ZkPolicyCtx *, void *answer) {
    delete static_cast<std::uint32_t *>(answer);
    return 0;
}
inline int bfPolicy(ZkPolicyCtx **policy, void *, ZkU32) {
    (*policy)->GetInfoAlloc = bfAnswer;
    (*policy)->GetInfoFree = bfAnswerFree;
    return 0;
}

// An e-mail identity's DER (alice@example.com, district acme#105).
inline const Bytes kIdentity = {
    0x30, 0x4d, 0x30, 0x0c, 0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3b, 0x02, 0x01, 0x01, 0x0c,
    0x06, 0x61, 0x63, 0x6d, 0x65, 0x23, 0x31, 0x30, 0x35, 0x30, 0x1a, 0x0c, 0x09, 0x6e, 0x6f, 0x74, 0x42,
    0x65, 0x66, 0x6f, 0x72, 0x65, 0x04, 0x0d, 0x32, 0x34, 0x30, 0x33, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x5a, 0x30, 0x17, 0x0c, 0x02, 0x69, 0x64, 0x04, 0x11, 0x61, 0x6c, 0x69, 0x63, 0x65, 0x40,
    0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x63, 0x6f, 0x6d};

// Holds the handles that the writers and readers share. The constructor fills them once, so the
// timed loops pay only for per-file work; startFileWriter and startReader then make a new object
// for each file, which the caller destroys.
struct BenchSetup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkPolicyCtx *policy = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkIdentityList *recipients = nullptr;
    ZkKeyObject *key = nullptr;
    ZkCertObject *cert = nullptr;
    // Stays null unless the constructor was asked to derive it; startReader depends on it,
    // startWriter does not.
    ZkKeyObject *privateKey = nullptr;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    // Plaintext source for the benchmarks, which index it from 0 up to the file length. No file
    // may therefore be longer than dataLength: 100u << 20 gives 104857600 bytes, just enough for
    // the largest row.
    Bytes data;

    // dataLength bytes of data; the recipient's private key derived when asked.
    BenchSetup(std::size_t dataLength, bool derivePrivateKey) {
        // The context comes first because every later create call takes it. The integer context,
        // random object and policy follow, before makeRecipient uses the first two.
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
        // Only the local handle is given up here; this relies on the context keeping its own hold
        // on the cache.
        ZkDestroyIBECacheCtx(&cache);
        check(ZkCreateRandomObject(ctx, randomImpl, nullptr, &random) == 0, "random");
        ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random);
        check(ZkCreatePolicyCtx(ctx, bfPolicy, nullptr, &policy) == 0, "policy");
        makeRecipient(derivePrivateKey);
        makeSigner();
        // The fixed seed makes the block identical in every run, since the standard defines the
        // output of mt19937. Each byte is the low 8 bits of one draw.
        std::mt19937 rng(1);
        data.resize(dataLength);
        for (auto &b : data)
            b = static_cast<unsigned char>(rng());
    }

    // The recipient's district holds freshly generated BF parameters.
    void makeRecipient(bool derivePrivateKey) {
        bfContext server = nullptr;
        ZkBFType1IBEParamsInfo *info = nullptr;
        ZkParameterObject *params = nullptr;
        check(bfNew(ctx, mp, &server) == 0, "bf context");
        check(bfRandomSetup(server, random, nullptr, 0, nullptr, 512, 160) == 0, "bf set-up");
        // This one description fills both the district's parameter object and the temporary master
        // object, so the derived private key belongs to the same parameters the writer encrypts
        // under.
        check(CorxBuildIBEParamsFromBfCtx(ctx, server, &info) == 0, "bf params");
        check(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &params) == 0, "parameter object");
        check(ZkSetParameterParam(params, ZkParameterParamBFParamsNoCheck, info) == 0, "parameters");
        if (derivePrivateKey) {
            // The master secret, for the recipient's private key.
            Bytes secret(server->pBytes);
            // The buffer is sized by pBytes, but the dump reports how much it really wrote, and
            // only that many bytes go into secretItem.
            std::uint32_t secretLength = 0;
            check(bfRawDumpSecret(secret.data(), static_cast<std::uint32_t>(secret.size()), &secretLength, server) == 0,
                  "master secret");
            // A separate object carries the master secret, so params, which goes to the district,
            // never receives it. It is destroyed once the key is derived.
            ZkParameterObject *master = nullptr;
            check(ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mp, &master) == 0 &&
                      ZkSetParameterParam(master, ZkParameterParamBFParamsNoCheck, info) == 0,
                  "master parameters");
            ZkItem secretItem{secret.data(), secretLength};
            check(ZkSetParameterParam(master, ZkParameterParamBFType1IBEMasterSecret, &secretItem) == 0, "secret");
            // The key is derived from the very kIdentity bytes decoded into identity below.
            // Changing one without the other would leave the reader with a key for a different
            // recipient.
            check(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &privateKey) == 0 &&
                      ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, master, random, kIdentity.data(),
                                     static_cast<ZkU32>(kIdentity.size()), privateKey) == 0,
                  "private key");
            ZkDestroyParameterObject(&master);
        }
        check(ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, mp, &identity) == 0, "identity");
        check(ZkDecodeIdentity(kIdentity.data(), ZkU32(kIdentity.size()), nullptr, 0, nullptr, identity) == 0,
              "identity decode");
        check(identity->district != nullptr, "identity district");
        // Whatever parameter objects the decoded district holds are dropped first, so that the
        // fresh ones adopted next are the ones in use.
        CorxDistrictReleaseParamObjects(identity->district);
        // Adoption takes the handle by address and params is not destroyed afterwards: the
        // district owns it from here.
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
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char dirTemplate[] = "/tmp/qbrbenchXXXXXX";
        check(mkdtemp(dirTemplate) != nullptr, "temporary directory");
        const std::string dir = dirTemplate;
        const std::string in = "cd '" + dir + "' && openssl ";
        // Order matters: the certificate and the DER export both read k.pem, and && stops at the
        // first failure. The empty config keeps the machine's own openssl settings out of the
        // request, so the subject is given on the command line.
        check(sh(in + "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem") &&
                  sh(in + "req -new -x509 -config /dev/null -key k.pem -subj /CN=bench -days 30 -outform DER "
                          "-out c.der") &&
                  sh(in + "ec -in k.pem -outform DER -out k.ec"),
              "openssl signer");
        const Bytes certDer = readAll(dir + "/c.der");
        const Bytes ec = readAll(dir + "/k.ec");
        // Both files are already in memory, so the directory with the private key can go.
        sh("rm -rf '" + dir + "'");
        ZkCreateCertObject(ctx, ZkCertImplBasic, nullptr, &cert);
        ZkCertDerInfo info{nullptr, 0, certDer.data(), static_cast<ZkU32>(certDer.size())};
        check(ZkSetCertParam(cert, ZkCertParamX509Der, &info) == 0, "certificate");
        ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key);
        // Finds the content of the outer DER SEQUENCE: a length byte of 0x81 means one more length
        // byte follows, so content starts at 3, otherwise at 2. For 30 77 02 01 01 04 20, at is 2;
        // the version takes bytes 2 to 4, byte 5 is the OCTET STRING tag, byte 6 its length (32),
        // and the scalar starts at 7.
        const std::size_t at = ec.size() > 1 && ec[1] == 0x81 ? 3 : 2;
        ZkECDSAPrivateKeyInfo priv{};
        priv.size = ZK_ECDSA_P256;
        // The item points into ec without copying, so ec has to stay alive through the call below.
        priv.d = ZkItem{const_cast<unsigned char *>(ec.data() + at + 5), ec[at + 4]};
        check(ZkSetKeyParam(key, ZkKeyParamECDSAPrivate, &priv) == 0, "signing key");
    }

    // Starts a created writer for length bytes of data: the P-256 signer,
    // the recipient, AES-128-CBC (and fileName when given); its whole output
    // length in *total.
    ZkTarnixObject *startWriter(ZkTarnixObject *file, std::uint64_t length, std::uint64_t *total,
                                const char *fileName = nullptr) {
        ZkPkcs7SignerInfo sender{key, cert, nullptr};
        std::uint64_t dataLength = length;
        // All parameters go in before ZkTarnixWriteInit. The data length is declared up front,
        // which lets the total output size be known before any data is written.
        check(ZkSetTarnixParam(file, ZkTarnixParamSenderInfo, &sender) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamAES128CBC, random) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamRecipientList, recipients) == 0 &&
                  ZkSetTarnixParam(file, ZkTarnixParamDataLen64, &dataLength) == 0 &&
                  (fileName == nullptr ||
                   ZkSetTarnixParam(file, ZkTarnixParamFileName, const_cast<char *>(fileName)) == 0),
              "parameters");
        check(ZkTarnixWriteInit(file, policy, nullptr, nullptr, random) == 0, "init");
        // Asked after init. Callers size their buffer by this total or compare it with the bytes
        // actually produced.
        check(ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, file, total) == 0, "total");
        return file;
    }

    // A started version-1 file writer (over a SignedData writer for the
    // P-256 signer), as startWriter.
    ZkTarnixObject *startFileWriter(std::uint64_t length, std::uint64_t *total) {
        ZkPkcs7Object *signer = nullptr;
        check(ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteSignedECDSA, nullptr, &signer) == 0, "signed writer");
        ZkTarnixObject *file = nullptr;
        check(ZkCreateTarnixObject(ctx, ZkTarnixImplWrite, signer, &file) == 0, "writer");
        // Drops only the local handle; the file writer goes on using the signer, so it must hold
        // its own reference.
        ZkDestroyPkcs7Object(&signer);
        return startWriter(file, length, total);
    }

    // A started reader made by impl that holds the recipient's private key
    // (derived when the set-up was made).
    ZkTarnixObject *startReader(ZkTarnixImpl impl) {
        ZkTarnixObject *reader = nullptr;
        check(ZkCreateTarnixObject(ctx, impl, nullptr, &reader) == 0, "reader");
        ZkPkcs7RecipientKeyInfo recipient{identity, privateKey};
        // The key is set on the inner enveloped-data object, and before ZkTarnixReadInit, so it is
        // in place when reading starts.
        check(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &recipient) == 0, "recipient key");
        check(ZkTarnixReadInit(reader) == 0, "read init");
        return reader;
    }
};

} // namespace tarnixbench
