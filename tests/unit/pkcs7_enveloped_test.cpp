// Tests of the EnvelopedData writer and reader: round trips over the table
// of tests/data/pkcs7/enveloped_roundtrip.txt (content ciphers, key
// encryption schemes, one to four recipients), chunked writes equal to one
// shot, readers fed in every piece size, interop with the `openssl cms`
// command line both ways, and the edge cases and failures as tables; with
// the EncryptedData reader beside it, SignedData, DigestedData,
// EnvelopedData and EncryptedData inner contents around the plaintext held
// back for the last block (a table); and inner contents that wait for a key
// of their own (538) inside an EnvelopedData, EncryptedData, SignedData or
// DigestedData, read through the outer reader by the output-buffer protocol
// (a table).
//
// Recipient infos are built by the test (pkcs7_enveloped_support.h) apart
// from the library and wrap the content key under private keys derived from
// the models' master secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "localtest_support.h"
#include "pkcs7_enveloped_support.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_recipinfo.h"
#include "signed_support.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"

namespace pkcs7_enveloped_test {
namespace {

using namespace envtest;
using qbr::test::p7::readPieces;
using qbr::test::p7::ReadResult;
using qbr::test::p7::writeAll;

using CipherParam = int (*)(ZkPkcs7Object *, void *, ZkU32);

struct CipherCase {
    const char *name;
    CipherParam param;
    ZkU32 keyBytes;
    ZkU32 block;
    const char *opensslName;
};

const CipherCase kCiphers[] = {
    {"aes128", ZkPkcs7ParamEnvAES128CBC, 16, 16, "aes-128-cbc"},
    {"aes256", ZkPkcs7ParamEnvAES256CBC, 32, 16, "aes-256-cbc"},
    {"des3", ZkPkcs7ParamEnv3DESCBC, 24, 8, "des-ede3-cbc"},
};

const CipherCase &cipherNamed(const std::string &name) {
    for (const CipherCase &c : kCiphers)
        if (name == c.name)
            return c;
    throw std::runtime_error("cipher " + name);
}

Scheme schemeNamed(const std::string &name) {
    static const std::map<std::string, Scheme> kNames{{"bf", Scheme::Bf},           {"bfsha256", Scheme::BfSha256},
                                                      {"bb", Scheme::Bb},           {"bbx2048", Scheme::Bbx2048},
                                                      {"bbx3072", Scheme::Bbx3072}, {"bbx7680", Scheme::Bbx7680},
                                                      {"bbx15360", Scheme::Bbx15360}};
    return kNames.at(name);
}

Bytes pattern(std::size_t n, unsigned seed = 1) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 1);
    return out;
}

// What a writer is made of.
struct Envelope {
    const CipherCase *cipher = &kCiphers[0];
    Bytes key;
    Bytes iv;                       // drawn from a scripted random object
    std::vector<Bytes> recipients;  // recipient-info DER
};

// A writer with the envelope's cipher, key and recipients, started; the
// status of the first step that fails.
int startWriter(const EnvCtx &env, ZkPkcs7Object *writer, const Envelope &e, ZkRandomObject *random) {
    if (int status = ZkSetPkcs7Param(writer, e.cipher->param, random); status != 0)
        return status;
    if (!e.key.empty()) {
        ZkItem key{const_cast<unsigned char *>(e.key.data()), static_cast<ZkU32>(e.key.size())};
        if (int status = ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &key); status != 0)
            return status;
    }
    for (const Bytes &r : e.recipients)
        if (int status = qbr::p7::envAddRecipientRecord(writer, r.data(), static_cast<ZkU32>(r.size())); status != 0)
            return status;
    (void)env;
    return ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random);
}

Bytes writeEnvelope(const EnvCtx &env, const Envelope &e, const Bytes &payload, const std::vector<std::size_t> &sizes,
                    int *status = nullptr) {
    ibederive::Scripted random(env.ctx(), e.iv);
    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    Bytes out;
    int result = writer.status();
    if (result == 0)
        result = startWriter(env, writer, e, random.get());
    if (result == 0)
        result = writeAll(writer, payload, sizes, out, !sizes.empty());
    if (status != nullptr)
        *status = result;
    else
        EXPECT_EQ(result, 0) << env.trail();
    return out;
}

// Opens a message for one recipient (identity encoding and key given
// before the input), fed in pieces ending at cuts.
ReadResult openEnvelope(const EnvCtx &env, const Bytes &message, const Bytes &identity, ZkKeyObject *key,
                        const std::vector<std::size_t> &cuts) {
    Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
    EXPECT_EQ(reader.status(), 0);
    EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
    Identity id = decodedIdentity(env, identity);
    ZkPkcs7RecipientKeyInfo info{id.get(), key};
    EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
    return readPieces(reader, message, cuts);
}

std::vector<std::size_t> every(std::size_t step, std::size_t total) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < total; at += step)
        cuts.push_back(at);
    return cuts;
}

// The EncryptedContentInfo of a message, as an EncryptedData ContentInfo.
Bytes asEncryptedData(const EnvCtx &env, const Bytes &message) {
    ZkIdentityList *list = nullptr;
    EXPECT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
    ZkU32 kind = 0, algLength = 0, encLength = 0;
    const unsigned char *alg = nullptr, *enc = nullptr;
    EXPECT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()), nullptr,
                                              0, &kind, list, &alg, &algLength, &enc, &encLength),
              0)
        << env.trail();
    ZkDestroyIdentityList(&list);
    if (alg == nullptr)
        return {};
    const Bytes type{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, static_cast<unsigned char>(kind)};
    const Bytes eci = tlv(0x30, cat({tlv(0x06, type), Bytes(alg, alg + algLength), tlv(0x80, Bytes(enc, enc + encLength))}));
    const Bytes encryptedData = tlv(0x30, cat({tlv(0x02, {0x00}), eci}));
    const Bytes oid6{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
    return tlv(0x30, cat({tlv(0x06, oid6), tlv(0xA0, encryptedData)}));
}

class Pkcs7EnvelopedTest : public ::testing::Test {
protected:
    EnvCtx env;
    Districts districts{env};
};

TEST_F(Pkcs7EnvelopedTest, RoundTripTable) {
    const bool haveOpenssl = qbr::test::opensslAvailable();
    for (const auto &line : qbr::test::readDataFile("pkcs7/enveloped_roundtrip.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << line.lineNumber;
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        const CipherCase &cipher = cipherNamed(f[0]);
        const Scheme scheme = schemeNamed(f[1]);
        const int count = std::stoi(f[2]);
        const Bytes payload = pattern(std::stoul(f[3]), line.lineNumber);

        Envelope e;
        e.cipher = &cipher;
        e.key = pattern(cipher.keyBytes, 99);
        e.iv = pattern(cipher.block, 7);
        std::vector<Bytes> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(identityDer(identityNames()[i]));
            e.recipients.push_back(districts.recipient(scheme, ids.back(), e.key));
        }
        const Bytes whole = writeEnvelope(env, e, payload, {});
        ASSERT_FALSE(whole.empty());
        for (std::size_t chunk : {1u, 7u, 64u, 4096u})
            EXPECT_EQ(writeEnvelope(env, e, payload, {chunk}), whole) << "chunks of " << chunk;

        // Encrypted length: whole blocks with at least one octet of padding.
        ZkIdentityList *list = nullptr;
        ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
        ZkU32 kind = 0, algLength = 0, encLength = 0, listed = 0, last = 0;
        const unsigned char *alg = nullptr, *enc = nullptr;
        ASSERT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), whole.data(), static_cast<ZkU32>(whole.size()), nullptr,
                                                  0, &kind, list, &alg, &algLength, &enc, &encLength),
                  0);
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(encLength, (payload.size() / cipher.block + 1) * cipher.block);
        EXPECT_EQ(enc + encLength, whole.data() + whole.size());
        EXPECT_EQ(ZkGetIdentityListCount(list, &listed, &last), 0);
        EXPECT_EQ(listed, static_cast<ZkU32>(count));
        ZkDestroyIdentityList(&list);

        ibeobj::Key key = districts.privateKey(scheme, ids.back());
        for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(4096)}) {
            if (step == 1 && whole.size() > 3000)
                continue; // the byte-by-byte reads of the small cases suffice
            const ReadResult r = openEnvelope(env, whole, ids.back(), key.get(), step == 0 ? std::vector<std::size_t>{}
                                                                                          : every(step, whole.size()));
            EXPECT_EQ(r.status, 0) << "step " << step << " " << env.trail();
            EXPECT_EQ(r.output, payload) << "step " << step;
        }

        if (!haveOpenssl)
            continue;
        const auto cms = qbr::test::opensslFilter("cms -cmsout -inform DER -outform DER", whole);
        ASSERT_TRUE(cms.has_value());
        EXPECT_EQ(*cms, whole);
        const auto printed = qbr::test::opensslFilter("cms -cmsout -inform DER -print", whole);
        ASSERT_TRUE(printed.has_value());
        const std::string text(printed->begin(), printed->end());
        EXPECT_NE(text.find("name=" + base64(ids.back())), std::string::npos) << text;
        EXPECT_NE(text.find("serialNumber: 1"), std::string::npos);
        const Bytes oid = keyEncAlgId(scheme);
        // 1.3.6.1.4.1.3131.1.1.2.n
        const std::string arc = "1.3.6.1.4.1.3131.1.1.2." + std::to_string(oid[14]);
        EXPECT_NE(text.find(arc), std::string::npos) << text;
        const auto clear = qbr::test::opensslFilter(
            "cms -EncryptedData_decrypt -inform DER -secretkey " + qbr::test::toHex(e.key), asEncryptedData(env, whole));
        ASSERT_TRUE(clear.has_value());
        EXPECT_EQ(*clear, payload);
    }
}

// ---------------------------------------------------------------------------
// Messages put together from parts.

struct Parts {
    unsigned char version = 0;
    std::vector<Bytes> infos;  // each a whole element of the SET
    unsigned char kind = 1;
    Bytes alg;
    Bytes enc;
};

Bytes assemble(const Parts &p) {
    Bytes set;
    for (const Bytes &i : p.infos)
        set.insert(set.end(), i.begin(), i.end());
    const Bytes type{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, p.kind};
    const Bytes eci = tlv(0x30, cat({tlv(0x06, type), p.alg, tlv(0x80, p.enc)}));
    const Bytes body = tlv(0x30, cat({tlv(0x02, {p.version}), tlv(0x31, set), eci}));
    const Bytes oid3{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
    return tlv(0x30, cat({tlv(0x06, oid3), tlv(0xA0, body)}));
}

// The parts of a message our writer made.
Parts partsOf(const EnvCtx &env, const Bytes &message, const std::vector<Bytes> &infos) {
    Parts p;
    ZkIdentityList *list = nullptr;
    EXPECT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
    ZkU32 kind = 0, algLength = 0, encLength = 0;
    const unsigned char *alg = nullptr, *enc = nullptr;
    EXPECT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()), nullptr,
                                              0, &kind, list, &alg, &algLength, &enc, &encLength),
              0);
    ZkDestroyIdentityList(&list);
    p.infos = infos;
    p.kind = static_cast<unsigned char>(kind);
    p.alg.assign(alg, alg + algLength);
    p.enc.assign(enc, enc + encLength);
    return p;
}

// Reads a message whole; with a key the identity and key are given first.
// *listed: the recipients listed when the reader stopped with 538.
int readWhole(const EnvCtx &env, const Bytes &message, ZkIdentityObject *identity, ZkKeyObject *key, Bytes *output,
              ZkU32 *listed = nullptr) {
    Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
    EXPECT_EQ(ZkPkcs7ReadInit(reader), 0);
    if (key != nullptr) {
        ZkPkcs7RecipientKeyInfo info{identity, key};
        EXPECT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
    }
    Bytes out(message.size() + 64);
    ZkU32 consumed = 0, written = 0;
    const int status = ZkPkcs7ReadFinal(reader, message.data(), static_cast<ZkU32>(message.size()), &consumed,
                                        out.data(), static_cast<ZkU32>(out.size()), &written);
    if (status == ZK_ERROR_CHOOSE_RECIPIENT && listed != nullptr) {
        ZkIdentityList *list = nullptr;
        EXPECT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientList, reinterpret_cast<void **>(&list)), 0);
        ZkU32 last = 0;
        if (list != nullptr) {
            EXPECT_EQ(ZkGetIdentityListCount(list, listed, &last), 0);
        }
    }
    if (output != nullptr)
        output->assign(out.begin(), out.begin() + written);
    return status;
}

