// bench_certvfy.cpp - ZkVerifyCert of a P-256 leaf under an intermediate
// and a trusted root, next to OpenSSL's X509_verify_cert on the same parsed
// chain (the root trusted, the intermediate untrusted) in the same run; and
// ZkGenerateCertRequest of a P-256 request for an e-mail identity, next to
// its floor (our own two ECDSA signatures and one verification: the
// request's pair-wise test and its signature) and to OpenSSL building and
// signing the same request (X509_REQ_sign).
//
// The chain is made by the `openssl` command line when the program starts.
// Compare the times of the rows of one run: ZkVerifyCert should stay
// within 2x of X509_verify_cert, ZkGenerateCertRequest within 1.15x of
// its floor.
#include <benchmark/benchmark.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_p10.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkCertVerifyCtx *vctx = nullptr;
    ZkCertObject *root = nullptr, *mid = nullptr, *leaf = nullptr;
    X509 *xroot = nullptr, *xmid = nullptr, *xleaf = nullptr;
    X509_STORE *store = nullptr;
    STACK_OF(X509) *untrusted = nullptr;
    bool ok = true;

    ZkCertObject *load(const Bytes &der) {
        ZkCertObject *cert = nullptr;
        ZkCreateCertObject(ctx, ZkCertImplBasic, nullptr, &cert);
        ZkCertDerInfo info{nullptr, 0, der.data(), static_cast<ZkU32>(der.size())};
        ok = ok && cert != nullptr && ZkSetCertParam(cert, ZkCertParamX509Der, &info) == 0;
        return cert;
    }
    static X509 *parse(const Bytes &der) {
        const unsigned char *p = der.data();
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    }

    Setup() {
        ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx);
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamDERCoderArray, &coders);
        ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp);
        ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random);
        ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random);
        char dirTemplate[] = "/tmp/qbrbenchXXXXXX";
        const std::string dir = mkdtemp(dirTemplate) != nullptr ? dirTemplate : "/tmp";
        const std::string cd = "cd '" + dir + "' && openssl ";
        for (const char *k : {"r", "i", "l"})
            ok = ok && sh(cd + "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + k + ".key");
        const std::string ca = "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
        ok = ok && sh(cd + "req -x509 -new -config /dev/null -key r.key -subj /CN=Root -days 30 " + ca + " -out r.pem");
        ok = ok && sh(cd + "req -new -config /dev/null -key i.key -subj /CN=Mid -out i.csr");
        ok = ok && sh("cd '" + dir + "' && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n' > ca.ext"
                      " && printf 'keyUsage=critical,digitalSignature\\n' > leaf.ext");
        ok = ok && sh(cd + "x509 -req -in i.csr -CA r.pem -CAkey r.key -CAcreateserial -days 30 -extfile ca.ext -out i.pem");
        ok = ok && sh(cd + "req -new -config /dev/null -key l.key -subj /CN=leaf@example.com -out l.csr");
        ok = ok && sh(cd + "x509 -req -in l.csr -CA i.pem -CAkey i.key -CAcreateserial -days 30 -extfile leaf.ext -out l.pem");
        for (const char *k : {"r", "i", "l"})
            ok = ok && sh(cd + "x509 -in " + k + ".pem -outform DER -out " + k + ".der");
        if (!ok)
            return;
        const Bytes r = readAll(dir + "/r.der"), i = readAll(dir + "/i.der"), l = readAll(dir + "/l.der");
        root = load(r);
        mid = load(i);
        leaf = load(l);
        ZkCreateCertVerifyCtx(ctx, ZkCertVerifyImplBasic, nullptr, &vctx);
        ZkCertList anchors{1, &root}, pool{1, &mid};
        ok = ok && ZkSetCertVerifyParam(vctx, ZkCertVerifyParamTrustedCerts, &anchors) == 0 &&
             ZkSetCertVerifyParam(vctx, ZkCertVerifyParamUntrustedCerts, &pool) == 0;
        xroot = parse(r);
        xmid = parse(i);
        xleaf = parse(l);
        store = X509_STORE_new();
        X509_STORE_add_cert(store, xroot);
        untrusted = sk_X509_new_null();
        sk_X509_push(untrusted, xmid);
        sh("rm -rf '" + dir + "'");
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_ZkVerifyCert(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    ZkCertVerifyInfo info{};
    ZkGetTime(s.ctx, &info.time);
    info.requiredUsage = 0x8000;
    for (auto _ : state) {
        int verified = 0;
        if (ZkVerifyCert(s.leaf, s.vctx, &info, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &verified) != 0 ||
            verified != 1) {
            state.SkipWithError("not verified");
            return;
        }
    }
}
BENCHMARK(BM_ZkVerifyCert);

void BM_X509_verify_cert(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        X509_STORE_CTX *x = X509_STORE_CTX_new();
        X509_STORE_CTX_init(x, s.store, s.xleaf, s.untrusted);
        X509_STORE_CTX_set_purpose(x, X509_PURPOSE_SMIME_SIGN);
        const int good = X509_verify_cert(x);
        X509_STORE_CTX_free(x);
        if (good != 1) {
            state.SkipWithError("openssl: not verified");
            return;
        }
    }
}
BENCHMARK(BM_X509_verify_cert);

