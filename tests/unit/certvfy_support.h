// certvfy_support.h - certificate chains made by the `openssl ca` command
// line with chosen validity windows and extensions, a verification context
// that goes with the scope, and the `openssl verify` answer for a chain.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cert_support.h"
#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/ibe/cert/certvfy.h"
#include "qbr-core/ibe/cert/vfylist.h"

namespace qbr::test::certvfy {

using namespace qbr::test::cert;

// Makes certificate chains through the openssl command line and gives tests scoped owners for a
// verification context and a failure list. An Issuer sets up its CA files in a borrowed directory
// when constructed; after that a key must be made before issue names it, and a signer must be
// issued before whatever it signs. An issued certificate exists twice, as DER for the library and
// as a .pem file for openssl, so both verifiers can judge the same chain. Validity windows and the
// time given to `openssl verify` both derive from the one time the Issuer was handed.
inline constexpr const char *kCaExtensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
inline constexpr const char *kLeafExtensions = "keyUsage=critical,digitalSignature\n";
inline constexpr long kDay = 86400;

// A validity window in days from now.
struct Window {
    // Negative days lie in the past: {-60, -1} is a window that closed yesterday, while the
    // defaults cover now.
    long startDays = -30;
    long endDays = 3650;
};

// Two-digit years are read as 1950 to 2049, so dates must stay inside that span. 5 March 2024,
// 07:08:09 UTC becomes 240305070809Z.
inline std::string utcText(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &parts);
    return text;
}

inline ZkTime zkTime(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    // tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3.
    return ZkTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

inline std::string pem(const Bytes &der) {
    std::string text(qbr::base64::encodedLength(der.size()), '\0');
    qbr::base64::encode(der.data(), der.size(), text.data());
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    // Cuts the text into lines of 64 characters; 100 characters give one line of 64 and one of 36.
    for (std::size_t at = 0; at < text.size(); at += 64)
        out += text.substr(at, 64) + "\n";
    return out + "-----END CERTIFICATE-----\n";
}

// The DER of the first PEM block of text.
inline Bytes pemToDer(const Bytes &text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string all(text.begin(), text.end());
    const std::size_t begin = all.find("-----BEGIN");
    // Decoding starts at the newline that ends the BEGIN line, because the letters of its label
    // are in the alphabet too. Each search runs only if the one before it succeeded, so testing
    // end alone covers every missing marker.
    const std::size_t body = begin == std::string::npos ? std::string::npos : all.find('\n', begin);
    const std::size_t end = body == std::string::npos ? std::string::npos : all.find("-----END", body);
    if (end == std::string::npos)
        return {};
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = body; i < end; ++i) {
        const std::size_t v = kAlphabet.find(all[i]);
        // Skips line breaks and the '=' padding; the number of characters left over at the end
        // then tells how much padding there was.
        if (v == std::string::npos)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        // Four characters carry 24 bits, which are three octets: "TWFu" gives 19, 22, 5, 46 and so
        // 0x4D616E, "Man".
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(bits >> 16));
            out.push_back(static_cast<unsigned char>(bits >> 8));
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
            count = 0;
        }
    }
    // Three leftover characters hold 18 bits, two octets and two spare bits ("TWE=" gives "Ma");
    // two hold 12 bits, one octet and four spare bits ("TQ==" gives "M").
    if (count == 3) {
        out.push_back(static_cast<unsigned char>(bits >> 10));
        out.push_back(static_cast<unsigned char>(bits >> 2));
    } else if (count == 2) {
        out.push_back(static_cast<unsigned char>(bits >> 4));
    }
    return out;
}

// Issues certificates with `openssl ca` in a directory of its own.
class Issuer {
public:
    Issuer(const TempDir &dir, KeyKind kind, std::time_t now) : dir_(dir), kind_(kind), now_(now) {
        // unique_subject = no lets several certificates carry one name, which the impostor and
        // re-signed authorities depend on. The policy demands a common name and nothing else.
        const std::string config = "[ca]\ndefault_ca = ca_default\n[ca_default]\ndatabase = index.txt\n"
                                   "new_certs_dir = .\nserial = serial\ndefault_md = sha256\npolicy = any\n"
                                   "unique_subject = no\nemail_in_dn = no\n[any]\ncommonName = supplied\n"
                                   "organizationName = optional\n";
        writeFile(dir_.file("ca.cnf"), Bytes(config.begin(), config.end()));
        writeFile(dir_.file("index.txt"), Bytes());
        // openssl reads this as hexadecimal, so the first certificate gets serial 0x1000, and the
        // command advances the file itself.
        const std::string serial = "1000\n";
        writeFile(dir_.file("serial"), Bytes(serial.begin(), serial.end()));
    }

