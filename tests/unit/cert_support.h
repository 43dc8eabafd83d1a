// cert_support.h - what the certificate tests share: keys and certificates
// made by the `openssl` command line at test time in a temporary directory,
// certificate objects and key objects that go with the scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pkcs7_support.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "support/openssl_cli.h"

namespace qbr::test::cert {

using Bytes = std::vector<unsigned char>;

// The key kinds the library signs with.
enum class KeyKind { P192, P224, P256, Dsa1024 };

inline const char *kindName(KeyKind kind) {
    switch (kind) {
    case KeyKind::P192: return "P-192";
    case KeyKind::P224: return "P-224";
    case KeyKind::P256: return "P-256";
    case KeyKind::Dsa1024: return "DSA-1024";
    }
    return "?";
}

// The digest each kind signs with.
inline const char *digestOf(KeyKind kind) {
    switch (kind) {
    case KeyKind::P192: return "sha1";
    case KeyKind::P224: return "sha224";
    case KeyKind::P256: return "sha256";
    case KeyKind::Dsa1024: return "sha1";
    }
    return "sha256";
}

// A temporary directory removed with its files at scope end.
class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qbrcertXXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr)
            path_ = buffer.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            int status = 0;
            runCommand("rm -rf '" + path_ + "'", status);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs an openssl command line in the directory (quiet); true on success.
inline bool openssl(const TempDir &dir, const std::string &arguments) {
    int status = 0;
    runCommand("cd '" + dir.path() + "' && openssl " + arguments + " >/dev/null 2>&1", status);
    return status == 0;
}

// A key pair and certificates made with the openssl command line.
struct Issued {
    std::string keyFile;  // PEM private key
    std::string certFile; // PEM certificate
    Bytes certDer;
    Bytes keyPkcs8;       // DER PrivateKeyInfo
};

// DSA domain parameters (1024-bit p, 160-bit q) made by `openssl genpkey
// -genparam` once per process, in a directory of their own that goes with
// the process: every DSA key of a test process shares them, as the keys of
// one DSA domain do, and each key is still a fresh one.  The path of the
// PEM file, empty when openssl failed.
inline const std::string &sharedDsaParamFile() {
    static const TempDir dir;
    static const std::string path = [] {
        if (dir.path().empty() ||
            !openssl(dir, "genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 "
                          "-pkeyopt dsa_paramgen_q_bits:160 -out dsa.param"))
            return std::string();
        return dir.file("dsa.param");
    }();
    return path;
}

// Makes a key of `kind` named `name` in dir (a DSA key over the process's
// shared parameters).
inline bool makeKey(const TempDir &dir, KeyKind kind, const std::string &name) {
    switch (kind) {
    case KeyKind::P192:
        return openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-192 -out " + name + ".key");
    case KeyKind::P224:
        return openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-224 -out " + name + ".key");
    case KeyKind::P256:
        return openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key");
    case KeyKind::Dsa1024:
        return !sharedDsaParamFile().empty() &&
               openssl(dir, "genpkey -paramfile '" + sharedDsaParamFile() + "' -out " + name + ".key");
    }
    return false;
}