// A P-256 key pair of ours and an encoded e-mail identity; a P-256 key of
// OpenSSL's for X509_REQ.
struct RequestSetup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkKeyObject *publicKey = nullptr, *privateKey = nullptr;
    ZkAlgorithmObject *signer = nullptr;
    EVP_PKEY *pkey = nullptr;
    std::string identityBase64;
    bool ok = true;

    RequestSetup() {
        ok = ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) == 0;
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ok = ok && ZkSetLibCtxParam(ctx, ZkLibCtxParamDERCoderArray, &coders) == 0 &&
             ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) == 0 &&
             ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp) == 0 &&
             ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random) == 0;
        ZkDistrictObject *district = nullptr;
        ZkTime time{};
        time.year = 2026;
        time.month = 12;
        time.day = 15;
        ZkEmailInfo email{"alice@example.com", time};
        ok = ok && ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity) == 0 &&
             ZkSetIdentityParam(identity, ZkIdentityParam822Email, &email) == 0 &&
             ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, nullptr, &district) == 0 &&
             ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, const_cast<char *>("example.com#1")) == 0 &&
             ZkSetIdentityParam(identity, ZkIdentityParamDistrict, district) == 0;
        ZkDestroyDistrictObject(&district);
        if (!ok)
            std::fprintf(stderr, "request setup: identity\n");
        ZkU32 length = 0;
        ok = ok && ZkEncodeIdentity(identity, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr,
                                    nullptr, nullptr, 0, &length) == ZK_ERROR_BUFFER_TOO_SMALL;
        Bytes encoding(length);
        ok = ok && ZkEncodeIdentity(identity, ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS, nullptr, nullptr,
                                    nullptr, encoding.data(), length, &length) == 0;
        ZkU32 size = ZK_ECDSA_P256;
        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        ok = ok && ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &publicKey) == 0 &&
             ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &privateKey) == 0 &&
             ZkGenerateKeyPair(ZkKeyPairGenECDSA, &size, random, publicKey, privateKey) == 0 &&
             ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplECDSASignVerify, &form, &signer) == 0;
        if (!ok) {
            std::fprintf(stderr, "request setup: key pair\n");
            return;
        }
        // OpenSSL's own P-256 key.
        pkey = EVP_EC_gen("P-256");
        ok = pkey != nullptr;
        std::string text(((encoding.size() + 2) / 3) * 4 + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]), encoding.data(),
                                            static_cast<int>(encoding.size()));
        text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
        identityBase64 = text;
    }
};

RequestSetup &requestSetup() {
    static RequestSetup s;
    return s;
}