    KeyKind kind() const { return kind_; }

    // The key `name`, made once.
    bool key(const std::string &name, KeyKind kind) {
        const std::string tag = name + "/" + kindName(kind);
        // Only successes are recorded, so a key that could not be made is tried again on the next
        // request.
        if (keys_.count(tag) != 0)
            return true;
        if (!makeKey(dir_, kind, name)) // DSA keys over the process's shared parameters
            return false;
        keys_[tag] = true;
        return true;
    }

    // A certificate `file` for key `keyName` with common name cn, signed
    // by the certificate and key of `signer` (the key itself when empty).
    Bytes issue(const std::string &file, const std::string &keyName, const std::string &cn,
                const std::string &signerFile, const std::string &signerKey, const std::string &extensions,
                Window window, const char *digest = nullptr) {
        writeFile(dir_.file(file + ".ext"), Bytes(extensions.begin(), extensions.end()));
        // The empty config keeps the machine's own openssl.cnf from influencing the request; the
        // name comes from -subj alone.
        if (!openssl(dir_, "req -new -config /dev/null -key " + keyName + ".key -subj '/CN=" + cn + "' -out " +
                               file + ".csr"))
            return {};
        const std::string start = utcText(now_ + window.startDays * kDay);
        const std::string end = utcText(now_ + window.endDays * kDay);
        // With an empty signerFile the certificate signs itself and signerKey is ignored.
        const std::string signer = signerFile.empty() ? "-selfsign -keyfile " + keyName + ".key"
                                                      : "-cert " + signerFile + ".pem -keyfile " + signerKey + ".key";
        // Without an explicit digest the one for the Issuer's kind is used, not one for the
        // signing key's kind, so a signer of another kind must name its own. -batch suppresses the
        // prompts, and a failed command yields empty Bytes for the caller to test.
        if (!openssl(dir_, "ca -batch -config ca.cnf " + signer + " -in " + file + ".csr -out " + file +
                               ".pem -startdate " + start + " -enddate " + end + " -extfile " + file +
                               ".ext -md " + (digest != nullptr ? digest : digestOf(kind_)) + " -notext -preserveDN"))
            return {};
        return pemToDer(readFile(dir_.file(file + ".pem")));
    }

    // As issue, made once for the same request: the certificate and its
    // file name.
    std::pair<Bytes, std::string> issueOnce(const std::string &keyName, const std::string &cn,
                                            const std::string &signerFile, const std::string &signerKey,
                                            const std::string &extensions, Window window) {
        // The signer's file name is part of the tag, so a certificate under a changed authority is
        // issued afresh even if its own request is the same. Days suffice for the window because
        // now_ is fixed.
        const std::string tag = keyName + "|" + cn + "|" + signerFile + "|" + signerKey + "|" + extensions + "|" +
                                std::to_string(window.startDays) + "|" + std::to_string(window.endDays);
        auto found = issued_.find(tag);
        if (found != issued_.end())
            return found->second;
        // Numbered by the successes so far: after three of them the next file is c3. A failure
        // leaves the count alone, so its name is used again.
        const std::string file = "c" + std::to_string(issued_.size());
        auto made = std::make_pair(issue(file, keyName, cn, signerFile, signerKey, extensions, window), file);
        if (!made.first.empty())
            issued_[tag] = made;
        return made;
    }

    // Writes der as file.pem (for certificates changed after issue).
    void writePem(const std::string &file, const Bytes &der) {
        // The DER is wrapped without being parsed, so a flipped bit reaches openssl exactly as it
        // reaches the library.
        const std::string text = pem(der);
        writeFile(dir_.file(file + ".pem"), Bytes(text.begin(), text.end()));
    }

