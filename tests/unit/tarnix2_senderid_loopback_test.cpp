// A version-2 secure file signed by a sender named by its identity
// (ZkTarnixParamSenderId) against the loopback key server (tests/keyserver,
// started by the ctest fixture), whose test CA certifies the new key pair:
// a DSA writer made for the sender and a given ECDSA P-256 writer.  The
// file is read back by our version-2 reader (its recipient info wraps the
// content key with aes128-CBC under a key the reader is given with the
// recipient's identity, RFC 2315 section 10); its SignedData, opened by
// `openssl cms -EncryptedData_decrypt` with the content key, passes
// `openssl cms -verify` under the server's district CA "d1.localhost#5:S"
// (ECDSA P-256) and holds the secure header and the data.  Our own
// ZkTarnixVerify agrees: 1 with an empty failure list when that CA is an
// anchor of the verification context, 0 when nothing is trusted.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "cert_support.h"
#include "certvfy_support.h"
#include "https_keyserver.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_tarnix.h"
#include "quiblumo/zk_transport_curl.h"
#include "signed_support.h"
#include "symkey_support.h"

namespace tarnix2_senderid_loopback_test {
namespace {

using qbr::test::KeyServer;
using Bytes = std::vector<unsigned char>;

// Encodes one DER element. Lengths below 128 take a single octet; longer ones take a count octet
// with the top bit set and then the length, so 300 bytes of content give 82 01 2C.
Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        // Takes the low octet first and inserts it at the front, which leaves the length
        // big-endian without leading zero octets, as DER demands.
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Encrypts with the padding OpenSSL applies by default, so the output is longer than the input
// even when that is a whole number of blocks: the 16-byte content key becomes 32 bytes.
Bytes aes128Cbc(const Bytes &key, const Bytes &iv, const Bytes &in) {
    // Padding adds at most one block, so 16 spare bytes are enough.
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &a, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + a, &b), 1);
    EVP_CIPHER_CTX_free(c);
    // Update and Final each report their own share, and the sum is the real length of the
    // ciphertext.
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

// Encodes three bytes as four characters and fills a short last group with equals signs: the
// single byte 0x4D gives "TQ==".
std::string base64(const Bytes &in) {
    static const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // Missing bytes count as zero bits here; the two conditions below then print '=' for the
        // characters that hold nothing but them.
        const unsigned v = (in[i] << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// The elements inside the content of the element at der[at], whole.
std::vector<Bytes> children(const Bytes &der) {
    // For 30 06 02 01 05 04 01 AA the result is 02 01 05 and 04 01 AA, each with its own header so
    // that it can be passed in again. Malformed input gives an empty list, which the callers
    // notice by the count.
    std::vector<Bytes> out;
    // Returns the size of the tag and length octets and stores the length of the content, or
    // returns 0 if the element does not fit in the buffer. Tags are taken to be a single octet.
    auto headerOf = [](const Bytes &b, std::size_t at, std::size_t &length) -> std::size_t {
        if (b.size() - at < 2)
            return 0;
        length = b[at + 1];
        std::size_t header = 2;
        if (length & 0x80) {
            const std::size_t k = length & 0x7F;
            // A count of 0 would be the indefinite form, which DER does not have. More than four
            // length octets are refused too.
            if (k == 0 || k > 4 || b.size() - at < 2 + k)
                return 0;
            length = 0;
            for (std::size_t i = 0; i < k; ++i)
                length = length << 8 | b[at + 2 + i];
            header += k;
        }
        // Compares the length with the bytes that are left, instead of adding it to the position,
        // so a huge length cannot wrap around.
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
        out.emplace_back(der.begin() + long(at), der.begin() + long(at + header + inner));
        at += header + inner;
    }
    return out;
}

// The EnvelopedData's EncryptedContentInfo as an EncryptedData ContentInfo.
Bytes asEncryptedData(const Bytes &envelope) {
    // Each level is checked by its number of elements before it is indexed, so an envelope of
    // another shape gives an empty result instead of a read past the list.
    const std::vector<Bytes> info = children(envelope); // OID, [0]
    if (info.size() != 2)
        return {};
    const std::vector<Bytes> explicitContent = children(info[1]); // SEQUENCE
    if (explicitContent.size() != 1)
        return {};
    const std::vector<Bytes> parts = children(explicitContent[0]); // version, SET, eci
    if (parts.size() != 3)
        return {};
    // Version 0, followed by the encrypted content info copied unchanged. Only the recipients are
    // dropped, so the ciphertext is still the one the writer produced and opens with the content
    // key alone.
    Bytes content{0x02, 0x01, 0x00};
    content.insert(content.end(), parts[2].begin(), parts[2].end());
    // The object identifier of the PKCS #7 encrypted-data type, which replaces the enveloped-data
    // one.
    const Bytes oid6{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
    Bytes body = tlv(0x06, oid6);
    const Bytes wrapped = tlv(0xA0, tlv(0x30, content));
    body.insert(body.end(), wrapped.begin(), wrapped.end());
    return tlv(0x30, body);
}

// Fixed keys let the test play both ends: the content key is given to the writer and later to the
// openssl command, while the other key wraps it in the recipient info and is handed to the reader.
const Bytes kKek(16, 0x22), kContentKey(16, 0x47);

// A KeyTransRecipientInfo for identity (its name an X.500 name holding the
// identity in Base64) whose encrypted key is the content key under kKek.
Bytes recipientFor(const Bytes &identity) {
    // The same IV encrypts the key and goes into the algorithm parameters below, where the reader
    // has to find it to unwrap the key.
    const Bytes wrapIv(16, 0x33);
    const Bytes aesOid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
    const std::string text = base64(identity);
    const Bytes name = tlv(0x30, tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x29}),
                                                          tlv(0x13, Bytes(text.begin(), text.end()))}))));
    // Version 0, issuer and serial number (always 1 here), the wrapping algorithm with its IV, and
    // the wrapped key.
    return tlv(0x30, cat({tlv(0x02, {0x00}), tlv(0x30, cat({name, tlv(0x02, {0x01})})),
                          tlv(0x30, cat({tlv(0x06, aesOid), tlv(0x04, wrapIv)})),
                          tlv(0x04, aes128Cbc(kKek, wrapIv, kContentKey))}));
}

