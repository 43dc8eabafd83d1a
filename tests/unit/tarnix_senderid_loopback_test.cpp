// A version-1 secure file signed by a sender named by its identity
// (ZkTarnixParamSenderId), against the loopback key server (tests/keyserver,
// started by the ctest fixture), whose test CA certifies each new key
// pair: DSA-1024 and ECDSA P-192, P-224 and P-256 writers.  The envelope
// carries a content key given to it, so that `openssl cms
// -EncryptedData_decrypt` opens its EncryptedContentInfo (RFC 5652
// section 8 form); the SignedData inside passes `openssl cms -verify` under
// the loopback CA, its content the descriptor and the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "https_keyserver.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "quiblumo/zk_tarnix.h"
#include "quiblumo/zk_transport_curl.h"
#include "signed_support.h"
#include "symkey_support.h"

namespace tarnix_senderid_loopback_test {
namespace {

using qbr::test::KeyServer;
using Bytes = std::vector<unsigned char>;

// Encodes one DER element with a single-byte tag. Content below 128 bytes takes one length octet;
// longer content takes the long form with as few octets as possible, so 2500 bytes give 82 09 C4
// after the tag.
Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        // Taking the low octet first and inserting at the front leaves the length most significant
        // octet first.
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The elements inside the content of the element at der[at], whole.
std::vector<Bytes> children(const Bytes &der) {
    // An empty result stands both for malformed input and for an element without children, so
    // callers compare the number of parts they expect. Bytes after the outer element are ignored.
    std::vector<Bytes> out;
    // Returns the size of tag plus length octets and sets length to the content size, or returns 0
    // if the element does not fit in the buffer. For 30 82 09 C4 it returns 4 and sets length to
    // 2500.
    auto headerOf = [](const Bytes &b, std::size_t at, std::size_t &length) -> std::size_t {
        if (b.size() - at < 2)
            return 0;
        length = b[at + 1];
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t k = length & 0x7F;
            // k == 0 is the indefinite form, which DER does not allow. More than four length
            // octets are refused too, and the octets themselves must be present before they are
            // read.
            if (k == 0 || k > 4 || b.size() - at < 2 + k)
                return 0;
            length = 0;
            for (std::size_t i = 0; i < k; ++i)
                length = length << 8 | b[at + 2 + i];
            header += k;
        }
        return b.size() - at - header < length ? 0 : header;
    };
    std::size_t length = 0;
    const std::size_t outer = headerOf(der, 0, length);
    if (outer == 0)
        return out;
    for (std::size_t at = outer; at < outer + length;) {
        std::size_t inner = 0;
        const std::size_t header = headerOf(der, at, inner);
        if (header == 0)
            return {};
        // The copy includes the header, so a child can be passed to children() again or put
        // unchanged into another structure.
        out.emplace_back(der.begin() + long(at), der.begin() + long(at + header + inner));
        at += header + inner;
    }
    return out;
}

// The EnvelopedData's EncryptedContentInfo as an EncryptedData ContentInfo.
Bytes asEncryptedData(const Bytes &envelope) {
    // Each level is unwrapped with a check on its number of parts, and any mismatch gives an empty
    // result rather than an index out of range.
    const std::vector<Bytes> info = children(envelope); // OID, [0]
    if (info.size() != 2)
        return {};
    const std::vector<Bytes> explicitContent = children(info[1]); // SEQUENCE
    if (explicitContent.size() != 1)
        return {};
    const std::vector<Bytes> parts = children(explicitContent[0]); // version, SET, eci
    if (parts.size() != 3)
        return {};
    // EncryptedData starts with its version, INTEGER 0, followed by the EncryptedContentInfo. The
    // latter is copied whole, header included, so the ciphertext, IV and algorithm stay exactly as
    // the writer produced them.
    Bytes content{0x02, 0x01, 0x00};
    content.insert(content.end(), parts[2].begin(), parts[2].end());
    const Bytes oid6{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
    Bytes body = tlv(0x06, oid6);
    const Bytes wrapped = tlv(0xA0, tlv(0x30, content));
    body.insert(body.end(), wrapped.begin(), wrapped.end());
    return tlv(0x30, body);
}

// A recipient info the writer carries as given (no one unwraps it here).
Bytes placeholderRecipient() {
    // Fields follow the order of a CMS KeyTransRecipientInfo: version 0, issuer and serial number,
    // key encryption algorithm, encrypted key. They take 3, 9, 9 and 18 bytes, so the result is 30
    // 27 and 39 bytes of content. The issuer is an empty name, and the 16 key bytes are filler.
    Bytes issuer = tlv(0x30, tlv(0x30, {}));
    const Bytes serial = tlv(0x02, {0x01});
    issuer.insert(issuer.end(), serial.begin(), serial.end());
    Bytes body = tlv(0x02, {0x00});
    const Bytes ias = tlv(0x30, Bytes(issuer.begin(), issuer.end()));
    const Bytes alg = tlv(0x30, {0x06, 0x03, 0x2A, 0x03, 0x04, 0x05, 0x00});
    const Bytes wrapped = tlv(0x04, Bytes(16, 0xEE));
    for (const Bytes *p : {&ias, &alg, &wrapped})
        body.insert(body.end(), p->begin(), p->end());
    return tlv(0x30, body);
}

// Holds what each writer in the test shares. The members are built in declaration order and
// destroyed in reverse, so sc must stay ahead of storage, policy and random, which use its library
// context.
class TarnixSenderId : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
        // Kept in a named string because info stores only the pointer from c_str(), which must be
        // valid during the create call.
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        ASSERT_EQ(random.status(), 0);
    }
    // TearDown runs before the members are destroyed, so the transport goes while the library
    // context of sc is still alive. It also runs when an assertion in SetUp has failed, in which
    // case transport may still be null.
    void TearDown() override { ZkDestroyTransportCtx(&transport); }