TEST_F(Pkcs7EnvelopedTest, ReaderCases) {
    const Bytes alice = identityDer("email_v2"), bob = identityDer("app_serial0");
    Envelope e;
    e.key = pattern(16, 3);
    e.iv = pattern(16, 4);
    const Bytes info = districts.recipient(Scheme::Bf, alice, e.key);
    e.recipients = {info};
    const Bytes payload = pattern(21);
    const Bytes valid = writeEnvelope(env, e, payload, {});
    const Parts base = partsOf(env, valid, {info});
    ibeobj::Key aliceKey = districts.privateKey(Scheme::Bf, alice), bobKey = districts.privateKey(Scheme::Bf, bob);
    const Bytes junkIdentity{0x30, 0x03, 0x02, 0x01, 0x05};
    const Bytes wrapped = districts.wrap(Scheme::Bf, alice, e.key);

    std::map<std::string, std::function<Bytes()>> build{
        {"valid", [&] { return valid; }},
        {"version2", [&] { Parts p = base; p.version = 2; return assemble(p); }},
        {"unknown_schema", [&] {
             Parts p = base;
             p.infos = {recipientInfo(junkIdentity, keyEncAlgId(Scheme::Bf), wrapped)};
             return assemble(p);
         }},
        {"unknown_and_valid", [&] {
             Parts p = base;
             p.infos = {recipientInfo(junkIdentity, keyEncAlgId(Scheme::Bf), wrapped), info};
             return assemble(p);
         }},
        {"not_recipient", [&] { return valid; }},
        {"wrong_key", [&] { return valid; }},
        {"bad_padding", [&] {
             Parts p = base;
             p.enc[p.enc.size() - 17] ^= 0x0B ^ 0x11;
             return assemble(p);
         }},
        {"rsa_recipient", [&] {
             Parts p = base;
             const Bytes rsa = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}),
                                              Bytes{0x05, 0x00}}));
             p.infos = {recipientInfo(alice, rsa, wrapped)};
             return assemble(p);
         }},
        {"unknown_cipher", [&] { Parts p = base; p.alg[12] = 0x03; return assemble(p); }},
        {"kek_recipient", [&] { Parts p = base; p.infos.push_back(tlv(0xA2, tlv(0x02, {0x04}))); return assemble(p); }},
        {"unknown_inner", [&] { Parts p = base; p.kind = 9; return assemble(p); }},
        {"recipients_1024", [&] { Parts p = base; p.infos.assign(1024, info); return assemble(p); }},
        {"recipients_1025", [&] { Parts p = base; p.infos.assign(1025, info); return assemble(p); }},
        {"short_key", [&] {
             Parts p = base;
             p.infos = {districts.recipient(Scheme::Bf, alice, Bytes(e.key.begin(), e.key.begin() + 15))};
             return assemble(p);
         }},
    };
    for (const auto &line : qbr::test::readDataFile("pkcs7/enveloped_read_cases.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 3u) << line.lineNumber;
        SCOPED_TRACE(f[0]);
        ASSERT_TRUE(build.count(f[0]) == 1);
        const Bytes message = build[f[0]]();
        const bool choose = f[0] == "unknown_and_valid";
        Identity id = decodedIdentity(env, f[0] == "not_recipient" ? bob : alice);
        ZkKeyObject *key = f[0] == "not_recipient" || f[0] == "wrong_key" ? bobKey.get() : aliceKey.get();
        Bytes out;
        ZkU32 listed = 0;
        EXPECT_EQ(readWhole(env, message, id.get(), choose ? nullptr : key, &out, &listed), std::stoi(f[1]))
            << env.trail();
        if (f[2] != "-") {
            EXPECT_EQ(listed, static_cast<ZkU32>(std::stoi(f[2])));
        }
        if (f[1] == "0") {
            EXPECT_EQ(out, payload);
        }
        // The elements of a whole message agree with the reader on the
        // recipient bound.
        if (f[0].rfind("recipients_", 0) == 0) {
            ZkIdentityList *list = nullptr;
            ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
            ZkU32 kind = 0, algLength = 0, encLength = 0;
            const unsigned char *alg = nullptr, *enc = nullptr;
            EXPECT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()),
                                                      nullptr, 0, &kind, list, &alg, &algLength, &enc, &encLength),
                      std::stoi(f[1]));
            ZkDestroyIdentityList(&list);
        }
    }
}

// Without a key the reader stops with 538 once the recipient infos are in,
// wherever the input is split, keeps what it read, lists the recipients and
// goes on when the key is given.
TEST_F(Pkcs7EnvelopedTest, ChooseAtEverySplit) {
    const Bytes alice = identityDer("email_v2"), bob = identityDer("app_serial0");
    Envelope e;
    e.key = pattern(16, 5);
    e.iv = pattern(16, 6);
    e.recipients = {districts.recipient(Scheme::Bf, alice, e.key), districts.recipient(Scheme::Bb, bob, e.key)};
    const Bytes payload = pattern(40);
    const Bytes message = writeEnvelope(env, e, payload, {});
    ibeobj::Key bobKey = districts.privateKey(Scheme::Bb, bob);
    Identity bobId = decodedIdentity(env, bob);
    for (std::size_t split = 0; split <= message.size(); ++split) {
        SCOPED_TRACE(split);
        Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
        ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
        Bytes out;
        Bytes buffer(message.size());
        std::size_t at = 0;
        bool chosen = false;
        int guard = 0;
        while (at < message.size() || !chosen) {
            ASSERT_LT(++guard, 8);
            const bool final = at >= split;
            const std::size_t end = final ? message.size() : split;
            ZkU32 consumed = 0, written = 0;
            const int status = (final ? ZkPkcs7ReadFinal : ZkPkcs7ReadUpdate)(
                reader, message.data() + at, static_cast<ZkU32>(end - at), &consumed, buffer.data(),
                static_cast<ZkU32>(buffer.size()), &written);
            at += consumed;
            out.insert(out.end(), buffer.begin(), buffer.begin() + written);
            if (status == ZK_ERROR_CHOOSE_RECIPIENT) {
                ASSERT_FALSE(chosen);
                ZkIdentityList *list = nullptr;
                ASSERT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientList, reinterpret_cast<void **>(&list)), 0);
                ZkU32 count = 0, last = 0;
                ASSERT_EQ(ZkGetIdentityListCount(list, &count, &last), 0);
                EXPECT_EQ(count, 2u);
                // A second call without the key stops again and takes nothing.
                ZkU32 again = 0, none = 0;
                EXPECT_EQ(ZkPkcs7ReadUpdate(reader, nullptr, 0, &again, nullptr, 0, &none), ZK_ERROR_CHOOSE_RECIPIENT);
                EXPECT_EQ(again, 0u);
                ZkPkcs7RecipientKeyInfo info{bobId.get(), bobKey.get()};
                ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
                chosen = true;
                continue;
            }
            ASSERT_EQ(status, 0) << env.trail();
            if (final)
                break;
        }
        EXPECT_TRUE(chosen);
        EXPECT_EQ(out, payload);
    }
}

// An output buffer too small answers 22 with the length, takes none of the
// content, answers the same again, and the call with room delivers.
TEST_F(Pkcs7EnvelopedTest, ShortOutputRepeats) {
    const Bytes alice = identityDer("email_v1");
    Envelope e;
    e.key = pattern(32, 8);
    e.iv = pattern(16, 9);
    e.cipher = &kCiphers[1];
    e.recipients = {districts.recipient(Scheme::Bf, alice, e.key)};
    const Bytes payload = pattern(1000);
    const Bytes message = writeEnvelope(env, e, payload, {});
    ibeobj::Key key = districts.privateKey(Scheme::Bf, alice);
    Identity id = decodedIdentity(env, alice);
    Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
    ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
    ZkPkcs7RecipientKeyInfo info{id.get(), key.get()};
    ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
    Bytes small(10);
    ZkU32 consumed = 0, written = 0;
    ASSERT_EQ(ZkPkcs7ReadUpdate(reader, message.data(), static_cast<ZkU32>(message.size()), &consumed, small.data(),
                                10, &written),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, 1000u);
    const std::size_t at = consumed;
    EXPECT_LT(at, message.size() - 1000);
    ZkU32 consumed2 = 0, written2 = 0;
    ASSERT_EQ(ZkPkcs7ReadUpdate(reader, message.data() + at, static_cast<ZkU32>(message.size() - at), &consumed2,
                                small.data(), 10, &written2),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(consumed2, 0u);
    EXPECT_EQ(written2, 1000u);
    Bytes out(1000);
    ZkU32 consumed3 = 0, written3 = 0;
    ASSERT_EQ(ZkPkcs7ReadFinal(reader, message.data() + at, static_cast<ZkU32>(message.size() - at), &consumed3,
                               out.data(), 1000, &written3),
              0)
        << env.trail();
    EXPECT_EQ(at + consumed3, message.size());
    EXPECT_EQ(out, payload);
}

// The writer's parameters and start, as a table of steps and statuses.
TEST_F(Pkcs7EnvelopedTest, WriterCases) {
    qyt::FreshRandom random(env.ctx());
    const Bytes alice = identityDer("email_v2");
    const Bytes key16 = pattern(16), key32 = pattern(32);
    const Bytes info = districts.recipient(Scheme::Bf, alice, key16);
    ZkItem k16{const_cast<unsigned char *>(key16.data()), 16};
    auto add = [&](ZkPkcs7Object *w) {
        return qbr::p7::envAddRecipientRecord(w, info.data(), static_cast<ZkU32>(info.size()));
    };
    struct Case {
        const char *name;
        std::function<int(ZkPkcs7Object *)> steps;
        int expected;
    };
    const Case cases[] = {
        {"no cipher", [&](ZkPkcs7Object *w) { add(w); return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, random.get()); },
         ZK_ERROR_INVALID_P7_OBJ},
        {"no recipients", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, nullptr), 0);
             return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, random.get());
         }, ZK_ERROR_INVALID_P7_OBJ},
        {"3DES after AES", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, nullptr), 0);
             return ZkSetPkcs7Param(w, ZkPkcs7ParamEnv3DESCBC, nullptr);
         }, ZK_ERROR_INVALID_P7_OBJ},
        {"16-byte key for AES-256", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES256CBC, nullptr), 0);
             return ZkSetPkcs7Param(w, ZkPkcs7ParamSpecifiedSymKey, &k16);
         }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"key before cipher", [&](ZkPkcs7Object *w) { return ZkSetPkcs7Param(w, ZkPkcs7ParamSpecifiedSymKey, &k16); },
         ZK_ERROR_INVALID_P7_OBJ},
        {"cipher info not random", [&](ZkPkcs7Object *w) { return ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, &k16); },
         ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no random object: IV", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, nullptr), 0);
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamSpecifiedSymKey, &k16), 0);
             add(w);
             return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr);
         }, ZK_ERROR_NO_RANDOM_OBJECT},
        {"no random object: key", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, nullptr), 0);
             add(w);
             return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr);
         }, ZK_ERROR_NO_RANDOM_OBJECT},
        {"started twice", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, random.get()), 0);
             add(w);
             EXPECT_EQ(ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr), 0);
             return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr);
         }, ZK_ERROR_INVALID_CALL_ORDER},
        {"cipher after start", [&](ZkPkcs7Object *w) {
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, random.get()), 0);
             add(w);
             EXPECT_EQ(ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr), 0);
             return ZkSetPkcs7Param(w, ZkPkcs7ParamSpecifiedSymKey, &k16);
         }, ZK_ERROR_INVALID_P7_OBJ},
        {"recipient list without active entry", [&](ZkPkcs7Object *w) {
             ZkIdentityList *list = nullptr;
             EXPECT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &list), 0);
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamRecipientList, list), 0);
             ZkDestroyIdentityList(&list);
             EXPECT_EQ(ZkSetPkcs7Param(w, ZkPkcs7ParamEnvAES128CBC, random.get()), 0);
             return ZkPkcs7WriteInit(w, nullptr, nullptr, nullptr, nullptr);
         }, ZK_ERROR_INVALID_P7_OBJ},
        {"recipient list not a list", [&](ZkPkcs7Object *w) {
             return ZkSetPkcs7Param(w, ZkPkcs7ParamRecipientList, random.get());
         }, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"recipient on a writer", [&](ZkPkcs7Object *w) {
             Identity id = decodedIdentity(env, alice);
             ibeobj::Key key = ibeobj::newKey(env);
             ZkPkcs7RecipientKeyInfo ri{id.get(), key.get()};
             return ZkSetPkcs7Param(w, ZkPkcs7ParamRecipient, &ri);
         }, ZK_ERROR_INVALID_P7_OBJ},
        {"get of a set-only parameter", [&](ZkPkcs7Object *w) {
             void *out = nullptr;
             return ZkGetPkcs7Param(w, ZkPkcs7ParamEnv3DESCBC, &out);
         }, ZK_ERROR_INVALID_GET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
        ASSERT_EQ(writer.status(), 0);
        EXPECT_EQ(c.steps(writer), c.expected);
    }
    ZkPkcs7Object *refused = nullptr;
    EXPECT_EQ(ZkCreatePkcs7Object(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBE, nullptr, &refused), ZK_ERROR_UNSUPPORTED);
    EXPECT_EQ(refused, nullptr);
    int unused = 0;
    EXPECT_EQ(ZkCreatePkcs7Object(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose, &unused, &refused),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// The whole header leaves with the first output: 10 of 16 bytes give the
// header alone, the other 6 the data block and a whole padding block, the
// final nothing.
TEST_F(Pkcs7EnvelopedTest, HeaderWithFirstOutput) {
    Envelope e;
    e.key = pattern(16, 1);
    e.iv = pattern(16, 2);
    const Bytes alice = identityDer("email_v2");
    e.recipients = {districts.recipient(Scheme::Bf, alice, e.key)};
    const Bytes payload = pattern(16);
    const Bytes whole = writeEnvelope(env, e, payload, {});
    ibederive::Scripted random(env.ctx(), e.iv);
    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    ASSERT_EQ(startWriter(env, writer, e, random.get()), 0);
    ZkU32 length = 16;
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamDataLen, &length), 0);
    Bytes first, second, last;
    ASSERT_EQ(qbr::test::p7::writeCall(writer, false, payload.data(), 10, first), 0);
    ASSERT_EQ(qbr::test::p7::writeCall(writer, false, payload.data() + 10, 6, second), 0);
    ASSERT_EQ(qbr::test::p7::writeCall(writer, true, nullptr, 0, last), 0);
    EXPECT_EQ(first.size(), whole.size() - 32);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_TRUE(last.empty());
    EXPECT_EQ(cat({first, second}), whole);
}