    // `openssl verify` of leaf with the trusted and untrusted files at now:
    // true when it answers OK.
    bool opensslVerifies(const std::vector<std::string> &trusted, const std::vector<std::string> &untrusted,
                         const std::string &leaf) {
        // -CAfile and -untrusted are each given one file here, so the certificates of each group
        // are joined into a single PEM bundle.
        std::string anchors, pool;
        for (const std::string &name : trusted) {
            const Bytes text = readFile(dir_.file(name + ".pem"));
            anchors.append(text.begin(), text.end());
        }
        for (const std::string &name : untrusted) {
            const Bytes text = readFile(dir_.file(name + ".pem"));
            pool.append(text.begin(), text.end());
        }
        writeFile(dir_.file("anchors.pem"), Bytes(anchors.begin(), anchors.end()));
        writeFile(dir_.file("pool.pem"), Bytes(pool.begin(), pool.end()));
        // Level 0 admits the short keys and SHA-1 signatures that some key kinds use, and -attime
        // makes openssl judge at the Issuer's time instead of the clock's.
        std::string command = "verify -attime " + std::to_string(static_cast<long long>(now_)) +
                              " -purpose smimesign -auth_level 0 -CAfile anchors.pem ";
        if (!untrusted.empty())
            command += "-untrusted pool.pem ";
        return openssl(dir_, command + leaf + ".pem");
    }

private:
    // Borrowed, so the directory must outlive the Issuer.
    const TempDir &dir_;
    KeyKind kind_;
    std::time_t now_;
    std::map<std::string, bool> keys_;
    std::map<std::string, std::pair<Bytes, std::string>> issued_;
};

// A verification context with the library's checks.
class VerifyCtx {
public:
    // A constructor cannot return the library's status, so it is kept for the test to check
    // through status().
    explicit VerifyCtx(ZkLibCtx *ctx) { status_ = ZkCreateCertVerifyCtx(ctx, ZkCertVerifyImplBasic, nullptr, &vctx_); }
    ~VerifyCtx() { ZkDestroyCertVerifyCtx(&vctx_); }
    // A copy would destroy the same context a second time.
    VerifyCtx(const VerifyCtx &) = delete;
    VerifyCtx &operator=(const VerifyCtx &) = delete;
    // Lets the object be passed straight to the library's calls; ownership stays here.
    operator ZkCertVerifyCtx *() const { return vctx_; }
    int status() const { return status_; }

private:
    ZkCertVerifyCtx *vctx_ = nullptr;
    int status_ = 0;
};

// A verify-failure list with the library's reason names.
class FailureList {
public:
    explicit FailureList(ZkLibCtx *ctx) { ZkCreateVerifyFailureList(ctx, ZkVerifyFailureListImplBasic, nullptr, &list_); }
    ~FailureList() { ZkDestroyVerifyFailureList(&list_); }
    FailureList(const FailureList &) = delete;
    FailureList &operator=(const FailureList &) = delete;
    operator ZkVerifyFailureList *() const { return list_; }

    ZkU32 count() const {
        // Stays 0 if the call does not set it.
        ZkU32 n = 0;
        ZkGetVerifyFailureCount(list_, &n);
        return n;
    }
    // Whether an entry with reason names a certificate with this DER.
    bool has(ZkU32 reason, const Bytes &der) const {
        for (ZkU32 i = 0; i < count(); ++i) {
            ZkVerifyFailureEntry *entry = nullptr;
            if (ZkGetVerifyFailureEntry(list_, i, &entry) != 0 || entry->reason != reason || entry->cert == nullptr)
                continue;
            const ZkItem &item = entry->cert->der;
            // Compares encodings rather than object addresses, so it does not matter which object
            // holds the certificate. The length test comes first and bounds the read.
            if (item.len == der.size() && std::equal(der.begin(), der.end(), item.data))
                return true;
        }
        return false;
    }
    // Text for assertion messages: for each entry its reason number, followed by the subject's
    // common name in parentheses when the entry names a certificate that has one.
    std::string describe() const {
        std::string out;
        for (ZkU32 i = 0; i < count(); ++i) {
            ZkVerifyFailureEntry *entry = nullptr;
            if (ZkGetVerifyFailureEntry(list_, i, &entry) == 0) {
                out += std::to_string(entry->reason);
                if (entry->cert != nullptr) {
                    ZkItem *cn = nullptr;
                    if (ZkGetCertParam(entry->cert, ZkCertParamSubjectCommonName, reinterpret_cast<void **>(&cn)) == 0)
                        out += "(" + std::string(reinterpret_cast<const char *>(cn->data), cn->len) + ")";
                }
                out += " ";
            }
        }
        return out;
    }

private:
    ZkVerifyFailureList *list_ = nullptr;
};

} // namespace qbr::test::certvfy