// A certificate for key `name` with the subject given and the extensions
// of `extensions` (openssl x509v3_config lines), signed by the key itself
// or by issuer (its key and certificate).
inline bool makeCert(const TempDir &dir, const std::string &name, const std::string &subject,
                     const std::string &extensions, Issued &out, const Issued *issuer = nullptr,
                     const std::string &serial = "") {
    if (!writeFile(dir.file(name + ".ext"), Bytes(extensions.begin(), extensions.end())))
        return false;
    if (!openssl(dir, "req -new -config /dev/null -key " + name + ".key -subj '" + subject + "' -out " + name + ".csr"))
        return false;
    std::string signer = issuer == nullptr ? "-signkey " + name + ".key"
                                           : "-CA " + issuer->certFile + " -CAkey " + issuer->keyFile;
    if (!serial.empty())
        signer += " -set_serial " + serial;
    else if (issuer != nullptr)
        signer += " -CAcreateserial";
    if (!openssl(dir, "x509 -req -in " + name + ".csr " + signer + " -days 30 -extfile " + name + ".ext -out " +
                          name + ".pem"))
        return false;
    if (!openssl(dir, "x509 -in " + name + ".pem -outform DER -out " + name + ".der") ||
        !openssl(dir, "pkcs8 -topk8 -nocrypt -in " + name + ".key -outform DER -out " + name + ".p8"))
        return false;
    out.keyFile = name + ".key";
    out.certFile = name + ".pem";
    out.certDer = readFile(dir.file(name + ".der"));
    out.keyPkcs8 = readFile(dir.file(name + ".p8"));
    return !out.certDer.empty() && !out.keyPkcs8.empty();
}

// A certificate object that goes with the scope.
class Cert {
public:
    explicit Cert(ZkLibCtx *ctx, ZkCertImpl impl = ZkCertImplBasic) { status_ = ZkCreateCertObject(ctx, impl, nullptr, &cert_); }
    ~Cert() { ZkDestroyCertObject(&cert_); }
    Cert(const Cert &) = delete;
    Cert &operator=(const Cert &) = delete;
    operator ZkCertObject *() const { return cert_; }
    ZkCertObject *get() const { return cert_; }
    int status() const { return status_; }
    int set(const Bytes &der, ZkDerCoder *coders = nullptr, ZkU32 count = 0) {
        ZkCertDerInfo info{coders, count, der.data(), static_cast<ZkU32>(der.size())};
        return ZkSetCertParam(cert_, ZkCertParamX509Der, &info);
    }

private:
    ZkCertObject *cert_ = nullptr;
    int status_ = 0;
};

// A key object that goes with the scope.
class Key {
public:
    explicit Key(ZkLibCtx *ctx) { status_ = ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, nullptr, &key_); }
    ~Key() { ZkDestroyKeyObject(&key_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    operator ZkKeyObject *() const { return key_; }
    int status() const { return status_; }
    // Loads a DER PrivateKeyInfo or SubjectPublicKeyInfo with the key coders.
    int load(const Bytes &der) {
        const ZkDerCoderArray coders = CorxKeyDerCoders();
        ZkKeyBerInfo info{{coders.coders, coders.count, der.data(), static_cast<ZkU32>(der.size())},
                          nullptr, nullptr, nullptr};
        return ZkSetKeyParam(key_, ZkKeyParamBer, &info);
    }

    // Loads the ECDSA private key of dir's name.key (ECPrivateKey, RFC 5915).
    int loadEcPrivate(const TempDir &dir, const std::string &name, KeyKind kind) {
        if (!openssl(dir, "ec -in " + name + ".key -outform DER -out " + name + ".ecd"))
            return -1;
        const Bytes der = readFile(dir.file(name + ".ecd"));
        // SEQUENCE { INTEGER 1, OCTET STRING d, ... } with short lengths.
        std::size_t at = der.size() > 1 && der[1] == 0x81 ? 3 : 2;
        if (der.size() < at + 5 || der[at] != 0x02 || der[at + 3] != 0x04)
            return -1;
        const std::size_t n = der[at + 4];
        if (der.size() < at + 5 + n)
            return -1;
        ZkECDSAPrivateKeyInfo info{};
        info.size = kind == KeyKind::P192 ? ZK_ECDSA_P192 : kind == KeyKind::P224 ? ZK_ECDSA_P224 : ZK_ECDSA_P256;
        info.d = ZkItem{const_cast<unsigned char *>(der.data() + at + 5), static_cast<ZkU32>(n)};
        return ZkSetKeyParam(key_, ZkKeyParamECDSAPrivate, &info);
    }

private:
    ZkKeyObject *key_ = nullptr;
    int status_ = 0;
};

} // namespace qbr::test::cert