    KeyServer &server = KeyServer::get();
    qbr::test::symkey::SymContext sc;
    qbr::test::symkey::Storage storage{sc.ctx()};
    qbr::test::symkey::Policy policy{sc.ctx(), 600, 7200};
    qbr::test::signedtest::Random random{sc.ctx(), false};
    qbr::test::cert::TempDir dir;
    ZkTransportCtx *transport = nullptr;
};

TEST_F(TarnixSenderId, SignedByTheKeyServersCertificate) {
    const Bytes data(2500, 0x61);
    const Bytes contentKey(16, 0x42);
    const std::string descriptor = "content-type: application/octet-stream; file-name=;\r\n\r\n";
    // Kind 0 stands for the DSA round, which passes no signer and so tests the writer's default.
    // The other values are ECDSA sizes, handed over through a signer object made for that size.
    for (ZkU32 kind : {0u, ZkU32(ZK_ECDSA_P192), ZkU32(ZK_ECDSA_P224), ZkU32(ZK_ECDSA_P256)}) {
        SCOPED_TRACE(kind);
        qbr::test::symkey::Identity id;
        // A new name for each round keeps the rounds from sharing a signing key through the common
        // storage.
        const std::string name = KeyServer::unique("tarnix-sender-") + "@d1.localhost";
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ASSERT_EQ(qbr::test::symkey::makeIdentity(sc.ctx(), id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host),
                  0);
        ZkU32 size = kind;
        qbr::test::p7::Pkcs7 signer(sc.ctx(), kind == 0 ? ZkPkcs7ImplWriteSignedDSA : ZkPkcs7ImplWriteSignedECDSA,
                                    kind == 0 ? nullptr : &size);
        ASSERT_EQ(signer.status(), 0);
        ZkTarnixObject *made = nullptr;
        ASSERT_EQ(ZkCreateTarnixObject(sc.ctx(), ZkTarnixImplWrite, kind == 0 ? nullptr : signer.get(), &made), 0);
        // Takes ownership right after creation, so a failed assertion below still releases the
        // object. It is declared after signer and is therefore destroyed before it.
        std::unique_ptr<ZkTarnixObject, void (*)(ZkTarnixObject *)> file(
            made, [](ZkTarnixObject *o) { ZkDestroyTarnixObject(&o); });
        ASSERT_EQ(ZkSetTarnixParam(made, ZkTarnixParamSenderId, id.id), 0);
        ASSERT_EQ(ZkSetTarnixParam(made, ZkTarnixParamAES128CBC, static_cast<ZkRandomObject *>(random)), 0);
        ZkItem keyItem{const_cast<unsigned char *>(contentKey.data()), ZkU32(contentKey.size())};
        // The key is set directly on the inner enveloped writer, because the test has to know it
        // to decrypt with openssl. Its 16 bytes match the AES-128 chosen above.
        ASSERT_EQ(ZkSetPkcs7Param(made->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &keyItem), 0);
        const Bytes recipient = placeholderRecipient();
        ASSERT_EQ(qbr::p7::envAddRecipientRecord(made->envelopedData, recipient.data(), ZkU32(recipient.size())), 0);
        ASSERT_EQ(ZkTarnixWriteInit(made, policy.p, storage.s, transport, random), 0);
        ZkU32 needed = 0;
        // With no output buffer the call must report the size needed and leave the object usable,
        // since the next call passes the same data again and must fill exactly that many bytes.
        ASSERT_EQ(ZkTarnixWriteFinal(made, random, data.data(), ZkU32(data.size()), nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes out(needed);
        ZkU32 written = 0;
        ASSERT_EQ(ZkTarnixWriteFinal(made, random, data.data(), ZkU32(data.size()), out.data(), needed, &written), 0);
        ASSERT_EQ(written, needed);

        const std::string prefix = "version: 1\r\n\r\n";
        // The header is 14 bytes long. This check must stop the test on shorter output, because
        // the ranges built below start or end at that offset.
        ASSERT_GT(out.size(), prefix.size());
        EXPECT_EQ(std::string(out.begin(), out.begin() + long(prefix.size())), prefix);
        const Bytes envelope(out.begin() + long(prefix.size()), out.end());
        std::string hexKey;
        for (unsigned char b : contentKey) {
            // The high half of each byte comes first, so 0x42 becomes "42" and the key becomes 32
            // digits.
            static const char *kHex = "0123456789ABCDEF";
            hexKey += kHex[b >> 4];
            hexKey += kHex[b & 15];
        }
        const auto signedMessage = qbr::test::opensslFilter(
            "cms -EncryptedData_decrypt -inform DER -outform DER -secretkey " + hexKey, asEncryptedData(envelope));
        ASSERT_TRUE(signedMessage.has_value());
        // What was decrypted is the content octets of the Data inside: the
        // whole SignedData ContentInfo.
        const auto content = qbr::test::signedtest::opensslVerify(
            dir, "cms", *signedMessage, "-CAfile '" + server.signCaFile() + "' -purpose smimesign");
        ASSERT_TRUE(content.has_value());
        // The signed content is the 55-byte descriptor, with an empty file name because none was
        // set, followed directly by the 2500 data bytes: 2555 bytes in all.
        Bytes expected(descriptor.begin(), descriptor.end());
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(*content, expected);
    }
}

} // namespace
} // namespace tarnix_senderid_loopback_test