// Every writer draws its own IV (and key when none is given).
TEST_F(Pkcs7EnvelopedTest, FreshIvs) {
    qyt::FreshRandom random(env.ctx());
    const Bytes alice = identityDer("email_v2");
    const Bytes key = pattern(16);
    const Bytes info = districts.recipient(Scheme::Bf, alice, key);
    std::set<Bytes> ivs;
    for (int i = 0; i < 8; ++i) {
        Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
        ZkItem k{const_cast<unsigned char *>(key.data()), 16};
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, nullptr), 0);
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &k), 0);
        ASSERT_EQ(qbr::p7::envAddRecipientRecord(writer, info.data(), static_cast<ZkU32>(info.size())), 0);
        ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random.get()), 0);
        Bytes out;
        ASSERT_EQ(writeAll(writer, pattern(5), {}, out, false), 0);
        const Parts p = partsOf(env, out, {});
        ivs.insert(Bytes(p.alg.end() - 16, p.alg.end()));
    }
    EXPECT_EQ(ivs.size(), 8u);
}

struct RiObjectDel {
    void operator()(ZkRecipientInfoObject *o) const { ZkDestroyRecipientInfoObject(&o); }
};
struct RiListDel {
    void operator()(ZkRecipientInfoList *l) const { ZkDestroyRecipientInfoList(&l); }
};

// A recipient-info list in place of identities: its cipher and key, its
// active entries only, and a fresh IV; the reader hands its recipients back
// as a list whose chosen entry holds the key.
TEST_F(Pkcs7EnvelopedTest, RecipientInfoListBothWays) {
    qyt::FreshRandom random(env.ctx());
    const Bytes key = pattern(16, 21);
    const Bytes listIv = pattern(16, 22);
    const Bytes listAlg = tlv(0x30, cat({tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02}),
                                         tlv(0x04, listIv)}));
    ZkRecipientInfoList *made = nullptr;
    ASSERT_EQ(ZkCreateRecipientInfoList(env.ctx(), ZkRecipientInfoListImplMpCtx, env.mp(), &made), 0);
    std::unique_ptr<ZkRecipientInfoList, RiListDel> list(made);
    ZkRecipientInfoSymAlgInfo alg{nullptr, 0, listAlg.data(), static_cast<ZkU32>(listAlg.size())};
    ASSERT_EQ(ZkSetRecipientInfoListParam(list.get(), ZkRecipientInfoListParamSymmetricAlgorithm, &alg), 0)
        << env.trail();
    const struct {
        const char *identity;
        Scheme scheme;
        ZkDerCoder coder;
    } entries[] = {{"email_v2", Scheme::Bf, ZkDerCoderBFType1IBE},
                   {"app_serial0", Scheme::Bb, ZkDerCoderBBType1IBE},
                   {"email_v1", Scheme::Bf, ZkDerCoderBFType1IBE}};
    for (const auto &entry : entries) {
        const Bytes der = identityDer(entry.identity);
        ZkRecipientInfoObject *object = nullptr;
        ASSERT_EQ(ZkCreateRecipientInfoObject(env.ctx(), ZkRecipientInfoImplMpCtx, env.mp(), &object), 0);
        std::unique_ptr<ZkRecipientInfoObject, RiObjectDel> owned(object);
        Identity id = decodedIdentity(env, der);
        ZkItem keyItem{const_cast<unsigned char *>(key.data()), 16};
        ASSERT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, id.get()), 0);
        ASSERT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgorithm, reinterpret_cast<void *>(entry.coder)),
                  0);
        ASSERT_EQ(ZkSetRecipientInfoParam(object, ZkRecipientInfoParamSymmetricKey, &keyItem), 0);
        ibeobj::Key publicKey = ibeobj::newKey(env);
        ZkIBEPublicKeyInfo info{districts.publicParams(entry.scheme).get(), ibeobj::item(der)};
        ASSERT_EQ(ZkSetKeyParam(publicKey.get(),
                                entry.scheme == Scheme::Bf ? ZkKeyParamBFType1IBEPublic : ZkKeyParamBBType1IBEPublic,
                                &info),
                  0);
        ZkU32 length = 0;
        ASSERT_EQ(CorxEncodeRecipientInfoWithKey(object, 255, publicKey.get(), random.get(), nullptr, 0, &length),
                  ZK_ERROR_BUFFER_TOO_SMALL)
            << env.trail();
        ZkU32 index = 0;
        ASSERT_EQ(ZkAddRecipientInfoToList(list.get(), object, &index), 0) << env.trail();
    }
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 2, 0), 0);

    Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamRecipientInfoList, list.get()), 0) << env.trail();
    EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, nullptr), ZK_ERROR_INVALID_P7_OBJ);
    ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random.get()), 0) << env.trail();
    const Bytes payload = pattern(77);
    Bytes message;
    ASSERT_EQ(writeAll(writer, payload, {}, message, false), 0);
    const Parts parts = partsOf(env, message, {});
    EXPECT_NE(Bytes(parts.alg.end() - 16, parts.alg.end()), listIv);
    ZkIdentityList *ids = nullptr;
    ASSERT_EQ(ZkCreateIdentityList(env.ctx(), ZkIdentityListImplMpCtx, env.mp(), &ids), 0);
    ZkU32 kind = 0, algLength = 0, encLength = 0, count = 0, last = 0;
    const unsigned char *a = nullptr, *enc = nullptr;
    ASSERT_EQ(ZkGetPkcs7EnvelopedDataElements(env.ctx(), message.data(), static_cast<ZkU32>(message.size()), nullptr, 0,
                                              &kind, ids, &a, &algLength, &enc, &encLength),
              0);
    ASSERT_EQ(ZkGetIdentityListCount(ids, &count, &last), 0);
    EXPECT_EQ(count, 2u); // the inactive entry is not addressed
    ZkDestroyIdentityList(&ids);

    // Bob (BB) opens it; the reader's list holds both, Bob's with the key.
    const Bytes bob = identityDer("app_serial0");
    ibeobj::Key bobKey = districts.privateKey(Scheme::Bb, bob);
    Identity bobId = decodedIdentity(env, bob);
    Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
    ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
    ZkPkcs7RecipientKeyInfo info{bobId.get(), bobKey.get()};
    ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
    void *early = nullptr;
    EXPECT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientInfoList, &early), ZK_ERROR_INVALID_GET);
    const ReadResult r = readPieces(reader, message, every(13, message.size()));
    ASSERT_EQ(r.status, 0) << env.trail();
    EXPECT_EQ(r.output, payload);
    void *handed = nullptr, *again = nullptr;
    ASSERT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientInfoList, &handed), 0) << env.trail();
    ASSERT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientInfoList, &again), 0);
    EXPECT_EQ(handed, again);
    auto *back = static_cast<ZkRecipientInfoList *>(handed);
    ASSERT_EQ(ZkGetRecipientInfoListCount(back, &count, &last), 0);
    EXPECT_EQ(count, 2u);
    int withKey = 0;
    for (ZkU32 i = 0; i < count; ++i) {
        ZkRecipientInfoObject *entry = nullptr;
        ASSERT_EQ(ZkGetRecipientInfoListEntry(back, i, &entry), 0);
        void *k = nullptr;
        if (ZkGetRecipientInfoParam(entry, ZkRecipientInfoParamSymmetricKey, &k) == 0) {
            ++withKey;
            const auto *item = static_cast<const ZkItem *>(k);
            EXPECT_EQ(Bytes(item->data, item->data + item->len), key);
        }
    }
    EXPECT_EQ(withKey, 1);
    void *backKey = nullptr;
    ASSERT_EQ(ZkGetRecipientInfoListParam(back, ZkRecipientInfoListParamSymmetricKey, &backKey), 0);

    // A list without an active entry is refused.
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 0, 0), 0);
    ASSERT_EQ(ZkSetEntryStatusInRecipientInfoList(list.get(), 1, 0), 0);
    Pkcs7 none(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    EXPECT_EQ(ZkSetPkcs7Param(none, ZkPkcs7ParamRecipientInfoList, list.get()), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

// The content of the element at `at` (its tag must be `tag`); at moves past it.
Bytes take(const Bytes &der, std::size_t &at, unsigned char tag, std::size_t *whole = nullptr) {
    EXPECT_EQ(der.at(at), tag);
    const std::size_t start = at;
    std::size_t length = der.at(at + 1), header = 2;
    if (length & 0x80) {
        const std::size_t k = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < k; ++i)
            length = (length << 8) | der.at(at + 2 + i);
        header += k;
    }
    at += header + length;
    if (whole != nullptr)
        *whole = header + length;
    return Bytes(der.begin() + static_cast<long>(start + header), der.begin() + static_cast<long>(at));
}

// Messages OpenSSL made: an EncryptedContentInfo of
// `openssl cms -EncryptedData_encrypt` under our recipient info for its
// key; an envelope to an RSA certificate whose issuer names an identity;
// a KEK envelope.
TEST_F(Pkcs7EnvelopedTest, OpenSslToOurs) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const Bytes alice = identityDer("email_v2");
    const Bytes payload = pattern(1000, 5);
    ibeobj::Key aliceKey = districts.privateKey(Scheme::Bf, alice);
    for (const char *cipher : {"-aes128", "-aes192", "-aes256"}) {
        SCOPED_TRACE(cipher);
        const std::size_t keyBytes = std::string(cipher) == "-aes128" ? 16 : std::string(cipher) == "-aes192" ? 24 : 32;
        const Bytes key = pattern(keyBytes, 77);
        const auto ed = qbr::test::opensslFilter(
            std::string("cms -EncryptedData_encrypt -binary -outform DER ") + cipher + " -secretkey " + qbr::test::toHex(key),
            payload);
        ASSERT_TRUE(ed.has_value());
        std::size_t at = 0;
        const Bytes contentInfo = take(*ed, at, 0x30);
        std::size_t in = 0;
        take(contentInfo, in, 0x06);
        const Bytes explicitContent = take(contentInfo, in, 0xA0);
        std::size_t e = 0;
        const Bytes encryptedData = take(explicitContent, e, 0x30);
        std::size_t d = 0;
        take(encryptedData, d, 0x02);
        const Bytes eci = take(encryptedData, d, 0x30);
        std::size_t c = 0;
        Parts p;
        const Bytes type = take(eci, c, 0x06);
        p.kind = type.back();
        std::size_t algWhole = 0;
        const std::size_t algAt = c;
        take(eci, c, 0x30, &algWhole);
        p.alg.assign(eci.begin() + static_cast<long>(algAt), eci.begin() + static_cast<long>(algAt + algWhole));
        p.enc = take(eci, c, 0x80);
        p.infos = {districts.recipient(Scheme::Bf, alice, key)};
        const Bytes message = assemble(p);

        Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
        ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
        Bytes out(payload.size() + 32);
        ZkU32 consumed = 0, written = 0;
        ASSERT_EQ(ZkPkcs7ReadUpdate(reader, message.data(), static_cast<ZkU32>(message.size()), &consumed, out.data(),
                                    static_cast<ZkU32>(out.size()), &written),
                  ZK_ERROR_CHOOSE_RECIPIENT);
        ZkIdentityList *listed = nullptr;
        ASSERT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientList, reinterpret_cast<void **>(&listed)), 0);
        ZkIdentityObject *first = nullptr;
        ASSERT_EQ(ZkGetIdentityListIdentity(listed, 0, &first), 0);
        ZkPkcs7RecipientKeyInfo info{first, aliceKey.get()};
        ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
        ZkU32 consumed2 = 0;
        ASSERT_EQ(ZkPkcs7ReadFinal(reader, message.data() + consumed, static_cast<ZkU32>(message.size() - consumed),
                                   &consumed2, out.data(), static_cast<ZkU32>(out.size()), &written),
                  0)
            << env.trail();
        EXPECT_EQ(written, payload.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + written), payload);
    }

    // An RSA recipient whose issuer is the identity's Base64: listed, then
    // its algorithm is refused.
    qbr::test::TempFile config, keyFile, cert, in, enveloped, kek;
    ASSERT_TRUE(qbr::test::writeFile(config.path(), [&] {
        const std::string text = "[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\nname=" +
                                 base64(alice) + "\n";
        return Bytes(text.begin(), text.end());
    }()));
    ASSERT_TRUE(qbr::test::writeFile(in.path(), payload));
    qbr::test::runCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + keyFile.path() + " -out " +
                          cert.path() + " -config " + config.path() + " -set_serial 1 -days 2 2>/dev/null");
    qbr::test::runCommand("openssl cms -encrypt -binary -aes128 -in " + in.path() + " -outform DER -out " + enveloped.path() +
                          " " + cert.path());
    const Bytes rsaMessage = qbr::test::readFile(enveloped.path());
    ASSERT_FALSE(rsaMessage.empty());
    {
        Pkcs7 reader(env.ctx(), ZkPkcs7ImplReadEnvelopedData);
        ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
        Bytes out(rsaMessage.size());
        ZkU32 consumed = 0, written = 0;
        ASSERT_EQ(ZkPkcs7ReadUpdate(reader, rsaMessage.data(), static_cast<ZkU32>(rsaMessage.size()), &consumed,
                                    out.data(), static_cast<ZkU32>(out.size()), &written),
                  ZK_ERROR_CHOOSE_RECIPIENT);
        ZkIdentityList *listed = nullptr;
        ASSERT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientList, reinterpret_cast<void **>(&listed)), 0);
        ZkU32 count = 0, last = 0;
        ASSERT_EQ(ZkGetIdentityListCount(listed, &count, &last), 0);
        EXPECT_EQ(count, 1u);
        ZkIdentityObject *first = nullptr;
        ASSERT_EQ(ZkGetIdentityListIdentity(listed, 0, &first), 0);
        Identity given = decodedIdentity(env, alice);
        int same = 0;
        EXPECT_EQ(CorxIsSameIdentity(first, given.get(), &same), 0);
        EXPECT_EQ(same, 1);
        ZkPkcs7RecipientKeyInfo info{first, aliceKey.get()};
        ASSERT_EQ(ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info), 0);
        ZkU32 consumed2 = 0;
        EXPECT_EQ(ZkPkcs7ReadFinal(reader, rsaMessage.data() + consumed,
                                   static_cast<ZkU32>(rsaMessage.size() - consumed), &consumed2, out.data(),
                                   static_cast<ZkU32>(out.size()), &written),
                  ZK_ERROR_UNKNOWN_ENVELOPE_ALG);
    }

    // A KEK recipient: not an envelope this reader opens.
    qbr::test::runCommand("openssl cms -encrypt -binary -aes128 -in " + in.path() + " -outform DER -out " + kek.path() +
                          " -secretkey 000102030405060708090a0b0c0d0e0f -secretkeyid 0102");
    const Bytes kekMessage = qbr::test::readFile(kek.path());
    ASSERT_FALSE(kekMessage.empty());
    Bytes out;
    EXPECT_EQ(readWhole(env, kekMessage, nullptr, nullptr, &out), ZK_ERROR_UNSUPPORTED);
}