void BM_ZkGenerateCertRequest(benchmark::State &state) {
    RequestSetup &s = requestSetup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        ZkCertRequestObject *request = nullptr;
        const int status =
            ZkCreateCertRequestObject(s.ctx, ZkCertRequestImplMpCtx, s.mp, &request) != 0
                ? -1
                : ZkGenerateCertRequest(s.identity, s.publicKey, s.privateKey, ZkCertRequestTypeP10ECDSA, s.random,
                                        request);
        ZkDestroyCertRequestObject(&request);
        if (status != 0) {
            state.SkipWithError("no request");
            return;
        }
    }
}
BENCHMARK(BM_ZkGenerateCertRequest);

// The floor of a request: two signatures and one verification of ours
// with the same key (SHA-256 digests).
void BM_TwoSignaturesOneVerification(benchmark::State &state) {
    RequestSetup &s = requestSetup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    unsigned char digest[32];
    for (int i = 0; i < 32; ++i)
        digest[i] = static_cast<unsigned char>(i * 11 + 5);
    for (auto _ : state) {
        unsigned char signature[80];
        ZkU32 length = 0;
        int verified = 0;
        bool good = ZkSign(s.signer, s.privateKey, s.random, ZK_DIGEST_ID_SHA256, digest, 32, signature,
                           sizeof signature, &length) == 0 &&
                    ZkVerifySignature(s.signer, s.publicKey, s.random, ZK_DIGEST_ID_SHA256, digest, 32, signature,
                                      length, &verified) == 0 &&
                    verified == 1;
        good = good && ZkSign(s.signer, s.privateKey, s.random, ZK_DIGEST_ID_SHA256, digest, 32, signature,
                              sizeof signature, &length) == 0;
        if (!good) {
            state.SkipWithError("no signature");
            return;
        }
    }
}
BENCHMARK(BM_TwoSignaturesOneVerification);

// OpenSSL building and signing the same request: the common name, the key,
// the critical identity extension, ecdsa-with-SHA256, then its DER.
void BM_X509_REQ_sign(benchmark::State &state) {
    RequestSetup &s = requestSetup();
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        X509_REQ *request = X509_REQ_new();
        X509_NAME *name = X509_NAME_new();
        bool good = request != nullptr && name != nullptr && X509_REQ_set_version(request, 0) == 1 &&
                    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_T61STRING,
                                               reinterpret_cast<const unsigned char *>("alice@example.com"), -1, -1,
                                               0) == 1 &&
                    X509_REQ_set_subject_name(request, name) == 1 && X509_REQ_set_pubkey(request, s.pkey) == 1;
        STACK_OF(X509_EXTENSION) *extensions = sk_X509_EXTENSION_new_null();
        ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.3131.3.1", 1);
        ASN1_STRING *text = ASN1_STRING_type_new(V_ASN1_PRINTABLESTRING);
        ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
        unsigned char *encoded = nullptr;
        good = good && oid != nullptr && text != nullptr && value != nullptr &&
               ASN1_STRING_set(text, s.identityBase64.data(), static_cast<int>(s.identityBase64.size())) == 1;
        const int encodedLength = good ? i2d_ASN1_PRINTABLESTRING(text, &encoded) : -1;
        good = good && encodedLength > 0 && ASN1_OCTET_STRING_set(value, encoded, encodedLength) == 1;
        X509_EXTENSION *extension = good ? X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value) : nullptr;
        good = good && extension != nullptr && sk_X509_EXTENSION_push(extensions, extension) > 0;
        if (!good)
            X509_EXTENSION_free(extension);
        good = good && X509_REQ_add_extensions(request, extensions) == 1 &&
               X509_REQ_sign(request, s.pkey, EVP_sha256()) > 0;
        unsigned char *der = nullptr;
        good = good && i2d_X509_REQ(request, &der) > 0;
        OPENSSL_free(der);
        OPENSSL_free(encoded);
        ASN1_OCTET_STRING_free(value);
        ASN1_STRING_free(text);
        ASN1_OBJECT_free(oid);
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
        X509_NAME_free(name);
        X509_REQ_free(request);
        if (!good) {
            state.SkipWithError("openssl: no request");
            return;
        }
    }
}
BENCHMARK(BM_X509_REQ_sign);

} // namespace