// Sets up a context that can reach the loopback key server over HTTPS and decode the identities
// and keys met in the file. A server that is not running fails the test instead of skipping it.
class Tarnix2SenderId : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << "the loopback key server is not running";
        ASSERT_TRUE(qbr::test::opensslAvailable()) << "no openssl command line";
        // A named string, because the structure below holds only a pointer into it, which has to
        // be valid when the transport is created.
        const std::string trust = server.trustFile();
        ZkHttpsCurlInfo info{nullptr, 5, nullptr, trust.c_str()};
        ASSERT_EQ(ZkCreateTransportCtx(sc.ctx(), ZkTransportImplHttpsCurl, &info, &transport), 0);
        ZkUserPassInfo pair{"user", "password"};
        ASSERT_EQ(ZkSetTransportParam(transport, ZkTransportParamUserPass, &pair), 0);
        ASSERT_EQ(random.status(), 0);
        // The coders and identity decoders the readers take from the context.
        const ZkDerCoderArray coderList = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{coderList.count, reinterpret_cast<ZkLibCtxListFunction *>(coderList.coders)};
        ASSERT_EQ(ZkSetLibCtxParam(sc.ctx(), ZkLibCtxParamDERCoderArray, &coders), 0);
        // The count has to match the length of the decoders member. The array is a member, not a
        // local, so it is still there when the tests run.
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ASSERT_EQ(ZkSetLibCtxParam(sc.ctx(), ZkLibCtxParamSchemaDecodeArray, &schemas), 0);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the transport goes while the context it was
        // created in still exists.
        ZkDestroyTransportCtx(&transport);
    }

    KeyServer &server = KeyServer::get();
    // Has to stay ahead of the members below: they are initialised in the order of declaration,
    // and several take their context from this one.
    qbr::test::symkey::SymContext sc;
    qbr::test::symkey::Storage storage{sc.ctx()};
    qbr::test::symkey::Policy policy{sc.ctx(), 600, 7200};
    qbr::test::signedtest::Random random{sc.ctx(), false};
    qbr::test::cert::TempDir dir;
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    ZkTransportCtx *transport = nullptr;
};