// The reader unwraps with whatever key-transport algorithm its coders
// know: the fuzz seeds (tests/fuzz/pkcs7_enveloped_seeds.py, made with
// `openssl enc`) wrap the content key with aes128-CBC under 22..22.
TEST_F(Pkcs7EnvelopedTest, FuzzSeedsOpen) {
    const std::string dir = std::string(QBR_TEST_DATA_DIR) + "/../fuzz/corpus/pkcs7_enveloped_fuzz/";
    const Bytes alice = identityDer("email_v2");
    Identity id = decodedIdentity(env, alice);
    ibeobj::Key kek = ibeobj::newKey(env);
    ZkKeyObject *aes = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(env.ctx(), ZkKeyImplDefault, nullptr, &aes), 0);
    Bytes kekBytes(16, 0x22);
    ZkItem kekItem{kekBytes.data(), 16};
    ASSERT_EQ(ZkSetKeyParam(aes, ZkKeyParamAES, &kekItem), 0);
    const struct {
        const char *name;
        int status;
        std::string payload;
    } seeds[] = {{"seed-aes128", 0, ""}, {"seed-aes256", 0, ""}, {"seed-des3", 0, ""},
                 {"seed-two-recipients", 0, std::string(33, 'x')}, {"seed-rsa", ZK_ERROR_UNKNOWN_ENVELOPE_ALG, ""}};
    std::string fuzzText;
    for (int i = 0; i < 5; ++i)
        fuzzText += "fuzz the envelope ";
    for (const auto &seed : seeds) {
        SCOPED_TRACE(seed.name);
        const Bytes file = qbr::test::readFile(dir + seed.name);
        ASSERT_GT(file.size(), 2u);
        const Bytes message(file.begin() + 2, file.end());
        Bytes out;
        EXPECT_EQ(readWhole(env, message, id.get(), aes, &out), seed.status) << env.trail();
        if (seed.status == 0) {
            const std::string want = seed.payload.empty() ? fuzzText : seed.payload;
            EXPECT_EQ(std::string(out.begin(), out.end()), want);
        }
    }
    ZkDestroyKeyObject(&aes);
}

// A SignedData chained inside: the envelope passes `openssl cms -cmsout`,
// its content decrypts with openssl under the content key to the SignedData
// content octets, which `openssl cms -verify` accepts; our reader opens it
// to the payload through the nested SignedData reader.
TEST_F(Pkcs7EnvelopedTest, SignedDataInside) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    namespace st = qbr::test::signedtest;
    qbr::test::cert::TempDir dir;
    st::Signer signer;
    ASSERT_TRUE(signer.make(env.ctx(), dir, qbr::test::cert::KeyKind::P256, "inner"));
    st::Random random(env.ctx(), false);
    ASSERT_EQ(random.status(), 0);
    // The signer signs at the last write call, with the context's generator.
    ASSERT_EQ(ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamRandomObj, static_cast<ZkRandomObject *>(random)), 0);
    const Bytes alice = identityDer("email_v2");
    const Bytes key = pattern(32, 31); // the longest key of kCiphers
    const Bytes payload = pattern(100000, 32); // past the held-back tail
    for (const CipherCase &cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        const Bytes k(key.begin(), key.begin() + cipher.keyBytes);
        Pkcs7 inner(env.ctx(), ZkPkcs7ImplWriteSignedECDSA);
        ZkPkcs7SignerInfo info = signer.info();
        ASSERT_EQ(ZkSetPkcs7Param(inner, ZkPkcs7ParamSignerInfo, &info), 0);
        Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
        ZkPkcs7NestedContent nested{ZK_PKCS7_SIGNED_DATA, inner.get()};
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamNestedContent, &nested), 0);
        ASSERT_EQ(ZkSetPkcs7Param(writer, cipher.param, nullptr), 0);
        ZkItem keyItem{const_cast<unsigned char *>(k.data()), static_cast<ZkU32>(k.size())};
        ASSERT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &keyItem), 0);
        const Bytes info1 = districts.recipient(Scheme::Bf, alice, k);
        ASSERT_EQ(qbr::p7::envAddRecipientRecord(writer, info1.data(), static_cast<ZkU32>(info1.size())), 0);
        ASSERT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random), 0) << env.trail();
        Bytes message;
        ASSERT_EQ(writeAll(writer, payload, {1000}, message), 0) << env.trail();

        const auto cms = qbr::test::opensslFilter("cms -cmsout -inform DER -outform DER", message);
        ASSERT_TRUE(cms.has_value());
        EXPECT_EQ(*cms, message);
        const Bytes encrypted = asEncryptedData(env, message);
        const auto clear = qbr::test::opensslFilter(
            "cms -EncryptedData_decrypt -inform DER -secretkey " + qbr::test::toHex(k), encrypted);
        ASSERT_TRUE(clear.has_value());
        const Bytes oid2{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
        const Bytes signedData = tlv(0x30, cat({tlv(0x06, oid2), tlv(0xA0, tlv(0x30, *clear))}));
        const auto verified = st::opensslVerify(dir, "cms", signedData);
        ASSERT_TRUE(verified.has_value());
        EXPECT_EQ(*verified, payload);

        ibeobj::Key aliceKey = districts.privateKey(Scheme::Bf, alice);
        const ReadResult r = openEnvelope(env, message, alice, aliceKey.get(), every(333, message.size()));
        EXPECT_EQ(r.status, 0) << env.trail();
        EXPECT_EQ(r.output, payload);
    }
    ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamRandomObj, nullptr);
}

// ---------------------------------------------------------------------------
// A structured inner content around the tail held back for the last block.
// Both decrypting readers hand a SignedData or DigestedData inner content to
// its reader only up to its last 64 KiB until the last block, and with it the
// inner length, is decrypted; a SignedData's signer infos, which must end it,
// wait in its reader however long they are, and an inner EnvelopedData's or
// EncryptedData's end is checked once the length is known.  The cases of
// tests/data/pkcs7/structured_hold_back.txt put the inner length around that
// tail and beside block and chunk boundaries.  Each inner content is made by
// `openssl cms` (or put together here), encrypted by `openssl enc`, wrapped as
// EnvelopedData and as EncryptedData, and read: whole; whole with one octet
// too little room first (22 naming the payload, nothing written, then exactly
// that); in the chunks of a matrix of sizes (with room, and by the
// output-buffer protocol); in 4 KiB updates with more than 64 KiB left for the
// final call.  Every way gives the payload; with the last block's padding
// damaged every way answers 21.  An inner EncryptedData's reader gets its key
// from the first of the outer reader's coders, which makes it.

// The content octets of the DER element at der[at].
Bytes contentOctets(const Bytes &der, std::size_t at) {
    std::size_t n = der.at(at + 1), header = 2;
    if (n >= 0x80) {
        const std::size_t octets = n & 0x7F;
        n = 0;
        for (std::size_t i = 0; i < octets; ++i)
            n = (n << 8) | der.at(at + 2 + i);
        header += octets;
    }
    return Bytes(der.begin() + at + header, der.begin() + at + header + n);
}

// The whole DER elements that follow one another in der.
std::vector<Bytes> elementsOf(const Bytes &der) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < der.size();) {
        const std::size_t header = der.at(at + 1) < 0x80 ? 2 : 2 + (der.at(at + 1) & 0x7F);
        const std::size_t end = at + header + contentOctets(der, at).size();
        out.emplace_back(der.begin() + at, der.begin() + end);
        at = end;
    }
    return out;
}

