// lumo_tarnix_support.h - what the Lumo secure-file tests share: a Lumo
// context over the local test transport (the district, its BF parameters
// and private keys from the tools/make-ksinfo files), a memory store
// holding the sender's DSA key with a certificate made by the openssl
// command line under a test root, and a verification context trusting
// that root.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cert_support.h"
#include "lumo_support.h"
#include "lumo_tarnix_model.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_tarnix.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_storage.h"
#include "support/openssl_cli.h"

namespace lumotarnix {

using Bytes = std::vector<unsigned char>;
using qbr::test::cert::TempDir;
using qbr::test::lumo::Lumo;

inline constexpr char kMethod[] = "SharedSecret";
inline constexpr char kSecret[] = "unused-by-the-local-transport";
inline constexpr ZkU32 kFlags = LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY;
inline constexpr char kSender[] = "alice@localtest.qro:251201120000Z";
inline constexpr char kSenderName[] = "alice@localtest.qro";
inline constexpr char kReader[] = "bob@localtest.qro";
inline constexpr ZkU32 kSignedDSA = 0x8000;

inline std::string trail(QjLibCtx *ctx) {
    const char *text = qj_GetErrorDetails(ctx);
    return text != nullptr ? text : "";
}

inline Bytes payload(std::size_t n, unsigned seed = 3) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>((i * 167 + seed * 29 + (i >> 9)) & 0xFF);
    return out;
}

inline bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Files in dir whose name begins with prefix (temporaries left behind).
inline int countWithPrefix(const std::string &dir, const std::string &prefix) {
    int status = 0;
    const std::string out =
        qbr::test::runCommand("ls -a '" + dir + "' | grep -c '^" + prefix + "' || true", status);
    return std::atoi(out.c_str());
}

inline std::string base64(const Bytes &bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += i + 1 < bytes.size() ? table[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? table[v & 63] : '=';
    }
    return out;
}

// Installs the model district (lumo_tarnix_model.h) in a context: only
// for a file written for a recipient of another district, which the local
// test key server does not serve.
inline void useModelDistrict(ZkLibCtx *zk, std::unique_ptr<ModelDistrict> &model) {
    ASSERT_TRUE(installModelDistrict(zk, model));
}

// Private-key requests that reach the context's local test transport (the
// transport every call of a local test context uses), counted on their
// way to the transport's own download.
struct KeyRequests {
    using Download = decltype(ZkTransportCtx::DownloadKeyAndCert);
    static std::atomic<int> &count() {
        static std::atomic<int> n{0};
        return n;
    }
    static Download &original() {
        static Download held = nullptr;
        return held;
    }
    static int counting(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                        ZkStorageCtx *storage, ZkObject *request, ZkCertObject *cert, ZkKeyObject *key,
                        std::uint32_t flags) {
        ++count();
        return original()(transport, identity, policy, storage, request, cert, key, flags);
    }
    // False when the context has no transport.
    static bool install(ZkLibCtx *zk) {
        void *transport = nullptr;
        if (ZkGetLibCtxParam(zk, ZkLibCtxParamTransportCtx, &transport) != 0 || transport == nullptr)
            return false;
        auto *t = static_cast<ZkTransportCtx *>(transport);
        if (t->DownloadKeyAndCert != counting) {
            original() = t->DownloadKeyAndCert;
            t->DownloadKeyAndCert = counting;
        }
        return true;
    }
};