TEST_F(Tarnix2SenderId, SignedReadBackAndVerifiedByOpenssl) {
    const Bytes data(2500, 0x61);
    const Bytes identityDer =
        qbr::test::readFile(std::string(QBR_TEST_DATA_DIR) + "/identity/goldens/email_v2.der");
    ASSERT_FALSE(identityDer.empty());
    const Bytes recipient = recipientFor(identityDer);
    // 0 stands for no writer given, in which case the object makes its own; the other value also
    // serves as the size information for the ECDSA writer created below.
    for (ZkU32 kind : {0u, ZkU32(ZK_ECDSA_P256)}) {
        SCOPED_TRACE(kind);
        qbr::test::symkey::Identity id;
        // A new name on every pass makes the server deal with a sender it has not certified
        // before.
        const std::string name = KeyServer::unique("tarnix2-sender-") + "@d1.localhost";
        const std::string host = "keys.d1.localhost:" + std::to_string(server.port("good"));
        ASSERT_EQ(qbr::test::symkey::makeIdentity(sc.ctx(), id, name, ZK_ID_ALG_AES_CBC, 128, "d1.localhost#5", host),
                  0);
        // Version 2 makes its own (DSA) writer for a sender without one.
        ZkU32 size = kind;
        // Declared before the holder of the file object, so it is destroyed after it: the file
        // object was created with a pointer to this writer.
        std::unique_ptr<qbr::test::p7::Pkcs7> given;
        if (kind != 0)
            given = std::make_unique<qbr::test::p7::Pkcs7>(sc.ctx(), ZkPkcs7ImplWriteSignedECDSA, &size);
        ZkTarnixObject *made = nullptr;
        ASSERT_EQ(ZkCreateTarnixObject(sc.ctx(), ZkTarnix2ImplWrite, given ? given->get() : nullptr, &made), 0);
        // The destroy call takes the address of a pointer, so the deleter passes that of its own
        // copy. The holder frees the object even when an ASSERT leaves the test early.
        std::unique_ptr<ZkTarnixObject, void (*)(ZkTarnixObject *)> file(
            made, [](ZkTarnixObject *o) { ZkDestroyTarnixObject(&o); });
        ASSERT_EQ(ZkSetTarnixParam(made, ZkTarnixParamSenderId, id.id), 0);
        ASSERT_EQ(ZkSetTarnixParam(made, ZkTarnixParamAES128CBC, static_cast<ZkRandomObject *>(random)), 0);
        ASSERT_EQ(ZkSetTarnixParam(made, ZkTarnixParamFileName, const_cast<char *>("signed.bin")), 0);
        ZkItem keyItem{const_cast<unsigned char *>(kContentKey.data()), ZkU32(kContentKey.size())};
        // Fixes the content key in place of a random one. The recipient info was built around this
        // key beforehand, and the openssl command needs it later, so it has to be set before Init.
        ASSERT_EQ(ZkSetPkcs7Param(made->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &keyItem), 0);
        ASSERT_EQ(qbr::p7::envAddRecipientRecord(made->envelopedData, recipient.data(), ZkU32(recipient.size())), 0);
        ASSERT_EQ(ZkTarnixWriteInit(made, policy.p, storage.s, transport, random), 0);
        ZkU32 needed = 0;
        // The call without output only reports the size. It takes nothing, so the same input is
        // passed again below, and the size reported must be the exact one.
        ASSERT_EQ(ZkTarnixWriteFinal(made, random, data.data(), ZkU32(data.size()), nullptr, 0, &needed),
                  ZK_ERROR_BUFFER_TOO_SMALL);
        Bytes out(needed);
        ZkU32 written = 0;
        ASSERT_EQ(ZkTarnixWriteFinal(made, random, data.data(), ZkU32(data.size()), out.data(), needed, &written), 0);
        ASSERT_EQ(written, needed);
        // The opening tag is 18 characters long, so the file has to start with it and nothing
        // before.
        ASSERT_EQ(std::string(out.begin(), out.begin() + 18), "<TarnixAttributes>");

        // Read back by the version-2 reader.
        ZkTarnixObject *reader = nullptr;
        ASSERT_EQ(ZkCreateTarnixObject(sc.ctx(), ZkTarnix2ImplRead, nullptr, &reader), 0);
        std::unique_ptr<ZkTarnixObject, void (*)(ZkTarnixObject *)> readerHolder(
            reader, [](ZkTarnixObject *o) { ZkDestroyTarnixObject(&o); });
        ZkIdentityObject *identity = nullptr;
        ASSERT_EQ(ZkCreateIdentityObject(sc.ctx(), ZkIdentityImplBasic, nullptr, &identity), 0);
        std::unique_ptr<ZkIdentityObject, void (*)(ZkIdentityObject *)> identityHolder(
            identity, [](ZkIdentityObject *o) { ZkDestroyIdentityObject(&o); });
        // These are the same bytes that recipientFor put into the recipient info, so the reader
        // can match the identity to that entry.
        ASSERT_EQ(ZkDecodeIdentity(identityDer.data(), ZkU32(identityDer.size()), nullptr, 0, nullptr, identity), 0);
        ZkKeyObject *kek = nullptr;
        ASSERT_EQ(ZkCreateKeyObject(sc.ctx(), ZkKeyImplDefault, nullptr, &kek), 0);
        std::unique_ptr<ZkKeyObject, void (*)(ZkKeyObject *)> kekHolder(
            kek, [](ZkKeyObject *o) { ZkDestroyKeyObject(&o); });
        ZkItem kekItem{const_cast<unsigned char *>(kKek.data()), 16};
        ASSERT_EQ(ZkSetKeyParam(kek, ZkKeyParamAES, &kekItem), 0);
        ZkPkcs7RecipientKeyInfo recipientKey{identity, kek};
        // Pairs the identity with the key that unwraps its entry, so that the reader can open the
        // envelope with what it was given. It is set before the reading starts.
        ASSERT_EQ(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &recipientKey), 0);
        ASSERT_EQ(ZkTarnixReadInit(reader), 0);
        // The payload is shorter than the file around it, so a buffer of the size of the file is
        // large enough.
        Bytes back(out.size());
        ZkU32 consumed = 0, produced = 0;
        // The whole file goes into Final with no Update before it, which covers reading in one
        // call.
        ASSERT_EQ(ZkTarnixReadFinal(reader, out.data(), ZkU32(out.size()), &consumed, back.data(), ZkU32(back.size()),
                                    &produced),
                  0);
        back.resize(produced);
        EXPECT_EQ(back, data);
        char *fileName = nullptr;
        ASSERT_EQ(ZkGetTarnixParam(reader, ZkTarnixParamFileName, reinterpret_cast<void **>(&fileName)), 0);
        EXPECT_STREQ(fileName, "signed.bin");

        // Our verifier: the district CA an anchor, else nothing trusted.
        qbr::test::cert::Cert signCa(sc.ctx(), ZkCertImplMpCtx);
        ZkDerCoder coders[2] = {ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
        ASSERT_EQ(signCa.set(qbr::test::certvfy::pemToDer(qbr::test::readFile(server.signCaFile())), coders, 2), 0);
        qbr::test::certvfy::VerifyCtx trustsDistrict(sc.ctx()), trustsNothing(sc.ctx());
        // The list holds a pointer to this variable, so both stay in scope until the checks below
        // are done.
        ZkCertObject *anchor = signCa;
        ZkCertList anchors{1, &anchor};
        ASSERT_EQ(ZkSetCertVerifyParam(trustsDistrict, ZkCertVerifyParamTrustedCerts, &anchors), 0);
        qbr::test::certvfy::FailureList failures(sc.ctx());
        const struct {
            const char *name;
            ZkCertVerifyCtx *vctx;
            ZkU32 result;
        } trustCases[] = {{"the district CA an anchor", trustsDistrict, 1}, {"nothing trusted", trustsNothing, 0}};
        for (const auto &c : trustCases) {
            SCOPED_TRACE(c.name);
            ZkU32 result = 9;
            // The status is 0 in both cases: a signer that is not trusted is no error of the call
            // but a result of 0, with the reasons in the failure list.
            ASSERT_EQ(ZkTarnixVerify(reader, nullptr, nullptr, nullptr, c.vctx, nullptr, failures, &result), 0);
            EXPECT_EQ(result, c.result);
            ZkU32 count = 99;
            ASSERT_EQ(ZkGetVerifyFailureCount(failures, &count), 0);
            // Ties the two answers together: no entries exactly when the result is 1, and at least
            // one when it is 0.
            EXPECT_EQ(count == 0, c.result == 1) << count << " failure entries";
        }

        // The SignedData inside (opened by the openssl command line with the
        // content key) passes `openssl cms -verify` under the loopback CA; its
        // content is the secure header, its blank line and the data.
        const std::string text(out.begin(), out.end());
        // The first blank line ends the insecure header. The string was built from the full range
        // of bytes, so zero bytes in the envelope do not cut it short.
        const std::size_t headerEnd = text.find("\n\n");
        ASSERT_NE(headerEnd, std::string::npos);
        const Bytes envelope(out.begin() + long(headerEnd + 2), out.end());
        std::string hexKey;
        for (unsigned char byte : kContentKey) {
            static const char *kHex = "0123456789ABCDEF";
            // Two digits per byte, high half first: 0x47 becomes "47", and the 16-byte key 32
            // digits.
            hexKey += kHex[byte >> 4];
            hexKey += kHex[byte & 15];
        }
        const auto decrypted = qbr::test::opensslFilter(
            "cms -EncryptedData_decrypt -inform DER -outform DER -secretkey " + hexKey,
            asEncryptedData(envelope));
        ASSERT_TRUE(decrypted.has_value());
        // The content octets of the SignedData (RFC 2315 section 10.3), put
        // back into a ContentInfo.
        const Bytes signedMessage =
            tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                           tlv(0xA0, tlv(0x30, *decrypted))}));
        // Trust comes only from the CA file of the server, and the purpose is named so that the
        // certificate is judged as one for signing mail.
        const auto content = qbr::test::signedtest::opensslVerify(
            dir, "cms", signedMessage, "-CAfile '" + server.signCaFile() + "' -purpose smimesign");
        ASSERT_TRUE(content.has_value());
        const std::string inner(content->begin(), content->end());
        // The header found here comes from inside the signature, so the file name checked next is
        // the signed copy and not the one in the clear.
        EXPECT_EQ(inner.rfind("<TarnixAttributes>", 0), 0u);
        EXPECT_NE(inner.find("<FileName>signed.bin</FileName>"), std::string::npos);
        // Stops before the subtraction below could step in front of the start of the content.
        ASSERT_GE(content->size(), data.size());
        // The data has to be the very end of the signed content, with nothing added after it.
        EXPECT_EQ(Bytes(content->end() - long(data.size()), content->end()), data);

    }
}

} // namespace
} // namespace tarnix2_senderid_loopback_test