// SignedData (an ECDSA P-256 signer with its certificate, SHA-256) and
// DigestedData (SHA-256) content octets of a payload, made by openssl; the
// signer's authenticated attributes may hold a receipt request to many
// addresses.
class OpensslInner {
public:
    bool ready() {
        if (made_)
            return ok_;
        made_ = true;
        int status = 0;
        qbr::test::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=signer "
                              "-days 2 -keyout '" + key_.path() + "' -out '" + cert_.path() + "' 2>/dev/null",
                              status);
        ok_ = status == 0;
        return ok_;
    }
    Bytes body(bool isSigned, const Bytes &payload, std::size_t receipts = 0) {
        std::optional<Bytes> made;
        std::string extra;
        for (std::size_t i = 0; i < receipts; ++i)
            extra += " -receipt_request_to reader" + std::to_string(i) + "@example.com";
        if (receipts != 0)
            extra += " -receipt_request_from signer@example.com";
        if (isSigned)
            made = qbr::test::opensslFilter("cms -sign -nodetach -binary -outform DER -md sha256 -signer '" +
                                                cert_.path() + "' -inkey '" + key_.path() + "'" + extra,
                                            payload);
        else
            made = qbr::test::opensslFilter("cms -digest_create -binary -outform DER -md sha256", payload);
        if (!made.has_value() || made->empty())
            return {};
        // ContentInfo { type, [0] { SEQUENCE { body } } }.
        return contentOctets(contentOctets(contentOctets(*made, 0), 11), 0);
    }
    // A SignedData or DigestedData, in the PKCS #7 form these readers read,
    // whose inner content of type 1.2.840.113549.1.7.kind has the content
    // octets inner.  `openssl cms -sign -econtent_type` (or -digest_create,
    // as Data) signs or digests those octets as CMS holds them, an OCTET
    // STRING in [0]; a SEQUENCE of the same octets of type kind (Data keeps
    // its OCTET STRING), and for SignedData version 1 instead of 3, give the
    // PKCS #7 form under the same signed attributes (content type, digest of
    // the content octets) or the same digest.
    Bytes around(bool isSigned, unsigned char kind, const Bytes &inner) {
        const std::string type = kind != 1 ? " -econtent_type 1.2.840.113549.1.7." + std::to_string(kind) : "";
        const auto made =
            isSigned ? qbr::test::opensslFilter("cms -sign -nodetach -binary -outform DER -md sha256" + type +
                                                    " -signer '" + cert_.path() + "' -inkey '" + key_.path() + "'",
                                                inner)
                     : qbr::test::opensslFilter("cms -digest_create -binary -outform DER -md sha256", inner);
        if (!made.has_value() || made->empty())
            return {};
        std::vector<Bytes> body = elementsOf(contentOctets(contentOctets(contentOctets(*made, 0), 11), 0));
        if (body.size() < 4)
            return {};
        if (isSigned)
            body[0] = tlv(0x02, {0x01});
        const Bytes oid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, kind};
        if (kind != 1)
            body[2] = tlv(0x30, cat({tlv(0x06, oid), tlv(0xA0, tlv(0x30, inner))}));
        Bytes joined;
        for (const Bytes &element : body)
            joined.insert(joined.end(), element.begin(), element.end());
        const Bytes outer{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, static_cast<unsigned char>(isSigned ? 2 : 5)};
        return tlv(0x30, cat({tlv(0x06, outer), tlv(0xA0, tlv(0x30, joined))}));
    }
    // A payload whose body is exactly `length` octets long (the payload and
    // its body), or an empty body when no payload length gives it.  An ECDSA
    // signature varies in length by an octet or two: a miss tries again.
    std::pair<Bytes, Bytes> ofLength(bool isSigned, std::size_t length, unsigned seed, std::size_t receipts = 0) {
        std::size_t n = length > 600 + 40 * receipts ? length - 600 - 40 * receipts : 1;
        for (int tries = 0; tries < 40; ++tries) {
            std::mt19937 rng(seed);
            Bytes payload = qbr::test::randomBytes(rng, n);
            Bytes inner = body(isSigned, payload, receipts);
            if (inner.empty())
                return {};
            if (inner.size() == length)
                return {payload, inner};
            const std::ptrdiff_t off = static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(inner.size());
            if (static_cast<std::ptrdiff_t>(n) + off < 1)
                return {};
            n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) + off);
        }
        return {};
    }

private:
    qbr::test::TempFile key_, cert_;
    bool made_ = false, ok_ = false;
};

// The key of an inner EncryptedData, which its reader gets from the
// coder that makes it: the first of the outer reader's coders.
Bytes innerEncryptedKey() { return pattern(16, 45); }

int keyedEncryptedDataCoder(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    if (int status = ZkDerCoderPkcs7EncryptedData(info, object, selector); status != 0)
        return status;
    const Bytes key = innerEncryptedKey();
    ZkItem item{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
    auto *request = static_cast<ZkPkcs7ContentRequest *>(info->decode.decoded);
    return ZkSetPkcs7Param(request->reader, ZkPkcs7ParamSpecifiedSymKey, &item);
}

class Pkcs7HoldBackTest : public Pkcs7EnvelopedTest {
protected:
    const Bytes alice = identityDer("email_v2");
    const Bytes key = pattern(16, 41);
    const Bytes iv = pattern(16, 42);
    ibeobj::Key aliceKey = districts.privateKey(Scheme::Bf, alice);
    Bytes recipient = districts.recipient(Scheme::Bf, alice, key);

    // AES-128-CBC with an IV.
    static Bytes algId(const Bytes &vector) {
        const Bytes aes128{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
        return tlv(0x30, cat({tlv(0x06, aes128), tlv(0x04, vector)}));
    }
    Bytes enveloped(unsigned char kind, const Bytes &encrypted) const {
        Parts p;
        p.infos = {recipient};
        p.kind = kind;
        p.alg = algId(iv);
        p.enc = encrypted;
        return assemble(p);
    }
    Bytes encryptedData(unsigned char kind, const Bytes &encrypted) const {
        const Bytes type{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, kind};
        const Bytes eci = tlv(0x30, cat({tlv(0x06, type), algId(iv), tlv(0x80, encrypted)}));
        const Bytes oid6{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
        return tlv(0x30, cat({tlv(0x06, oid6), tlv(0xA0, tlv(0x30, cat({tlv(0x02, {0x00}), eci})))}));
    }
    // The content octets of an EnvelopedData of payload (inner content of
    // type 1.2.840.113549.1.7.kind) for alice under another key.
    Bytes innerEnvelope(const Bytes &payload, unsigned char kind = 1) {
        const Bytes key2 = pattern(16, 43);
        const Bytes iv2 = pattern(16, 44);
        const auto encrypted = qbr::test::opensslFilter(
            "enc -aes-128-cbc -K " + qbr::test::toHex(key2) + " -iv " + qbr::test::toHex(iv2), payload);
        if (!encrypted.has_value())
            return {};
        Parts p;
        p.infos = {districts.recipient(Scheme::Bf, alice, key2)};
        p.kind = kind;
        p.alg = algId(iv2);
        p.enc = *encrypted;
        return contentOctets(contentOctets(contentOctets(assemble(p), 0), 11), 0);
    }
    // The content octets of an EncryptedData of payload (Data) made by
    // `openssl cms -EncryptedData_encrypt` under innerEncryptedKey().
    static Bytes innerEncrypted(const Bytes &payload) {
        const auto made = qbr::test::opensslFilter("cms -EncryptedData_encrypt -binary -outform DER -aes128 -secretkey " +
                                                       qbr::test::toHex(innerEncryptedKey()),
                                                   payload);
        if (!made.has_value() || made->empty())
            return {};
        return contentOctets(contentOctets(contentOctets(*made, 0), 11), 0);
    }
    // A started reader; with keyedInner its coders begin with
    // keyedEncryptedDataCoder, then the library's.  The EncryptedData
    // reader gets its own list, as the secure-file readers give theirs: the
    // library's coders without the PKCS #7 content coders, so that its
    // inner content goes to the content coders it adds after them.
    std::unique_ptr<Pkcs7> start(bool isEnveloped, bool keyedInner = false) {
        std::vector<ZkDerCoder> coders;
        if (keyedInner)
            coders.push_back(keyedEncryptedDataCoder);
        if (keyedInner || !isEnveloped) {
            const ZkDerCoderArray defaults = CorxDefaultDerCoders();
            const ZkDerCoder content[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7SignedData, ZkDerCoderPkcs7EnvelopedData,
                                          ZkDerCoderPkcs7DigestedData, ZkDerCoderPkcs7EncryptedData};
            for (ZkU32 i = 0; i < defaults.count; ++i)
                if (isEnveloped || std::find(std::begin(content), std::end(content), defaults.coders[i]) ==
                                       std::end(content))
                    coders.push_back(defaults.coders[i]);
        }
        ZkPkcs7ReadInfo info{coders.data(), static_cast<ZkU32>(coders.size()), nullptr, 0, nullptr};
        auto reader = std::make_unique<Pkcs7>(
            env.ctx(), isEnveloped ? ZkPkcs7ImplReadEnvelopedData : ZkPkcs7ImplReadEncryptedData,
            coders.empty() ? nullptr : &info);
        EXPECT_EQ(reader->status(), 0);
        EXPECT_EQ(ZkPkcs7ReadInit(*reader), 0);
        if (isEnveloped) {
            Identity id = decodedIdentity(env, alice);
            ZkPkcs7RecipientKeyInfo info{id.get(), aliceKey.get()};
            EXPECT_EQ(ZkSetPkcs7Param(*reader, ZkPkcs7ParamRecipient, &info), 0);
        } else {
            ZkItem item{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
            EXPECT_EQ(ZkSetPkcs7Param(*reader, ZkPkcs7ParamSpecifiedSymKey, &item), 0);
        }
        return reader;
    }

    // ReadUpdate or ReadFinal; an inner EnvelopedData that stops for its
    // recipient (538) is given alice's key, and the call goes on with the
    // rest of its input.
    int readCall(ZkPkcs7Object *reader, bool final, const unsigned char *in, ZkU32 length, ZkU32 *consumed,
                 unsigned char *out, ZkU32 size, ZkU32 *written) {
        auto call = final ? ZkPkcs7ReadFinal : ZkPkcs7ReadUpdate;
        int status = call(reader, in, length, consumed, out, size, written);
        if (status != ZK_ERROR_CHOOSE_RECIPIENT)
            return status;
        ZkPkcs7NestedContent *nested = nullptr;
        EXPECT_EQ(ZkGetPkcs7Param(reader, ZkPkcs7ParamNestedContent, reinterpret_cast<void **>(&nested)), 0);
        if (nested == nullptr)
            return status;
        Identity id = decodedIdentity(env, alice);
        ZkPkcs7RecipientKeyInfo info{id.get(), aliceKey.get()};
        EXPECT_EQ(ZkSetPkcs7Param(nested->object, ZkPkcs7ParamRecipient, &info), 0) << env.trail();
        ZkU32 more = 0;
        status = call(reader, length != *consumed ? in + *consumed : nullptr, length - *consumed, &more, out, size,
                      written);
        *consumed += more;
        return status;
    }

    // A read of a message nested layers deep: up to the nesting limit (16)
    // it hands out the payload; deeper it answers 75 with nothing handed out.
    void expectNestingLimit(const ReadResult &r, int layers, const Bytes &payload) {
        if (layers <= 16) {
            EXPECT_EQ(r.status, 0) << env.trail();
            EXPECT_TRUE(r.output == payload) << r.output.size() << " octets";
        } else {
            EXPECT_EQ(r.status, ZK_ERROR_UNSUPPORTED) << env.trail();
            EXPECT_TRUE(r.output.empty()) << r.output.size() << " octets";
        }
    }

    // Reads message in chunks of chunk octets; each call that stops with 538
    // sets alice's key in the deepest reader, the EnvelopedData that waits
    // for it, and goes on with the rest.
    ReadResult readGivingDeepest(ZkPkcs7Object *reader, const Bytes &message, std::size_t chunk) {
        ReadResult result;
        Bytes buffer(message.size() + 64);
        for (std::size_t at = 0;;) {
            const std::size_t end = std::min(message.size(), at + chunk);
            const bool final = end == message.size();
            auto call = final ? ZkPkcs7ReadFinal : ZkPkcs7ReadUpdate;
            int status = ZK_ERROR_CHOOSE_RECIPIENT;
            for (int stops = 0; status == ZK_ERROR_CHOOSE_RECIPIENT && stops < 64; ++stops) {
                ZkU32 consumed = 0, written = 0;
                status = call(reader, end != at ? message.data() + at : nullptr, static_cast<ZkU32>(end - at),
                              &consumed, buffer.data(), static_cast<ZkU32>(buffer.size()), &written);
                at += consumed;
                result.output.insert(result.output.end(), buffer.begin(), buffer.begin() + written);
                if (status != ZK_ERROR_CHOOSE_RECIPIENT)
                    break;
                ZkPkcs7Object *deepest = reader;
                for (ZkPkcs7NestedContent *nested = nullptr;
                     ZkGetPkcs7Param(deepest, ZkPkcs7ParamNestedContent, reinterpret_cast<void **>(&nested)) == 0 &&
                     nested != nullptr && nested->object != nullptr;
                     nested = nullptr)
                    deepest = nested->object;
                Identity id = decodedIdentity(env, alice);
                ZkPkcs7RecipientKeyInfo info{id.get(), aliceKey.get()};
                EXPECT_EQ(ZkSetPkcs7Param(deepest, ZkPkcs7ParamRecipient, &info), 0) << env.trail();
            }
            if (status != 0) {
                result.status = status;
                return result;
            }
            if (at != end) {
                result.status = -3;
                return result;
            }
            if (final)
                break;
        }
        return result;
    }

    // Update calls ending at cuts with room for any output, then ReadFinal
    // with the rest; a call that leaves input fails the read (-3).
    ReadResult readRoomy(ZkPkcs7Object *reader, const Bytes &message, const std::vector<std::size_t> &cuts) {
        ReadResult result;
        Bytes buffer(message.size() + 64);
        std::size_t at = 0;
        std::vector<std::size_t> ends = cuts;
        ends.push_back(message.size());
        for (std::size_t e = 0; e < ends.size(); ++e) {
            ZkU32 consumed = 0, written = 0;
            const ZkU32 length = static_cast<ZkU32>(ends[e] - at);
            const int status = readCall(reader, e + 1 == ends.size(), length != 0 ? message.data() + at : nullptr,
                                        length, &consumed, buffer.data(), static_cast<ZkU32>(buffer.size()), &written);
            result.output.insert(result.output.end(), buffer.begin(), buffer.begin() + written);
            if (status != 0) {
                result.status = status;
                return result;
            }
            if (consumed != length) {
                result.status = -3;
                return result;
            }
            at += consumed;
        }
        return result;
    }
};

TEST_F(Pkcs7HoldBackTest, StructuredInnerContentAroundTheHeldBackTail) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    OpensslInner maker;
    ASSERT_TRUE(maker.ready());
    const std::vector<std::size_t> chunks{1, 15, 16, 17, 4096, 65535, 65536, 65537};
    for (const auto &line : qbr::test::readDataFile("pkcs7/structured_hold_back.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 2u) << line.lineNumber;
        const bool isSigned = f[0] == "signed";
        const bool isEnvelope = f[0] == "enveloped";
        const bool isEncrypted = f[0] == "encrypted";
        const std::size_t length = std::stoul(f[1]);
        const std::size_t extra = f.size() > 2 ? std::stoul(f[2]) : 0;
        Bytes payload, inner;
        if (isEnvelope || isEncrypted) {
            std::mt19937 rng(static_cast<unsigned>(line.lineNumber));
            payload = qbr::test::randomBytes(rng, length);
            inner = isEnvelope ? innerEnvelope(payload) : innerEncrypted(payload);
            ASSERT_FALSE(inner.empty()) << "line " << line.lineNumber;
            // Octets after the EncryptedContentInfo: it does not end the body.
            inner.insert(inner.end(), extra, 0x00);
        } else {
            // extra: the addresses of the receipt request.
            std::tie(payload, inner) = maker.ofLength(isSigned, length, static_cast<unsigned>(line.lineNumber), extra);
            ASSERT_EQ(inner.size(), length) << "line " << line.lineNumber << ": no payload gives that length";
        }
        const auto encrypted = qbr::test::opensslFilter(
            "enc -aes-128-cbc -K " + qbr::test::toHex(key) + " -iv " + qbr::test::toHex(iv), inner);
        ASSERT_TRUE(encrypted.has_value());
        const unsigned char kind = isEnvelope ? 3 : isEncrypted ? 6 : isSigned ? 2 : 5;
        for (const bool isEnveloped : {true, false}) {
            for (const bool damaged : {false, true}) {
                // Trailing octets longer than the tail reach the inner
                // reader before the last block: with a damaged last block
                // besides, a read in chunks meets them first (20), a whole
                // read the padding (21).
                if (damaged && extra > 65536)
                    continue;
                Bytes message = isEnveloped ? enveloped(kind, *encrypted) : encryptedData(kind, *encrypted);
                // The last octet of the block before the last flips the
                // last padding octet past any padding length.
                if (damaged)
                    message[message.size() - 17] ^= 0x80;
                const int want = damaged                                   ? ZK_ERROR_INVALID_PAD
                                 : (isEnvelope || isEncrypted) && extra != 0 ? ZK_ERROR_INVALID_ENCODING
                                                                              : 0;
                const std::string where = "line " + std::to_string(line.lineNumber) + " " +
                                          (isEnveloped ? "EnvelopedData" : "EncryptedData") +
                                          (damaged ? " damaged" : "");
                SCOPED_TRACE(where);
                auto check = [&](const ReadResult &r, const std::string &how) {
                    EXPECT_EQ(r.status, want) << how << " " << env.trail();
                    if (want == 0 && r.status == 0) {
                        EXPECT_TRUE(r.output == payload) << how << ": " << r.output.size() << " octets of "
                                                         << payload.size();
                    }
                };
                // Whole, with room.
                check(readRoomy(start(isEnveloped, isEncrypted)->get(), message, {}), "whole");
                // Whole, first with one octet too little room: 22 naming
                // the payload, nothing written, then exactly that.
                {
                    auto reader = start(isEnveloped, isEncrypted);
                    Bytes small(payload.size() - 1, 0xA5);
                    ZkU32 consumed = 0, written = 0;
                    int status = readCall(*reader, true, message.data(), static_cast<ZkU32>(message.size()), &consumed,
                                          small.data(), static_cast<ZkU32>(small.size()), &written);
                    if (want != 0) {
                        EXPECT_EQ(status, want) << "short";
                    } else {
                        EXPECT_EQ(status, ZK_ERROR_BUFFER_TOO_SMALL) << "short " << env.trail();
                        EXPECT_EQ(written, payload.size()) << "short";
                        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char c) { return c == 0xA5; }))
                            << "short: output written";
                        Bytes out(written);
                        ZkU32 consumed2 = 0, written2 = 0;
                        status = ZkPkcs7ReadFinal(*reader, message.data() + consumed,
                                                  static_cast<ZkU32>(message.size() - consumed), &consumed2,
                                                  out.data(), static_cast<ZkU32>(out.size()), &written2);
                        EXPECT_EQ(status, 0) << "short, repeat " << env.trail();
                        EXPECT_EQ(written2, payload.size()) << "short, repeat";
                        EXPECT_EQ(consumed + consumed2, message.size()) << "short, repeat";
                        EXPECT_TRUE(out == payload) << "short, repeat";
                    }
                }
                // Chunks, with room and by the output-buffer protocol.
                for (std::size_t chunk : chunks) {
                    // Small chunks over the long cases, and byte by byte
                    // beside 15, 16 and 17, add time, not cases.
                    if ((chunk < 4096 && inner.size() > 100000) || (chunk == 1 && damaged))
                        continue;
                    const std::vector<std::size_t> cuts = every(chunk, message.size());
                    check(readRoomy(start(isEnveloped, isEncrypted)->get(), message, cuts), "roomy chunks " + std::to_string(chunk));
                    if (chunk == 1 || isEnvelope)
                        continue; // (the protocol's reads stop at 538)
                    check(readPieces(start(isEnveloped, isEncrypted)->get(), message, cuts),
                          "protocol chunks " + std::to_string(chunk));
                }
                // 4096-octet updates, then more than 64 KiB in the final call.
                const std::size_t tail = 65536 + 33;
                std::vector<std::size_t> cuts;
                if (message.size() > tail + 1)
                    for (std::size_t at = 4096; at < message.size() - tail; at += 4096)
                        cuts.push_back(at);
                cuts.push_back(message.size() > tail + 1 ? message.size() - tail : 1);
                check(readRoomy(start(isEnveloped, isEncrypted)->get(), message, cuts), "long final");
                if (!isEnvelope)
                    check(readPieces(start(isEnveloped, isEncrypted)->get(), message, cuts), "long final, protocol");
            }
        }
    }
}


// Inner contents nested in turn as EncryptedData and EnvelopedData, the
// outermost an EncryptedData read with the coders of start(false, true), the
// innermost Data: each inner EnvelopedData stops for its recipient (538) and
// is given alice's key.  Readers nest at most 16 parent links deep: up to 16
// layers around the Data the payload is read, whole and in chunks of 7;
// deeper, every read answers 75 with nothing handed out.
TEST_F(Pkcs7HoldBackTest, AlternatingEncryptedAndEnvelopedLayersStopAtTheNestingLimit) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    const Bytes payload = pattern(300, 46);
    const Bytes key2 = pattern(16, 43);
    const Bytes iv2 = pattern(16, 44);
    const Bytes recipient2 = districts.recipient(Scheme::Bf, alice, key2);
    auto encrypt = [](const Bytes &k, const Bytes &v, const Bytes &plain) {
        const auto out = qbr::test::opensslFilter("enc -aes-128-cbc -K " + qbr::test::toHex(k) + " -iv " +
                                                      qbr::test::toHex(v),
                                                  plain);
        EXPECT_TRUE(out.has_value());
        return out.value_or(Bytes{});
    };
    // The message of `layers` layers; layer 0 (the outermost) an
    // EncryptedData under key, odd layers EnvelopedData to alice under key2,
    // the other even ones EncryptedData under innerEncryptedKey().
    auto build = [&](int layers) {
        Bytes content = payload;
        unsigned char kind = 1;
        for (int layer = layers - 1; layer >= 0; --layer) {
            Bytes message;
            if (layer % 2 == 1) {
                Parts p;
                p.infos = {recipient2};
                p.kind = kind;
                p.alg = algId(iv2);
                p.enc = encrypt(key2, iv2, content);
                message = assemble(p);
                kind = 3;
            } else {
                message = encryptedData(kind, encrypt(layer == 0 ? key : innerEncryptedKey(), iv, content));
                kind = 6;
            }
            if (layer != 0)
                content = contentOctets(contentOctets(contentOctets(message, 0), 11), 0);
            else
                return message;
        }
        return Bytes{};
    };
    for (const int layers : {1, 2, 3, 8, 15, 16, 17, 18, 40}) {
        const Bytes message = build(layers);
        ASSERT_FALSE(message.empty()) << layers;
        for (const std::size_t chunk : {message.size(), std::size_t{7}}) {
            SCOPED_TRACE(std::to_string(layers) + " layers, chunks of " + std::to_string(chunk));
            auto reader = start(false, true);
            expectNestingLimit(readGivingDeepest(reader->get(), message, chunk), layers, payload);
        }
    }
}