// The openssl material, made once per process: DSA parameters, a root and
// the sender's key.  Certificates are issued per context (they carry the
// sender identity's encoding).
struct Material {
    TempDir dir;
    bool ok = false;
    Material() {
        ok = qbr::test::opensslAvailable() &&
             qbr::test::cert::openssl(dir, "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                                           "-pkeyopt dsa_paramgen_q_bits:160 -out d.param") &&
             qbr::test::cert::openssl(dir, "genpkey -paramfile d.param -out root.key") &&
             qbr::test::cert::openssl(dir, "genpkey -paramfile d.param -out alice.key") &&
             qbr::test::cert::openssl(dir, "pkcs8 -topk8 -nocrypt -in alice.key -outform DER -out alice.p8") &&
             qbr::test::writeFile(dir.file("root.ext"),
                                  Bytes{reinterpret_cast<const unsigned char *>(kRootExt),
                                        reinterpret_cast<const unsigned char *>(kRootExt) + sizeof kRootExt - 1}) &&
             qbr::test::cert::openssl(dir, "req -new -config /dev/null -key root.key -subj '/CN=Lumo secure-file "
                                           "test root' -out root.csr") &&
             qbr::test::cert::openssl(dir, "x509 -req -in root.csr -signkey root.key -sha1 -days 30 "
                                           "-extfile root.ext -outform DER -out root.der");
    }
    static inline constexpr char kRootExt[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n";

    // A certificate for alice's key with the identity extension holding
    // encoding, signed by the root (dsaWithSHA1).
    Bytes signerCert(const Bytes &encoding) {
        const std::string ext = "keyUsage=critical,digitalSignature\n1.3.6.1.4.1.3131.3.1=ASN1:PRINTABLESTRING:" +
                                base64(encoding) + "\n";
        if (!qbr::test::writeFile(dir.file("alice.ext"), Bytes(ext.begin(), ext.end())) ||
            !qbr::test::cert::openssl(dir, std::string("req -new -config /dev/null -key alice.key -subj '/CN=") +
                                               kSenderName + "' -out alice.csr") ||
            !qbr::test::cert::openssl(dir, "x509 -req -in alice.csr -CA root.der -CAform DER -CAkey root.key "
                                           "-set_serial 7 -sha1 -days 30 -extfile alice.ext -outform DER "
                                           "-out alice.der"))
            return {};
        return qbr::test::readFile(dir.file("alice.der"));
    }
};

inline Material &material() {
    static Material m;
    return m;
}


// The sender's key with its certificate stored in the context's store
// (where the signing writer finds it), and a verification context trusting
// the root (or nothing): the context's own, *vctx is left NULL (the caller
// may destroy it after the context).  False when a step fails.
inline bool prepareContext(QjLibCtx *ctx, bool trusted, ZkCertVerifyCtx **vctx) {
    ZkLibCtx *zk = QxGetZkLibCtx(ctx);
    ZkIdentityObject *id = nullptr;
    if (QxConstructQZIdentityFromString(ctx, kSender, &id) != 0)
        return false;
    const ZkU32 flags = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS;
    ZkU32 length = 0;
    bool ok = ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, nullptr, 0, &length) == ZK_ERROR_BUFFER_TOO_SMALL;
    Bytes encoding(length);
    ok = ok && ZkEncodeIdentity(id, flags, nullptr, nullptr, nullptr, encoding.data(), length, &length) == 0;
    const Bytes der = ok ? material().signerCert(encoding) : Bytes();
    qbr::test::cert::Key key(zk);
    qbr::test::cert::Cert cert(zk, ZkCertImplMpCtx);
    ZkDerCoder coders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderDSAwSHA1};
    ok = ok && !der.empty() && key.load(qbr::test::readFile(material().dir.file("alice.p8"))) == 0 &&
         cert.set(der, coders, 2) == 0 && ZkSetKeyParam(key, ZkKeyParamPartnerCert, cert.get()) == 0 &&
         ZkStoreEntry(zk, ZK_STORAGE_ENTRY_KEY_AND_CERT, id, static_cast<ZkKeyObject *>(key), nullptr) == 0;
    ZkDestroyIdentityObject(&id);
    // A Lumo context holds its verification context from creation on; the
    // root is added to its trusted list.
    *vctx = nullptr;
    void *installed = nullptr;
    ok = ok && ZkGetLibCtxParam(zk, ZkLibCtxParamCertVerifyCtx, &installed) == 0 && installed != nullptr;
    if (ok && trusted) {
        qbr::test::cert::Cert root(zk, ZkCertImplMpCtx);
        ZkCertObject *r = root.get();
        ZkCertList list{1, &r};
        ok = root.set(qbr::test::readFile(material().dir.file("root.der")), coders, 2) == 0 &&
             ZkSetCertVerifyParam(static_cast<ZkCertVerifyCtx *>(installed), ZkCertVerifyParamTrustedCerts,
                                  &list) == 0;
    }
    return ok;
}

} // namespace lumotarnix