// SignedData and DigestedData readers given their own coders, as the
// secure-file readers give theirs: the library's without the PKCS #7 content
// coders.  Each reader adds the Data, EnvelopedData, SignedData and
// DigestedData coders after them, so each of those inner contents gets its
// reader: a whole read without a key stops where an inner EnvelopedData
// waits for its recipient (538); given alice's key there, every read, whole
// and in chunks, hands out the payload, and a DigestedData's digest matches.
// The cases are in tests/data/pkcs7/signed_digested_inner.txt.
TEST_F(Pkcs7HoldBackTest, SignedAndDigestedDataReadEachInnerContentAfterTheCallersCoders) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    OpensslInner maker;
    ASSERT_TRUE(maker.ready());
    std::vector<ZkDerCoder> coders;
    const ZkDerCoderArray defaults = CorxDefaultDerCoders();
    const ZkDerCoder content[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7SignedData, ZkDerCoderPkcs7EnvelopedData,
                                  ZkDerCoderPkcs7DigestedData, ZkDerCoderPkcs7EncryptedData};
    for (ZkU32 i = 0; i < defaults.count; ++i)
        if (std::find(std::begin(content), std::end(content), defaults.coders[i]) == std::end(content))
            coders.push_back(defaults.coders[i]);
    ZkPkcs7ReadInfo readInfo{coders.data(), static_cast<ZkU32>(coders.size()), nullptr, 0, nullptr};
    ZkDerCoderArray coderArray{static_cast<ZkU32>(coders.size()), coders.data()};
    for (const auto &line : qbr::test::readDataFile("pkcs7/signed_digested_inner.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << line.lineNumber;
        SCOPED_TRACE("signed_digested_inner.txt line " + std::to_string(line.lineNumber));
        const bool outerSigned = f[0] == "signed";
        std::mt19937 rng(static_cast<unsigned>(line.lineNumber));
        const Bytes payload = qbr::test::randomBytes(rng, std::stoul(f[2]));
        const unsigned char kind = f[1] == "enveloped" ? 3 : f[1] == "signed" ? 2 : 5;
        const Bytes inner = kind == 3 ? innerEnvelope(payload) : maker.body(kind == 2, payload);
        ASSERT_FALSE(inner.empty());
        const Bytes message = maker.around(outerSigned, kind, inner);
        ASSERT_FALSE(message.empty());
        auto start = [&] {
            auto reader = std::make_unique<Pkcs7>(
                env.ctx(), outerSigned ? ZkPkcs7ImplReadSignedData : ZkPkcs7ImplReadDigestedData,
                outerSigned ? static_cast<void *>(&readInfo) : static_cast<void *>(&coderArray));
            EXPECT_EQ(reader->status(), 0);
            EXPECT_EQ(ZkPkcs7ReadInit(*reader), 0);
            return reader;
        };
        {
            auto reader = start();
            Bytes out(message.size());
            ZkU32 consumed = 0, written = 0;
            EXPECT_EQ(ZkPkcs7ReadFinal(*reader, message.data(), static_cast<ZkU32>(message.size()), &consumed,
                                       out.data(), static_cast<ZkU32>(out.size()), &written),
                      std::stoi(f[3]))
                << env.trail();
        }
        for (const std::size_t chunk : {message.size(), std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            auto reader = start();
            const ReadResult r = readRoomy(reader->get(), message, every(chunk, message.size()));
            EXPECT_EQ(r.status, 0) << env.trail();
            EXPECT_TRUE(r.output == payload) << r.output.size() << " octets";
            if (!outerSigned && r.status == 0) {
                void *result = nullptr;
                ASSERT_EQ(ZkGetPkcs7Param(*reader, ZkPkcs7ParamDigestResult, &result), 0);
                EXPECT_EQ(static_cast<ZkPkcs7DigestResult *>(result)->match, 1u);
            }
        }
    }
}

// Layers around a Data: an outermost SignedData or DigestedData, read by its
// reader with the coders of the test above, then EnvelopedData and the
// outer type in turn, or EnvelopedData only; each inner EnvelopedData is
// given alice's key when it stops with 538.  An inner EnvelopedData hands
// out the plaintext it holds back only with its final call, which the
// reader around it makes with the last of its content.  Readers nest at
// most 16 parent links deep: up to 16 layers the payload is read, whole and
// in chunks of 7; deeper, every read answers 75 with nothing handed out.
TEST_F(Pkcs7HoldBackTest, SignedOrDigestedAndEnvelopedLayersStopAtTheNestingLimit) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    OpensslInner maker;
    ASSERT_TRUE(maker.ready());
    std::vector<ZkDerCoder> coders;
    const ZkDerCoderArray defaults = CorxDefaultDerCoders();
    const ZkDerCoder content[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7SignedData, ZkDerCoderPkcs7EnvelopedData,
                                  ZkDerCoderPkcs7DigestedData, ZkDerCoderPkcs7EncryptedData};
    for (ZkU32 i = 0; i < defaults.count; ++i)
        if (std::find(std::begin(content), std::end(content), defaults.coders[i]) == std::end(content))
            coders.push_back(defaults.coders[i]);
    ZkPkcs7ReadInfo readInfo{coders.data(), static_cast<ZkU32>(coders.size()), nullptr, 0, nullptr};
    ZkDerCoderArray coderArray{static_cast<ZkU32>(coders.size()), coders.data()};
    const Bytes payload = pattern(300, 47);
    // Layer 0 (the outermost) and the other even layers SignedData or
    // DigestedData, the odd ones EnvelopedData; with everyEnveloped all
    // inner layers are EnvelopedData.
    auto build = [&](bool isSigned, bool everyEnveloped, int layers) {
        Bytes inner = payload;
        unsigned char kind = 1;
        for (int layer = layers - 1; layer >= 0; --layer) {
            if (layer != 0 && (everyEnveloped || layer % 2 == 1)) {
                inner = innerEnvelope(inner, kind);
                kind = 3;
                continue;
            }
            const Bytes message = maker.around(isSigned, kind, inner);
            if (layer == 0 || message.empty())
                return message;
            inner = contentOctets(contentOctets(contentOctets(message, 0), 11), 0);
            kind = isSigned ? 2 : 5;
        }
        return Bytes{};
    };
    for (const bool isSigned : {true, false}) {
        for (const bool everyEnveloped : {false, true}) {
            for (const int layers : {1, 2, 3, 4, 5, 16, 17, 40}) {
                const Bytes message = build(isSigned, everyEnveloped, layers);
                ASSERT_FALSE(message.empty()) << layers;
                for (const std::size_t chunk : {message.size(), std::size_t{7}}) {
                    SCOPED_TRACE(std::string(isSigned ? "SignedData, " : "DigestedData, ") +
                                 (everyEnveloped ? "then EnvelopedData, " : "alternating, ") + std::to_string(layers) +
                                 " layers, chunks of " + std::to_string(chunk));
                    Pkcs7 reader(env.ctx(), isSigned ? ZkPkcs7ImplReadSignedData : ZkPkcs7ImplReadDigestedData,
                                 isSigned ? static_cast<void *>(&readInfo) : static_cast<void *>(&coderArray));
                    ASSERT_EQ(reader.status(), 0);
                    ASSERT_EQ(ZkPkcs7ReadInit(reader), 0);
                    expectNestingLimit(readGivingDeepest(reader, message, chunk), layers, payload);
                }
            }
        }
    }
}

// A reader whose last block goes alone (as the secure-file readers set it):
// a fault in the inner content before the held-back tail decides over bad
// padding of the last block, whether the last block comes in an Update or
// in the final call with the rest of the input.  The SignedData's signer
// infos (a receipt request to 3000 addresses) are longer than the tail, so
// the certificates' tag, here made unknown, lies before it.
TEST_F(Pkcs7HoldBackTest, LastBlockAloneAFaultBeforeTheTailDecidesOverBadPadding) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    OpensslInner maker;
    ASSERT_TRUE(maker.ready());
    Bytes inner = maker.ofLength(true, 80000, 7, 3000).second;
    ASSERT_EQ(inner.size(), 80000u);
    // Step over version, digestAlgorithms and encapContentInfo to the [0]
    // of the certificates.
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t header = inner.at(at + 1) < 0x80 ? 2 : 2 + (inner.at(at + 1) & 0x7F);
        at += header + contentOctets(inner, at).size();
    }
    ASSERT_EQ(inner.at(at), 0xA0);
    ASSERT_GT(inner.size() - at, 65536u + 16u);
    inner[at] = 0xA5;
    const auto encrypted = qbr::test::opensslFilter(
        "enc -aes-128-cbc -K " + qbr::test::toHex(key) + " -iv " + qbr::test::toHex(iv), inner);
    ASSERT_TRUE(encrypted.has_value());
    const Bytes faulty = enveloped(2, *encrypted);
    Bytes both = faulty;
    both[both.size() - 17] ^= 0x80;
    auto lastBlockAlone = [&] {
        auto reader = start(true);
        EXPECT_EQ(qbr::p7::envReaderLastBlockAlone(*reader), 0);
        return reader;
    };
    // The fault alone: what every read of both faults must answer.
    const int want = readRoomy(lastBlockAlone()->get(), faulty, {}).status;
    ASSERT_NE(want, 0);
    ASSERT_NE(want, ZK_ERROR_INVALID_PAD);
    const std::size_t end = both.size();
    const std::vector<std::vector<std::size_t>> cuts{
        {}, {end - 16}, {end - 17}, {end - 100}, {end - 16 - 65536}, {end / 2}, every(4096, end), every(65537, end)};
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.empty() ? std::string("whole") : std::to_string(c.size()) + " cuts from " + std::to_string(c[0]));
        EXPECT_EQ(readRoomy(lastBlockAlone()->get(), both, c).status, want) << env.trail();
    }
}

// The key server's private-key step for the readers below: the BF key of
// the identity asked for, derived from the model district's master secret
// (the district alice's recipient infos are wrapped under), counted.
ZkParameterObject *gNestedMaster = nullptr;
int gNestedIssued = 0;

int issueNestedKey(ZkTransportCtx *, ZkIdentityObject *identity, ZkPolicyCtx *, ZkStorageCtx *, void *certRequest,
                   ZkCertObject *cert, ZkKeyObject *key, std::uint32_t) {
    if (certRequest != nullptr || cert != nullptr || key == nullptr || gNestedMaster == nullptr)
        return ZK_ERROR_UNIMPLEMENTED;
    ++gNestedIssued;
    return ZkDeriveIBEKey(ZkIBEKeyDeriveImplBfType1, nullptr, gNestedMaster, nullptr, identity->encoding.data,
                          identity->encoding.len, key);
}

// ---------------------------------------------------------------------------
// Inner contents that wait for a key of their own, read through an outer
// reader: the cases are in tests/data/pkcs7/nested_choose.txt.  An
// identity-bound EncryptedData inside stops the outer read with 538; the
// caller reads the identity from the inner reader (ZkPkcs7ParamNestedContent
// down to the one that answers ZkPkcs7ParamRecipientIdentity) and sets
// ZkPkcs7ParamRecipientIndex on the outer reader, which passes it to the
// EncryptedData reader it holds.  An EnvelopedData inside stops likewise;
// its recipients come from the outer reader (ZkPkcs7ParamRecipientList asks
// the nested reader) and the inner reader gets alice's key, or (envbyindex)
// ZkPkcs7ParamRecipientIndex set on the outer reader obtains it from the
// key server, once per stop.  A call made in the stop without the key
// answers 538 again and takes nothing, an update without input too, which
// leaves every reader in its state; with nothing waiting such an update
// answers 0, taking and writing nothing.  Reads with
// room for any output and by the output-buffer protocol (first no buffer:
// a 22 names the length and writes nothing, the same call with exactly that
// much room succeeds) hand out the payload, nothing twice, nothing lost.
// No stop is recorded as an error, by the waiting reader or those around it.
class Pkcs7NestedStopTest : public Pkcs7HoldBackTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(qbr::test::localtest::generatedDir().empty()) << "tools/make-ksinfo failed";
        ZkFileCtx *files = nullptr;
        ASSERT_EQ(ZkCreateFileCtx(env.ctx(), qbr::test::localtest::platformFileImpl(), nullptr, &files), 0);
        ASSERT_EQ(ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamFileCtx, files), 0);
        ZkDestroyFileCtx(&files);
        transport = std::make_unique<qbr::test::localtest::Transport>(env.ctx(), qbr::test::localtest::generatedDir());
        ASSERT_EQ(transport->status, 0) << env.trail();
        // Private keys come from the model district; symmetric keys stay
        // the local test transport's.
        gNestedMaster = districts.master(Scheme::Bf).get();
        gNestedIssued = 0;
        transport->t->DownloadKeyAndCert = issueNestedKey;
        useAppId("nested-files");
    }
    // The application identity of the identity-bound EncryptedData.
    void useAppId(const char *commonName) {
        ZkIdentityObject *made = nullptr;
        ASSERT_EQ(ZkCreateIdentityObject(env.ctx(), ZkIdentityImplBasic, nullptr, &made), 0);
        appId.reset(made);
        ZkAppIdInfo info{};
        info.commonName = commonName;
        info.time = ZkTime{2026, 1, 1, 0, 0, 0};
        info.district = "localtest.qro#1";
        info.application = "aes";
        info.algorithm = 21;
        info.keySize = 128;
        ASSERT_EQ(ZkSetIdentityParam(appId.get(), ZkIdentityParamAppId, &info), 0);
        void *text = nullptr;
        ASSERT_EQ(ZkGetIdentityParam(appId.get(), ZkIdentityParamAppIdString, &text), 0);
        appIdText = static_cast<ZkAppIdStringInfo *>(text)->text;
    }
    void TearDown() override {
        gNestedMaster = nullptr;
        transport.reset();
        ZkSetLibCtxParam(env.ctx(), ZkLibCtxParamFileCtx, nullptr);
    }

    // The content octets of an EncryptedData of payload (Data) written by
    // our writer under the application identity's key, which the writer
    // fetches through the local test transport.
    Bytes idBoundEncrypted(const Bytes &payload) {
        Pkcs7 writer(env.ctx(), ZkPkcs7ImplWriteEncryptedData);
        const Bytes vector = pattern(16, 48);
        ZkPkcs7EncSymFromIdInfo info{appId.get(), vector.data(), 16, nullptr, 0};
        EXPECT_EQ(ZkSetPkcs7Param(writer, ZkPkcs7ParamEncSymFromId, &info), 0) << env.trail();
        EXPECT_EQ(ZkPkcs7WriteInit(writer, nullptr, nullptr, transport->t, nullptr), 0) << env.trail();
        Bytes out;
        EXPECT_EQ(writeAll(writer, payload, {}, out, false), 0) << env.trail();
        if (out.empty())
            return {};
        return contentOctets(contentOctets(contentOctets(out, 0), 11), 0);
    }

    // Answers a stop with 538 of the outer reader, as a caller does.
    void answerStop(ZkPkcs7Object *outer) {
        std::vector<ZkPkcs7Object *> chain{outer};
        for (ZkPkcs7NestedContent *nested = nullptr;
             ZkGetPkcs7Param(chain.back(), ZkPkcs7ParamNestedContent, reinterpret_cast<void **>(&nested)) == 0 &&
             nested != nullptr && nested->object != nullptr;
             nested = nullptr)
            chain.push_back(nested->object);
        for (ZkPkcs7Object *reader : chain) {
            void *identity = nullptr;
            if (ZkGetPkcs7Param(reader, ZkPkcs7ParamRecipientIdentity, &identity) != 0)
                continue;
            // An identity-bound EncryptedData waits: its identity, then
            // the key through the outer reader.
            void *text = nullptr;
            EXPECT_EQ(ZkGetIdentityParam(static_cast<ZkIdentityObject *>(identity), ZkIdentityParamAppIdString, &text),
                      0);
            if (text != nullptr) {
                EXPECT_EQ(std::string(static_cast<ZkAppIdStringInfo *>(text)->text), appIdText);
            }
            EXPECT_NE(reader, outer) << "the outer reader waits for no identity's key";
            ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport->t};
            EXPECT_EQ(ZkSetPkcs7Param(outer, ZkPkcs7ParamRecipientIndex, &index), 0) << env.trail();
            return;
        }
        // An EnvelopedData waits: one recipient, alice, read through the
        // outer reader; the key goes to the reader that waits, the deepest,
        // or (byIndex) the key server gives it through the outer reader.
        void *list = nullptr;
        EXPECT_EQ(ZkGetPkcs7Param(outer, ZkPkcs7ParamRecipientList, &list), 0) << env.trail();
        if (list != nullptr) {
            ZkU32 count = 0, last = 0;
            EXPECT_EQ(ZkGetIdentityListCount(static_cast<ZkIdentityList *>(list), &count, &last), 0);
            EXPECT_EQ(count, 1u);
            ZkIdentityObject *listed = nullptr;
            EXPECT_EQ(ZkGetIdentityListIdentity(static_cast<ZkIdentityList *>(list), 0, &listed), 0);
            Identity expected = decodedIdentity(env, alice);
            int same = 0;
            EXPECT_EQ(CorxIsSameIdentity(listed, expected.get(), &same), 0);
            EXPECT_EQ(same, 1) << "the recipient listed is not alice";
        }
        if (byIndex) {
            ZkPkcs7RecipientIndexInfo index{0, nullptr, nullptr, transport->t};
            EXPECT_EQ(ZkSetPkcs7Param(outer, ZkPkcs7ParamRecipientIndex, &index), 0) << env.trail();
            return;
        }
        Identity id = decodedIdentity(env, alice);
        ZkPkcs7RecipientKeyInfo info{id.get(), aliceKey.get()};
        EXPECT_EQ(ZkSetPkcs7Param(chain.back(), ZkPkcs7ParamRecipient, &info), 0) << env.trail();
    }

    struct NestedRead {
        int status = 0;
        Bytes output;
        int stops = 0;
    };

    struct EmptyUpdate {
        int status = 0;
        ZkU32 consumed = 0;
        ZkU32 written = 0;
    };
    // ZkPkcs7ReadUpdate without input (NULL, length 0) into out.
    static EmptyUpdate emptyUpdate(ZkPkcs7Object *reader, unsigned char *out, std::size_t size) {
        EmptyUpdate e;
        e.status = ZkPkcs7ReadUpdate(reader, nullptr, 0, &e.consumed, out, static_cast<ZkU32>(size), &e.written);
        return e;
    }
    // The state words of the reader and the readers it holds.
    static std::vector<ZkU32> chainStates(const ZkPkcs7Object *reader) {
        std::vector<ZkU32> states;
        for (const ZkPkcs7Object *at = reader; at != nullptr; at = at->nested.object)
            states.push_back(at->state);
        return states;
    }
    void expectStopUnrecorded(const char *what) const {
        const std::vector<ZkU32> recorded = env.tc().lastStatuses();
        EXPECT_TRUE(std::find(recorded.begin(), recorded.end(), ZK_ERROR_CHOOSE_RECIPIENT) == recorded.end())
            << what << " recorded as an error: " << env.trail();
    }

    // Update calls ending at cuts, then ReadFinal with the rest.  With
    // protocol, every call is made first with a buffer of `small` octets
    // (none: a NULL buffer); a 22 must name more than that and write
    // nothing, and the same call with exactly that room must succeed with
    // exactly that output.  Each 538 is checked to repeat without taking
    // anything while no key is given, and then answered.
    NestedRead readNested(ZkPkcs7Object *reader, const Bytes &message, const std::vector<std::size_t> &cuts,
                          bool protocol, std::size_t small = 0) {
        NestedRead r;
        std::vector<std::size_t> ends = cuts;
        ends.push_back(message.size());
        Bytes roomy(protocol ? 0 : message.size() + 64);
        std::size_t at = 0;
        for (std::size_t e = 0; e < ends.size(); ++e) {
            const bool final = e + 1 == ends.size();
            auto call = final ? ZkPkcs7ReadFinal : ZkPkcs7ReadUpdate;
            const std::size_t end = ends[e];
            for (int guard = 0;; ++guard) {
                if (guard == 64) {
                    r.status = -7;
                    return r;
                }
                auto in = [&] { return end != at ? message.data() + at : nullptr; };
                auto length = [&] { return static_cast<ZkU32>(end - at); };
                ZkU32 consumed = 0, written = 0;
                int status = 0;
                if (!protocol) {
                    status = call(reader, in(), length(), &consumed, roomy.data(), static_cast<ZkU32>(roomy.size()),
                                  &written);
                    r.output.insert(r.output.end(), roomy.begin(), roomy.begin() + written);
                } else {
                    Bytes tiny(small, 0xA5);
                    status = call(reader, in(), length(), &consumed, small != 0 ? tiny.data() : nullptr,
                                  static_cast<ZkU32>(small), &written);
                    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                        if (written <= small) {
                            r.status = -1;
                            return r;
                        }
                        if (std::any_of(tiny.begin(), tiny.end(), [](unsigned char c) { return c != 0xA5; })) {
                            r.status = -5; // written into a buffer too small
                            return r;
                        }
                        at += consumed;
                        Bytes exact(written, 0xA5);
                        const ZkU32 named = written;
                        consumed = written = 0;
                        status = call(reader, in(), length(), &consumed, exact.data(), named, &written);
                        if (status == 0 && written != named) {
                            r.status = -2;
                            return r;
                        }
                        if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                            r.status = -6;
                            return r;
                        }
                        r.output.insert(r.output.end(), exact.begin(), exact.begin() + written);
                    } else if (written > small) {
                        r.status = -5;
                        return r;
                    } else {
                        r.output.insert(r.output.end(), tiny.begin(), tiny.begin() + written);
                    }
                }
                at += consumed;
                if (status == ZK_ERROR_CHOOSE_RECIPIENT) {
                    ++r.stops;
                    // A stop is no failure: nothing of it is recorded.
                    expectStopUnrecorded("the stop");
                    if (final || length() != 0) {
                        ZkU32 again = 0, none = 0;
                        EXPECT_EQ(call(reader, in(), length(), &again, nullptr, 0, &none), ZK_ERROR_CHOOSE_RECIPIENT)
                            << "the stop repeats without the key";
                        EXPECT_EQ(again, 0u) << "the repeated stop takes nothing";
                        EXPECT_EQ(none, 0u);
                        at += again;
                    }
                    // An update without input stops likewise: the read
                    // cannot go on, and nothing changes.
                    const std::vector<ZkU32> before = chainStates(reader);
                    const EmptyUpdate empty = emptyUpdate(reader, protocol ? nullptr : roomy.data(),
                                                          protocol ? 0 : roomy.size());
                    EXPECT_EQ(empty.status, ZK_ERROR_CHOOSE_RECIPIENT) << "an update without input while a reader waits";
                    EXPECT_EQ(empty.consumed, 0u);
                    EXPECT_EQ(empty.written, 0u);
                    expectStopUnrecorded("the stop of an update without input");
                    EXPECT_TRUE(chainStates(reader) == before) << "an update without input moved a reader";
                    answerStop(reader);
                    continue;
                }
                if (status != 0) {
                    r.status = status;
                    return r;
                }
                // With nothing waiting, an update without input takes
                // nothing, hands out nothing and answers 0.
                if (!final) {
                    const EmptyUpdate empty = emptyUpdate(reader, nullptr, 0);
                    EXPECT_EQ(empty.status, 0) << "an update without input, nothing waiting: " << env.trail();
                    EXPECT_EQ(empty.consumed, 0u);
                    EXPECT_EQ(empty.written, 0u);
                }
                if (final) {
                    if (at != end)
                        r.status = -4; // finished before the message ended
                    break;
                }
                if (at == end)
                    break;
            }
        }
        return r;
    }

    std::unique_ptr<qbr::test::localtest::Transport> transport;
    Identity appId;
    std::string appIdText;
    bool byIndex = false; // a waiting EnvelopedData gets its key by RecipientIndex
};

TEST_F(Pkcs7NestedStopTest, InnerContentsWaitingForTheirKeyThroughTheOuterReader) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command";
    OpensslInner maker;
    ASSERT_TRUE(maker.ready());
    for (const auto &line : qbr::test::readDataFile("pkcs7/nested_choose.txt")) {
        const auto &f = line.fields;
        ASSERT_GE(f.size(), 3u) << line.lineNumber;
        SCOPED_TRACE("nested_choose.txt line " + std::to_string(line.lineNumber));
        const std::string outer = f[0], innerType = f[1];
        const std::size_t finalLength = f.size() > 3 ? std::stoul(f[3]) : 0;
        std::mt19937 rng(static_cast<unsigned>(line.lineNumber));
        Bytes payload = qbr::test::randomBytes(rng, std::stoul(f[2]));
        Bytes inner;
        unsigned char kind = 0;
        int stopsWanted = 0;
        if (innerType == "idencrypted" || innerType == "idaligned") {
            // The longer name ends the identifier on a 16-octet boundary of
            // the inner content.
            useAppId(innerType == "idaligned" ? "nested-files-block-edge13" : "nested-files");
            inner = idBoundEncrypted(payload);
            if (innerType == "idaligned" && !inner.empty()) {
                // Over version and contentType to the end of the identifier.
                std::size_t at = 0;
                for (int element = 0; element < 4; ++element) {
                    const std::size_t header = inner.at(at + 1) < 0x80 ? 2 : 2 + (inner.at(at + 1) & 0x7F);
                    at += element == 1 ? header : header + contentOctets(inner, at).size();
                }
                ASSERT_EQ(at % 16, 0u) << "the identifier ends at " << at;
            }
            kind = 6;
            stopsWanted = 1;
        } else if (innerType == "enveloped" || innerType == "envbyindex") {
            inner = innerEnvelope(payload);
            kind = 3;
            stopsWanted = 1;
        } else {
            std::tie(payload, inner) = maker.ofLength(innerType == "signed", payload.size(), line.lineNumber);
            kind = innerType == "signed" ? 2 : 5;
        }
        ASSERT_FALSE(inner.empty());
        Bytes message;
        if (outer == "enveloped" || outer == "encrypted") {
            const auto encrypted = qbr::test::opensslFilter(
                "enc -aes-128-cbc -K " + qbr::test::toHex(key) + " -iv " + qbr::test::toHex(iv), inner);
            ASSERT_TRUE(encrypted.has_value());
            message = outer == "enveloped" ? enveloped(kind, *encrypted) : encryptedData(kind, *encrypted);
        } else {
            message = maker.around(outer == "signed", kind, inner);
        }
        ASSERT_FALSE(message.empty());
        // Every outer reader takes the library context's coders, which read
        // each of the inner content types.  An outer EnvelopedData is given
        // alice's key before the input, or (outerStops) it stops for it
        // first, before its inner content does.
        bool outerStops = false;
        auto startOuter = [&] {
            if (outer == "enveloped" && !outerStops)
                return start(true);
            auto reader = std::make_unique<Pkcs7>(env.ctx(), outer == "enveloped"   ? ZkPkcs7ImplReadEnvelopedData
                                                             : outer == "encrypted" ? ZkPkcs7ImplReadEncryptedData
                                                             : outer == "signed"    ? ZkPkcs7ImplReadSignedData
                                                                                    : ZkPkcs7ImplReadDigestedData);
            EXPECT_EQ(reader->status(), 0);
            EXPECT_EQ(ZkPkcs7ReadInit(*reader), 0);
            if (outer == "encrypted") {
                ZkItem item{const_cast<unsigned char *>(key.data()), static_cast<ZkU32>(key.size())};
                EXPECT_EQ(ZkSetPkcs7Param(*reader, ZkPkcs7ParamSpecifiedSymKey, &item), 0);
            }
            return reader;
        };
        for (const std::size_t chunk : {message.size(), std::size_t{1}, std::size_t{7}, std::size_t{16},
                                        std::size_t{4096}, std::size_t{65537}, std::size_t{0}}) {
            // The last round: the outer EnvelopedData stops for its own
            // recipient first, read in chunks of 16.
            outerStops = chunk == 0;
            if (outerStops && outer != "enveloped")
                continue;
            if ((chunk == 1 && message.size() > 20000) || ((chunk == 7 || chunk == 16) && message.size() > 100000))
                continue; // time, not cases
            // The calls before the last cover all but finalLength octets.
            std::vector<std::size_t> cuts = every(outerStops ? 16 : chunk, message.size() - finalLength);
            if (finalLength != 0)
                cuts.push_back(message.size() - finalLength);
            // With room; by the protocol from no buffer and from 5 octets.
            for (const std::size_t small : {std::size_t{SIZE_MAX}, std::size_t{0}, std::size_t{5}}) {
                const bool protocol = small != SIZE_MAX;
                SCOPED_TRACE((outerStops ? "outer stops, chunks of 16" : "chunks of " + std::to_string(chunk)) +
                             (protocol ? ", protocol from " + std::to_string(small) : std::string(", room")));
                auto reader = startOuter();
                byIndex = innerType == "envbyindex";
                const int issuedBefore = gNestedIssued;
                const NestedRead r = readNested(reader->get(), message, cuts, protocol, protocol ? small : 0);
                EXPECT_EQ(r.status, 0) << env.trail();
                EXPECT_EQ(r.stops, stopsWanted + (outerStops ? 1 : 0));
                // Each EnvelopedData that waited got its key from the key server.
                EXPECT_EQ(gNestedIssued - issuedBefore, byIndex ? r.stops : 0);
                EXPECT_TRUE(r.output == payload) << r.output.size() << " octets of " << payload.size();
                if (outer == "digested" && r.status == 0) {
                    void *result = nullptr;
                    ASSERT_EQ(ZkGetPkcs7Param(*reader, ZkPkcs7ParamDigestResult, &result), 0);
                    EXPECT_EQ(static_cast<ZkPkcs7DigestResult *>(result)->match, 1u);
                }
            }
        }
    }
}

} // namespace
} // namespace pkcs7_enveloped_test
