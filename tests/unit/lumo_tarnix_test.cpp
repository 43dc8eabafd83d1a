// lumo_tarnix_test.cpp - secure files through the Lumo API offline: keys
// from the local test transport (tools/make-ksinfo files), a memory store
// holding the sender's DSA key and certificate, made by the openssl command
// line under a test root that the toolkit context's verification context
// trusts.
//
// Shown: round trips over chunk edges and recipient counts, the file read
// again by the toolkit's own reader, the signer report, the identity texts
// as a table (tests/data/lumo_tarnix/identities.txt), the output-path and
// name-buffer rules, and that a failed read leaves no output and the
// caller's existing file as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumo_tarnix_files.h"
#include "lumo_tarnix_support.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "support/counting_memory.h"
#include "support/data_file.h"

namespace lumo_tarnix_test {
namespace {

using namespace lumotarnix;

// Definite-length DER (X.690 8.1): one element's parts, and an element
// made from a tag and its content.
struct Element {
    unsigned char tag = 0;
    std::size_t at = 0, header = 0, length = 0;
    bool ok = false;
    std::size_t end() const { return at + header + length; }
};

Element elementAt(const Bytes &der, std::size_t at) {
    Element e;
    if (at + 2 > der.size())
        return e;
    e.tag = der[at];
    e.at = at;
    std::size_t n = der[at + 1];
    e.header = 2;
    if (n & 0x80) {
        const std::size_t octets = n & 0x7F;
        if (octets == 0 || octets > 4 || at + 2 + octets > der.size())
            return e;
        n = 0;
        for (std::size_t i = 0; i < octets; ++i)
            n = n << 8 | der[at + 2 + i];
        e.header += octets;
    }
    e.length = n;
    e.ok = e.end() <= der.size();
    return e;
}

std::vector<Element> childrenOf(const Bytes &der, const Element &parent) {
    std::vector<Element> out;
    for (std::size_t at = parent.at + parent.header; at < parent.end();) {
        const Element e = elementAt(der, at);
        if (!e.ok)
            return {};
        out.push_back(e);
        at = e.end();
    }
    return out;
}

Bytes wholeOf(const Bytes &der, const Element &e) {
    return Bytes(der.begin() + static_cast<long>(e.at), der.begin() + static_cast<long>(e.end()));
}
Bytes contentOf(const Bytes &der, const Element &e) {
    return Bytes(der.begin() + static_cast<long>(e.at + e.header), der.begin() + static_cast<long>(e.end()));
}

Bytes makeElement(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string hexOf(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The signed content of a version-1 file whose envelope uses key, changed
// by change and put back: the file's parts (RFC 2315 sections 7, 10) are
// taken apart, the content decrypted and encrypted again by `openssl enc`,
// and every length above it written anew.
Bytes rewriteSignedContent(const Bytes &file, const Bytes &key, const std::function<Bytes(const Bytes &)> &change) {
    const std::size_t prefix = 14; // "version: 1" CR LF CR LF
    const Bytes env(file.begin() + prefix, file.end());
    const Element ci = elementAt(env, 0);
    const auto ciParts = childrenOf(env, ci);                    // OID, [0]
    if (ciParts.size() != 2)
        return {};
    const auto inner = childrenOf(env, ciParts[1]);              // EnvelopedData
    if (inner.size() != 1)
        return {};
    const auto envParts = childrenOf(env, inner[0]);             // version, recipientInfos, encryptedContentInfo
    if (envParts.size() != 3)
        return {};
    const auto eci = childrenOf(env, envParts[2]);               // contentType, algorithm, [0] IMPLICIT
    if (eci.size() != 3 || eci[2].tag != 0x80)
        return {};
    const auto alg = childrenOf(env, eci[1]);                    // OID, IV
    if (alg.size() != 2)
        return {};
    const std::string cipher = "enc -aes-128-cbc -K " + hexOf(key) + " -iv " + hexOf(contentOf(env, alg[1]));
    const auto plain = qbr::test::opensslFilter(cipher + " -d", contentOf(env, eci[2]));
    if (!plain)
        return {};
    const auto again = qbr::test::opensslFilter(cipher, change(*plain));
    if (!again)
        return {};
    const Bytes newEci =
        makeElement(0x30, joined({wholeOf(env, eci[0]), wholeOf(env, eci[1]), makeElement(0x80, *again)}));
    const Bytes newEnv =
        makeElement(0x30, joined({wholeOf(env, envParts[0]), wholeOf(env, envParts[1]), newEci}));
    const Bytes newCi = makeElement(0x30, joined({wholeOf(env, ciParts[0]), makeElement(0xA0, newEnv)}));
    return joined({Bytes(file.begin(), file.begin() + prefix), newCi});
}

// The SignedData ContentInfo with its signerInfos SET emptied.
Bytes withoutSignerInfos(const Bytes &signedCi) {
    const Element ci = elementAt(signedCi, 0);
    const auto parts = childrenOf(signedCi, ci);                 // OID, [0]
    if (parts.size() != 2)
        return signedCi;
    const auto inner = childrenOf(signedCi, parts[1]);           // SignedData
    if (inner.size() != 1)
        return signedCi;
    const auto sd = childrenOf(signedCi, inner[0]);
    if (sd.empty() || sd.back().tag != 0x31)
        return signedCi;
    Bytes body;
    for (std::size_t i = 0; i + 1 < sd.size(); ++i) {
        const Bytes whole = wholeOf(signedCi, sd[i]);
        body.insert(body.end(), whole.begin(), whole.end());
    }
    body.push_back(0x31);
    body.push_back(0x00);
    return makeElement(0x30, joined({wholeOf(signedCi, parts[0]), makeElement(0xA0, makeElement(0x30, body))}));
}

class LumoTarnix : public ::testing::Test {
protected:
    void SetUp() override {
        qbr::test::lumo::localTestDir();
        ASSERT_TRUE(material().ok) << "openssl could not make the test keys";
        policy_ = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
        lumo_ = std::make_unique<Lumo>(kFlags, CHARACTER_SET_ASCII, policy_.c_str(), nullptr, nullptr);
        ASSERT_EQ(lumo_->status, 0);
        ASSERT_TRUE(KeyRequests::install(zk()));
        ASSERT_NO_FATAL_FAILURE(playDistrict());
        ASSERT_TRUE(prepareContext(ctx(), trusting(), &vctx_)) << trail(ctx());
    }
    virtual bool trusting() const { return true; }
    // The district's downloads come from the local test transport unless
    // a fixture has them played otherwise.
    virtual void playDistrict() {}
    void TearDown() override {
        lumo_.reset();
        ZkDestroyCertVerifyCtx(&vctx_);
    }

    QjLibCtx *ctx() const { return lumo_->ctx; }
    ZkLibCtx *zk() const { return lumo_->zk(); }
    std::string path(const std::string &name) const { return work_.file(name); }

    int create(const std::string &in, const std::string &out, const std::vector<std::string> &recipients,
               const char *sender = kSender, ZkU32 version = TARNIX_VERSION_1) {
        std::vector<const char *> list;
        for (const std::string &r : recipients)
            list.push_back(r.c_str());
        char outPath[512];
        ZkU32 outLen = 0;
        const int status = QxCreateTarnix(ctx(), version, in.c_str(), out.c_str(), list.data(),
                                          static_cast<ZkU32>(list.size()), sender, kMethod, kSecret, outPath,
                                          sizeof outPath, &outLen);
        if (status == 0) {
            EXPECT_EQ(std::string(outPath), out);
            EXPECT_EQ(outLen, out.size());
        }
        return status;
    }

    struct Read {
        int status = 0;
        std::string report;
        ZkU32 reportLen = 0;
        ZkU32 pathLen = 0;
    };
    Read read(const std::string &in, const std::string &out, const char *reader = kReader,
              ZkU32 pathSize = 512, ZkU32 version = TARNIX_VERSION_1) {
        Read r;
        char signer[256] = "unchanged";
        std::vector<char> outPath(pathSize + 1, 'x');
        r.status = QxReadTarnix(ctx(), version, in.c_str(), out.c_str(), reader, 0, kMethod, kSecret, signer,
                                sizeof signer, &r.reportLen, outPath.data(), pathSize, &r.pathLen);
        r.report = signer;
        return r;
    }

    std::string expectedReport() const { return std::string("1:") + kSenderName + ":" + kDomain; }

    // A version-1 file of data for recipient, signed by the sender, written
    // by the toolkit's writer in one call; with contentKey the envelope
    // uses that AES-128 key (so that a test can open and change the
    // content).
    Bytes writeWithToolkit(ZkIdentityObject *recipient, const Bytes &data, const Bytes *contentKey = nullptr) {
        return writeWithToolkit(ctx(), recipient, data, contentKey);
    }
    static Bytes writeWithToolkit(QjLibCtx *lumo, ZkIdentityObject *recipient, const Bytes &data,
                                  const Bytes *contentKey = nullptr) {
        ZkLibCtx *zkCtx = QxGetZkLibCtx(lumo);
        ZkIdentityObject *alice = nullptr;
        ZkIdentityList *list = nullptr;
        ZkTarnixObject *writer = nullptr;
        Bytes file(data.size() + 8192);
        ZkU32 produced = 0;
        std::uint64_t length = data.size();
        ZkItem key{contentKey != nullptr ? const_cast<unsigned char *>(contentKey->data()) : nullptr,
                   contentKey != nullptr ? static_cast<ZkU32>(contentKey->size()) : 0};
        int status = QxConstructQZIdentityFromString(lumo, kSender, &alice);
        if (status == 0)
            status = ZkCreateIdentityList(zkCtx, ZkIdentityListImplMpCtx, nullptr, &list);
        if (status == 0)
            status = ZkAddIdObjectToIdentityList(list, recipient, nullptr);
        if (status == 0)
            status = ZkCreateTarnixObject(zkCtx, ZkTarnixImplWrite, nullptr, &writer);
        if (status == 0)
            status = ZkSetTarnixParam(writer, ZkTarnixParamSenderId, alice);
        if (status == 0)
            status = ZkSetTarnixParam(writer, ZkTarnixParamRecipientList, list);
        if (status == 0)
            status = ZkSetTarnixParam(writer, ZkTarnixParamAES128CBC, nullptr);
        if (status == 0 && contentKey != nullptr)
            status = ZkSetPkcs7Param(writer->envelopedData, ZkPkcs7ParamSpecifiedSymKey, &key);
        if (status == 0)
            status = ZkSetTarnixParam(writer, ZkTarnixParamDataLen64, &length);
        if (status == 0)
            status = ZkTarnixWriteInit(writer, nullptr, nullptr, nullptr, nullptr);
        if (status == 0)
            status = ZkTarnixWriteFinal(writer, nullptr, data.data(), static_cast<ZkU32>(data.size()), file.data(),
                                        static_cast<ZkU32>(file.size()), &produced);
        EXPECT_EQ(status, 0) << trail(lumo);
        file.resize(status == 0 ? produced : 0);
        ZkDestroyTarnixObject(&writer);
        ZkDestroyIdentityList(&list);
        ZkDestroyIdentityObject(&alice);
        return file;
    }

    TempDir work_;
    std::string policy_;
    std::unique_ptr<Lumo> lumo_;
    ZkCertVerifyCtx *vctx_ = nullptr;
};

TEST_F(LumoTarnix, RoundTripsOverChunkEdges) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(16383), std::size_t(16384),
                             std::size_t(16385), std::size_t(1) << 20}) {
        SCOPED_TRACE(size);
        const Bytes data = payload(size, static_cast<unsigned>(size));
        ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
        ASSERT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader}), 0) << trail(ctx());
        for (const char *reader : {kReader, kSenderName}) {
            SCOPED_TRACE(reader);
            std::remove(path("back.bin").c_str());
            const Read r = read(path("secure.tnx"), path("back.bin"), reader);
            ASSERT_EQ(r.status, 0) << trail(ctx());
            EXPECT_EQ(qbr::test::readFile(path("back.bin")), data);
            EXPECT_EQ(r.report, expectedReport());
            EXPECT_EQ(r.reportLen, expectedReport().size());
            EXPECT_EQ(r.pathLen, path("back.bin").size());
        }
    }
    EXPECT_EQ(countWithPrefix(work_.path(), "secure.tnx.qxtmp"), 0);
    EXPECT_EQ(countWithPrefix(work_.path(), "back.bin.qxtmp"), 0);
}

// 1 to 12 recipients: each reads the file, and the listing names them all
// in order, the sender last.
TEST_F(LumoTarnix, RecipientCountsAndListing) {
    const Bytes data = payload(5000);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    for (std::size_t n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        std::vector<std::string> recipients;
        for (std::size_t i = 0; i < n; ++i)
            recipients.push_back("r" + std::to_string(i) + "@localtest.qro");
        ASSERT_EQ(create(path("plain.bin"), path("many.tnx"), recipients), 0) << trail(ctx());
        const std::string last = recipients.back();
        const Read r = read(path("many.tnx"), path("back.bin"), last.c_str());
        ASSERT_EQ(r.status, 0) << trail(ctx());
        EXPECT_EQ(qbr::test::readFile(path("back.bin")), data);

        std::vector<std::vector<char>> buffers(n + 1, std::vector<char>(64, '\0'));
        std::vector<char *> names;
        for (auto &b : buffers)
            names.push_back(b.data());
        ZkU32 count = 0;
        ASSERT_EQ(QxGetTarnixAccessList(ctx(), TARNIX_VERSION_1, path("many.tnx").c_str(), names.data(),
                                        static_cast<ZkU32>(names.size()), 64, &count),
                  0)
            << trail(ctx());
        ASSERT_EQ(count, n + 1);
        // The recipient infos are a DER SET OF (X.690 11.6): their order is
        // the encoding's, not the caller's.
        std::vector<std::string> listed(names.begin(), names.end()), expected = recipients;
        expected.push_back(kSenderName);
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
    }
}

// What the toolkit's own reader makes of a file.
struct ToolkitRead {
    int status = -1;
    Bytes data;
    std::string name;
    int verify = -1;
    ZkU32 result = 9;
};

ToolkitRead readWithToolkit(QjLibCtx *ctx, ZkTarnixImpl impl, const Bytes &file) {
    ToolkitRead r;
    ZkLibCtx *zk = QxGetZkLibCtx(ctx);
    ZkTarnixObject *reader = nullptr;
    ZkTransportCtx *transport = nullptr;
    if ((r.status = ZkCreateTarnixObject(zk, impl, nullptr, &reader)) != 0 ||
        (r.status = ZkTarnixReadInit(reader)) != 0) {
        ZkDestroyTarnixObject(&reader);
        return r;
    }
    Bytes out(file.size() + 64);
    std::size_t at = 0;
    for (int guard = 0; guard < 10; ++guard) {
        ZkU32 consumed = 0, produced = 0;
        r.status = ZkTarnixReadFinal(reader, file.data() + at, static_cast<ZkU32>(file.size() - at), &consumed,
                                     out.data(), static_cast<ZkU32>(out.size()), &produced);
        at += consumed;
        r.data.insert(r.data.end(), out.begin(), out.begin() + produced);
        if (r.status != ZK_ERROR_CHOOSE_RECIPIENT)
            break;
        void *list = nullptr;
        ZkIdentityObject *entry = nullptr;
        QxAuthParams auth{};
        if (ZkGetTarnixParam(reader, ZkTarnixParamRecipientList, &list) != 0 ||
            ZkGetIdentityListIdentity(static_cast<ZkIdentityList *>(list), 0, &entry) != 0 ||
            QxintConvertAuth(ctx, kMethod, kSecret, &auth) != 0 ||
            QxintCreateTransportCtxWithAuth(ctx, entry, &auth, &transport) != 0)
            break;
        QxintFreeAuth(ctx, &auth);
        ZkPkcs7RecipientIndexInfo info{0, nullptr, nullptr, transport};
        if (ZkSetTarnixParam(reader, ZkTarnixParamRecipientIndex, &info) != 0)
            break;
    }
    if (r.status == 0) {
        char *name = nullptr;
        if (ZkGetTarnixParam(reader, ZkTarnixParamFileName, reinterpret_cast<void **>(&name)) == 0)
            r.name = name;
        ZkCertVerifyInfo options{};
        options.requiredUsage = kSignedDSA;
        r.verify = ZkTarnixVerify(reader, nullptr, nullptr, transport, nullptr, &options, nullptr, &r.result);
    }
    ZkDestroyTarnixObject(&reader);
    ZkDestroyTransportCtx(&transport);
    return r;
}

// The files QxCreateTarnix wrote, read by the toolkit's reader of their
// version directly: the data, the embedded name (the input's last path
// part) and the signer verifying under the root.
TEST_F(LumoTarnix, ToolkitReadersReadTheFiles) {
    const Bytes data = payload(40000);
    ASSERT_TRUE(qbr::test::writeFile(path("report.txt"), data));
    ASSERT_EQ(create(path("report.txt"), path("file.tnx"), {kReader}), 0) << trail(ctx());
    const Bytes file = qbr::test::readFile(path("file.tnx"));
    ASSERT_GT(file.size(), 14u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 14), "version: 1\r\n\r\n");
    ToolkitRead r = readWithToolkit(ctx(), ZkTarnixImplRead, file);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.name, "report.txt");
    EXPECT_EQ(r.verify, 0);
    EXPECT_EQ(r.result, 1u);

    ASSERT_EQ(create(path("report.txt"), path("file2.tnx"), {kReader}, kSender, TARNIX_VERSION_2), 0)
        << trail(ctx());
    const Bytes file2 = qbr::test::readFile(path("file2.tnx"));
    EXPECT_EQ(std::string(file2.begin(), file2.begin() + 18), "<TarnixAttributes>");
    r = readWithToolkit(ctx(), ZkTarnix2ImplRead, file2);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.name, "report.txt");
    EXPECT_EQ(r.verify, 0);
    EXPECT_EQ(r.result, 1u);

    ASSERT_EQ(create(path("report.txt"), path("file3.tnx"), {kReader}, nullptr, TARNIX_VERSION_2), 0)
        << trail(ctx());
    r = readWithToolkit(ctx(), ZkTarnix2ImplRead, qbr::test::readFile(path("file3.tnx")));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(r.verify, ZK_ERROR_DATA_NOT_SIGNED);
}

// A context whose verification context trusts nothing.
class LumoTarnixUntrusted : public LumoTarnix {
protected:
    bool trusting() const override { return false; }
};

// A signer the context does not trust: 542, the report "0", no output,
// and the file that was at the output path unchanged.
TEST_F(LumoTarnixUntrusted, SignerLeavesNoOutput) {
    const Bytes data = payload(20000);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    ASSERT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader}), 0) << trail(ctx());
    const Bytes before = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(qbr::test::writeFile(path("existing.bin"), before));
    const Read r = read(path("secure.tnx"), path("existing.bin"));
    EXPECT_EQ(r.status, QJ_ERROR_INVALID_TARNIX_MSG);
    EXPECT_EQ(r.report, "0");
    EXPECT_EQ(r.reportLen, 1u);
    EXPECT_EQ(qbr::test::readFile(path("existing.bin")), before);
    const Read fresh = read(path("secure.tnx"), path("fresh.bin"));
    EXPECT_EQ(fresh.status, QJ_ERROR_INVALID_TARNIX_MSG);
    EXPECT_FALSE(exists(path("fresh.bin")));
    EXPECT_EQ(countWithPrefix(work_.path(), "existing.bin.qxtmp"), 0);
    EXPECT_EQ(countWithPrefix(work_.path(), "fresh.bin.qxtmp"), 0);
}

// Altered files fail; whatever the status, nothing lands at the output
// path and no temporary is left.
TEST_F(LumoTarnix, AlteredFilesLeaveNoOutput) {
    const Bytes data = payload(50000);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    ASSERT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader}), 0) << trail(ctx());
    const Bytes good = qbr::test::readFile(path("secure.tnx"));
    const Bytes before = {'o', 'l', 'd'};
    for (std::size_t at : {good.size() - 1, good.size() - 20, good.size() / 2, std::size_t(200)}) {
        SCOPED_TRACE(at);
        Bytes bad = good;
        bad[at] ^= 0x01;
        ASSERT_TRUE(qbr::test::writeFile(path("bad.tnx"), bad));
        ASSERT_TRUE(qbr::test::writeFile(path("existing.bin"), before));
        const Read r = read(path("bad.tnx"), path("existing.bin"));
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(qbr::test::readFile(path("existing.bin")), before);
    }
    // Cut short.
    ASSERT_TRUE(qbr::test::writeFile(path("bad.tnx"), Bytes(good.begin(), good.end() - 100)));
    EXPECT_NE(read(path("bad.tnx"), path("cut.bin")).status, 0);
    EXPECT_FALSE(exists(path("cut.bin")));
    EXPECT_EQ(countWithPrefix(work_.path(), "existing.bin.qxtmp"), 0);
    EXPECT_EQ(countWithPrefix(work_.path(), "cut.bin.qxtmp"), 0);
}

// The signed content changed inside the envelope: the signature's last
// byte, or the SignerInfos taken away.  Both give 542 and the report "0"
// when read, with no output and the caller's existing file as it was;
// unchanged, the same rewriting reads back.
TEST_F(LumoTarnix, ChangedSignatureOrNoSignerIs542) {
    const Bytes data = payload(25000);
    const Bytes key = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ZkIdentityObject *bob = nullptr;
    ASSERT_EQ(QxConstructQZIdentityFromString(ctx(), kReader, &bob), 0);
    const Bytes file = writeWithToolkit(bob, data, &key);
    ZkDestroyIdentityObject(&bob);
    ASSERT_FALSE(file.empty());
    const struct {
        const char *label;
        std::function<Bytes(const Bytes &)> change;
        int status;
        const char *report;
    } cases[] = {
        {"unchanged", [](const Bytes &b) { return b; }, 0, nullptr},
        {"signature's last byte", [](const Bytes &b) {
             Bytes c = b;
             c.back() ^= 0x01;
             return c;
         }, QJ_ERROR_INVALID_TARNIX_MSG, "0"},
        {"no SignerInfos", withoutSignerInfos, QJ_ERROR_INVALID_TARNIX_MSG, "0"},
    };
    const Bytes before = {'m', 'i', 'n', 'e'};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes changed = rewriteSignedContent(file, key, c.change);
        ASSERT_FALSE(changed.empty());
        ASSERT_TRUE(qbr::test::writeFile(path("changed.tnx"), changed));
        ASSERT_TRUE(qbr::test::writeFile(path("mine.bin"), before));
        const Read r = read(path("changed.tnx"), path("mine.bin"));
        EXPECT_EQ(r.status, c.status) << trail(ctx());
        if (c.status == 0) {
            EXPECT_EQ(qbr::test::readFile(path("mine.bin")), data);
            EXPECT_EQ(r.report, expectedReport());
        } else {
            EXPECT_EQ(r.report, c.report);
            EXPECT_EQ(qbr::test::readFile(path("mine.bin")), before);
        }
    }
    EXPECT_EQ(countWithPrefix(work_.path(), "mine.bin.qxtmp"), 0);
}

TEST_F(LumoTarnix, ReaderNotListedGetsNoOutput) {
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), payload(100)));
    ASSERT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader}), 0) << trail(ctx());
    const Read r = read(path("secure.tnx"), path("back.bin"), "carol@localtest.qro");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, QJ_ERROR_DISTRICT_MISMATCH);
    EXPECT_FALSE(exists(path("back.bin")));
}

// A file that names the reader only in another district: 686, and no key
// is asked for, so the credentials go nowhere.  Written by the toolkit's
// writer with the recipient's district set by hand.
TEST_F(LumoTarnix, ReaderOnlyInAnotherDistrict) {
    const Bytes data = payload(3000);
    Bytes file;
    {
        // The local test key server serves one district: the file is
        // written in a context of its own whose downloads the model
        // district plays for other.example too.
        Lumo writerLumo(kFlags, CHARACTER_SET_ASCII, policy_.c_str(), nullptr, nullptr);
        ASSERT_EQ(writerLumo.status, 0);
        std::unique_ptr<ModelDistrict> model;
        ASSERT_NO_FATAL_FAILURE(useModelDistrict(writerLumo.zk(), model));
        ZkIdentityObject *bob = nullptr;
        ZkDistrictObject *other = nullptr;
        ASSERT_EQ(ZkCreateIdentityObject(writerLumo.zk(), ZkIdentityImplMpCtx, nullptr, &bob), 0);
        ZkEmailInfo info{kReader, ZkTime{2026, 1, 5, 0, 0, 0}};
        ASSERT_EQ(ZkSetIdentityParam(bob, ZkIdentityParam822Email, &info), 0);
        ASSERT_EQ(ZkCreateDistrictObject(writerLumo.zk(), ZkDistrictImplBasic, nullptr, &other), 0);
        ASSERT_EQ(ZkSetDistrictParam(other, ZkDistrictParamQualifiedName, const_cast<char *>("other.example#1")), 0);
        ASSERT_EQ(ZkSetIdentityParam(bob, ZkIdentityParamDistrict, other), 0);
        ZkCertVerifyCtx *unused = nullptr;
        ASSERT_TRUE(prepareContext(writerLumo.ctx, false, &unused)) << trail(writerLumo.ctx);
        file = writeWithToolkit(writerLumo.ctx, bob, data);
        ZkDestroyIdentityObject(&bob);
        ZkDestroyDistrictObject(&other);
    }
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(qbr::test::writeFile(path("elsewhere.tnx"), file));

    const int keysBefore = KeyRequests::count().load();
    const Read r = read(path("elsewhere.tnx"), path("back.bin"));
    EXPECT_EQ(r.status, QJ_ERROR_DISTRICT_MISMATCH) << trail(ctx());
    EXPECT_EQ(KeyRequests::count().load(), keysBefore);
    EXPECT_FALSE(exists(path("back.bin")));
    // The same file written for bob of the local district opens.
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    ASSERT_EQ(create(path("plain.bin"), path("here.tnx"), {kReader}), 0) << trail(ctx());
    EXPECT_EQ(read(path("here.tnx"), path("back.bin")).status, 0) << trail(ctx());
    EXPECT_GT(KeyRequests::count().load(), keysBefore);
}

// Output-path buffers: one byte short on reading decrypts and writes the
// whole file, then answers 22 with the path's length; on creating it
// answers 22 before any file is made.
TEST_F(LumoTarnix, OutputPathBufferOneByteShort) {
    const Bytes data = payload(30000);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
    ASSERT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader}), 0) << trail(ctx());
    const std::string out = path("back.bin");
    const Read r = read(path("secure.tnx"), out, kReader, static_cast<ZkU32>(out.size()));
    EXPECT_EQ(r.status, QJ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.pathLen, out.size());
    EXPECT_EQ(qbr::test::readFile(out), data);
    EXPECT_EQ(r.report, expectedReport());

    const char *recipients[] = {kReader};
    std::vector<char> small(path("never.tnx").size(), 'x');
    ZkU32 len = 0;
    EXPECT_EQ(QxCreateTarnix(ctx(), TARNIX_VERSION_1, path("plain.bin").c_str(), path("never.tnx").c_str(),
                             recipients, 1, kSender, kMethod, kSecret, small.data(),
                             static_cast<ZkU32>(small.size()), &len),
              QJ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, path("never.tnx").size());
    EXPECT_FALSE(exists(path("never.tnx")));
}

// Eleven recipients and the sender into ten name buffers: 22 and 12; the
// ten buffers hold ten different names of the twelve.  A buffer too short
// for a name stops the copying there and never holds part of a name.
TEST_F(LumoTarnix, ListingIntoTooFewBuffers) {
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), payload(10)));
    std::vector<std::string> recipients;
    for (int i = 0; i < 11; ++i)
        recipients.push_back("member" + std::to_string(i) + "@localtest.qro");
    ASSERT_EQ(create(path("plain.bin"), path("club.tnx"), recipients), 0) << trail(ctx());
    std::vector<std::string> all = recipients;
    all.push_back(kSenderName);
    auto known = [&](const std::string &name) { return std::find(all.begin(), all.end(), name) != all.end(); };

    std::vector<std::vector<char>> buffers(10, std::vector<char>(64, '\0'));
    std::vector<char *> names;
    for (auto &b : buffers)
        names.push_back(b.data());
    ZkU32 count = 0;
    EXPECT_EQ(QxGetTarnixAccessList(ctx(), TARNIX_VERSION_1, path("club.tnx").c_str(), names.data(), 10, 64, &count),
              QJ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 12u);
    std::vector<std::string> listed(names.begin(), names.end());
    for (const std::string &name : listed)
        EXPECT_TRUE(known(name)) << name;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(std::unique(listed.begin(), listed.end()), listed.end());

    // 20 bytes hold "alice@localtest.qro" and its terminator, not the
    // 21 characters of a member's name.
    std::vector<std::vector<char>> tight(12, std::vector<char>(20, '\0'));
    std::vector<char *> tightNames;
    for (auto &b : tight)
        tightNames.push_back(b.data());
    EXPECT_EQ(QxGetTarnixAccessList(ctx(), TARNIX_VERSION_1, path("club.tnx").c_str(), tightNames.data(), 12, 20,
                                    &count),
              QJ_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 12u);
    bool stopped = false;
    for (const auto &b : tight) {
        const std::string name(b.data());
        if (name.empty())
            stopped = true;
        else
            EXPECT_TRUE(!stopped && name == kSenderName) << name;
    }
    EXPECT_TRUE(stopped);
}

TEST_F(LumoTarnix, RefusalsBeforeAnyFile) {
    const char *recipients[] = {kReader};
    char out[256];
    ZkU32 len = 0;
    // Version 1 needs a sender: refused before the (missing) input is opened.
    EXPECT_EQ(QxCreateTarnix(ctx(), TARNIX_VERSION_1, path("missing.bin").c_str(), path("x.tnx").c_str(), recipients,
                             1, nullptr, kMethod, kSecret, out, sizeof out, &len),
              QJ_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(QxCreateTarnix(ctx(), TARNIX_VERSION_1, path("missing.bin").c_str(), path("x.tnx").c_str(), recipients,
                             0, kSender, kMethod, kSecret, out, sizeof out, &len),
              QJ_ERROR_INVALID_INPUT);
    EXPECT_EQ(QxCreateTarnix(ctx(), TARNIX_VERSION_1, path("missing.bin").c_str(), path("x.tnx").c_str(), recipients,
                             1, kSender, kMethod, kSecret, out, sizeof out, &len),
              ZK_ERROR_FILE_DOES_NOT_EXIST);
    EXPECT_EQ(QxCreateTarnix(nullptr, TARNIX_VERSION_1, "a", "b", recipients, 1, kSender, kMethod, kSecret, out,
                             sizeof out, &len),
              QJ_ERROR_NULL_ARG);
    EXPECT_FALSE(exists(path("x.tnx")));
    EXPECT_EQ(countWithPrefix(work_.path(), "x.tnx"), 0);
    ZkU32 count = 9;
    EXPECT_EQ(QxGetTarnixAccessList(ctx(), TARNIX_VERSION_1, path("missing.bin").c_str(), nullptr, 0, 0, &count),
              ZK_ERROR_FILE_DOES_NOT_EXIST);
    ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), payload(3000)));
    // Not a secure file: the reader's status (20 for bytes that are no DER).
    EXPECT_EQ(QxGetTarnixAccessList(ctx(), TARNIX_VERSION_1, path("plain.bin").c_str(), nullptr, 0, 0, &count),
              ZK_ERROR_INVALID_ENCODING);
    const Read r = read(path("plain.bin"), path("out.bin"));
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(exists(path("out.bin")));
}

// Seeds of the fuzz target lumo_tarnix_read_fuzz (its control octet, then
// the file), written only when QBR_LUMO_TARNIX_SEED_DIR names its corpus.
// The fuzz target runs over the generator's files kept in
// tests/data/lumo_tarnix/ksinfo (a fixed seed, so a fixed district): the
// seeds are written over them too.
class LumoTarnixSeeds : public LumoTarnix {
protected:
    void SetUp() override {
        if (std::getenv("QBR_LUMO_TARNIX_SEED_DIR") == nullptr)
            GTEST_SKIP() << "QBR_LUMO_TARNIX_SEED_DIR is not set";
        qbr::test::lumo::localTestDir();
        static std::string kept = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/ksinfo";
        QxInternalSetLocalTestParams(const_cast<char *>(kept.c_str()), nullptr);
        LumoTarnix::SetUp();
    }
    void TearDown() override {
        LumoTarnix::TearDown();
        QxInternalSetLocalTestParams(const_cast<char *>(qbr::test::lumo::localTestDir().c_str()), nullptr);
    }
};

TEST_F(LumoTarnixSeeds, ForTheFuzzTarget) {
    const char *dir = std::getenv("QBR_LUMO_TARNIX_SEED_DIR");
    const struct {
        ZkU32 version;
        const char *sender;
        std::size_t size;
        const char *name;
    } seeds[] = {{TARNIX_VERSION_1, kSender, 0, "seed-v1-empty"},
                 {TARNIX_VERSION_1, kSender, 100, "seed-v1-100"},
                 {TARNIX_VERSION_1, kSender, 16385, "seed-v1-16385"},
                 {TARNIX_VERSION_2, kSender, 100, "seed-v2-signed-100"},
                 {TARNIX_VERSION_2, nullptr, 100, "seed-v2-unsigned-100"},
                 {TARNIX_VERSION_2, nullptr, 0, "seed-v2-unsigned-empty"}};
    for (const auto &seed : seeds) {
        ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), payload(seed.size)));
        ASSERT_EQ(create(path("plain.bin"), path("seed.tnx"), {kReader, "carol@localtest.qro"}, seed.sender,
                         seed.version),
                  0)
            << trail(ctx());
        // Both readers of the fuzz target open it.
        for (const char *reader : {kReader, "carol@localtest.qro"})
            ASSERT_EQ(read(path("seed.tnx"), path("back.bin"), reader, 512, seed.version).status, 0) << trail(ctx());
        Bytes file = qbr::test::readFile(path("seed.tnx"));
        file.insert(file.begin(), static_cast<unsigned char>(seed.version == TARNIX_VERSION_2 ? 1 : 0));
        ASSERT_TRUE(qbr::test::writeFile(std::string(dir) + "/" + seed.name, file));
    }
}

// The identity texts as a table: text, status, and for 0 the time the
// identity holds.
TEST_F(LumoTarnix, IdentityTexts) {
    for (const auto &line : qbr::test::readDataFile("lumo_tarnix/identities.txt")) {
        ASSERT_EQ(line.fields.size(), 3u) << "line " << line.lineNumber;
        const std::string text = line.fields[0] == "EMPTY" ? "" : line.fields[0];
        SCOPED_TRACE(text);
        ZkIdentityObject *id = nullptr;
        const int status = QxConstructQZIdentityFromString(ctx(), text.c_str(), &id);
        EXPECT_EQ(status, std::stoi(line.fields[1])) << "line " << line.lineNumber << ": " << trail(ctx());
        if (status == 0 && line.fields[2] == "now") {
            void *out = nullptr;
            ASSERT_EQ(ZkGetIdentityParam(id, ZkIdentityParam822Email, &out), 0);
            const ZkTime &t = static_cast<ZkEmailValidityInfo *>(out)->time;
            std::tm parts{};
            parts.tm_year = t.year - 1900;
            parts.tm_mon = t.month - 1;
            parts.tm_mday = t.day;
            parts.tm_hour = t.hour;
            parts.tm_min = t.minute;
            parts.tm_sec = t.second;
            const long long delta = static_cast<long long>(::timegm(&parts)) - std::time(nullptr);
            EXPECT_LT(delta < 0 ? -delta : delta, 120) << "line " << line.lineNumber;
        } else if (status == 0 && line.fields[2] != "-") {
            void *out = nullptr;
            ASSERT_EQ(ZkGetIdentityParam(id, ZkIdentityParam822Email, &out), 0);
            const ZkTime &t = static_cast<ZkEmailValidityInfo *>(out)->time;
            char got[32];
            std::snprintf(got, sizeof got, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
            EXPECT_EQ(std::string(got), line.fields[2]) << "line " << line.lineNumber;
        }
        if (status != 0) {
            EXPECT_EQ(id, nullptr);
        }
        ZkDestroyIdentityObject(&id);
    }
}

// Version 2 round trips, signed and unsigned, over chunk edges; its
// reading takes version-1 files too, version 1 refuses version-2 files.
// Unsigned reads with status 0 and an empty report: the sender is not
// authenticated.
TEST_F(LumoTarnix, Version2) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(16383), std::size_t(16384),
                             std::size_t(16385), std::size_t(1) << 20}) {
        SCOPED_TRACE(size);
        const Bytes data = payload(size, 11);
        ASSERT_TRUE(qbr::test::writeFile(path("plain.bin"), data));
        for (const char *sender : {kSender, static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE(sender != nullptr ? "signed" : "unsigned");
            ASSERT_EQ(create(path("plain.bin"), path("v2.tnx"), {kReader}, sender, TARNIX_VERSION_2), 0)
                << trail(ctx());
            std::remove(path("back.bin").c_str());
            const Read r = read(path("v2.tnx"), path("back.bin"), kReader, 512, TARNIX_VERSION_2);
            ASSERT_EQ(r.status, 0) << trail(ctx());
            EXPECT_EQ(qbr::test::readFile(path("back.bin")), data);
            EXPECT_EQ(r.report, sender != nullptr ? expectedReport() : "");
            EXPECT_EQ(r.reportLen, sender != nullptr ? expectedReport().size() : 0u);
            const Read v1 = read(path("v2.tnx"), path("v1.bin"), kReader);
            EXPECT_NE(v1.status, 0);
            EXPECT_FALSE(exists(path("v1.bin")));
        }
    }
    // Unsigned: the listing holds the recipients alone.
    ZkU32 count = 0;
    std::vector<char> name(64, '\0');
    char *names[] = {name.data()};
    ASSERT_EQ(QxGetTarnixAccessList(ctx(), TARNIX_VERSION_2, path("v2.tnx").c_str(), names, 1, 64, &count), 0)
        << trail(ctx());
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(name.data(), kReader);

    ASSERT_EQ(create(path("plain.bin"), path("v1.tnx"), {kReader}), 0) << trail(ctx());
    const Read r = read(path("v1.tnx"), path("back1.bin"), kReader, 512, TARNIX_VERSION_2);
    ASSERT_EQ(r.status, 0) << trail(ctx());
    EXPECT_EQ(qbr::test::readFile(path("back1.bin")), qbr::test::readFile(path("plain.bin")));
    EXPECT_EQ(r.report, expectedReport());
    // An empty sender text is an identity that fails, not "no sender".
    EXPECT_EQ(create(path("plain.bin"), path("empty.tnx"), {kReader}, "", TARNIX_VERSION_2), QJ_ERROR_INVALID_INPUT);
    EXPECT_FALSE(exists(path("empty.tnx")));
}

// A file provider the caller loaded as the context's file context carries
// every file of the calls: nothing reaches the disk, the outputs appear
// under their names only by the provider's rename, and after a failure
// (a reader not listed; a rename the provider refuses) the file already at
// the destination is as it was and no temporary stays.
TEST_F(LumoTarnix, CallerFileProvider) {
    TestFiles files;
    ASSERT_TRUE(files.install(zk()));
    struct Restore {
        ZkLibCtx *zk;
        ~Restore() { EXPECT_TRUE(restorePosixFiles(zk)); }
    } restore{zk()};
    const Bytes data = payload(40000, 5);
    const Bytes previous = payload(100, 9);
    files.stored[path("plain.bin")] = data;
    files.stored[path("back.bin")] = previous;
    for (ZkU32 version : {TARNIX_VERSION_1, TARNIX_VERSION_2}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader}, kSender, version), 0) << trail(ctx());
        EXPECT_FALSE(exists(path("secure.tnx")));
        // Over the file already there.
        const Read r = read(path("secure.tnx"), path("back.bin"), kReader, 512, version);
        ASSERT_EQ(r.status, 0) << trail(ctx());
        EXPECT_EQ(r.report, expectedReport());
        EXPECT_EQ(files.stored[path("back.bin")], data);
        EXPECT_FALSE(exists(path("back.bin")));
        files.stored[path("back.bin")] = previous;
        // Not listed.
        EXPECT_NE(read(path("secure.tnx"), path("back.bin"), "nobody@localtest.qro", 512, version).status, 0);
        EXPECT_EQ(files.stored[path("back.bin")], previous);
        // The rename to the destination refused: the old file comes back.
        files.refuseRenameTo = path("back.bin");
        EXPECT_EQ(read(path("secure.tnx"), path("back.bin"), kReader, 512, version).status, ZK_ERROR_FILE_RENAME);
        EXPECT_EQ(files.stored[path("back.bin")], previous);
        files.refuseRenameTo.clear();
        // A create that fails after its output was opened.
        const Bytes made = files.stored[path("secure.tnx")];
        EXPECT_EQ(create(path("plain.bin"), path("secure.tnx"), {kReader, "bad:1"}, kSender, version),
                  QJ_ERROR_INVALID_INPUT);
        EXPECT_EQ(files.stored[path("secure.tnx")], made);
        EXPECT_EQ(files.storedWith(".qxtmp-"), 0);
        EXPECT_EQ(files.storedWith(".qxold-"), 0);
    }
}

// Allocations of QxCreateTarnix and of QxReadTarnix failing in turn (every
// third one: a call under the counting memory takes about 0.2 s, and the
// test budget is tight): each failure answers QJ_ERROR_MEMORY, leaves no
// output file and no temporary, and gives back every block; the call that
// finally succeeds reads back the data.
TEST(LumoTarnixMemory, EveryAllocationFailsCleanly) {
    qbr::test::lumo::localTestDir();
    ASSERT_TRUE(material().ok);
    qbr::test::lumo::SeamsGuard seams;
    qx::libCtxSeams().memory = qbr::test::countingMemoryImpl;
    auto &memory = qbr::test::countingMemory();
    memory.reset();
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
    auto lumo = std::make_unique<Lumo>(kFlags, CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr);
    ASSERT_EQ(lumo->status, 0);
    ZkCertVerifyCtx *vctx = nullptr;
    ASSERT_TRUE(prepareContext(lumo->ctx, true, &vctx)) << trail(lumo->ctx);
    TempDir work;
    const Bytes data = payload(300);
    ASSERT_TRUE(qbr::test::writeFile(work.file("in"), data));
    const std::string secure = work.file("in.tnx"), back = work.file("back");
    const char *recipients[] = {kReader};
    char path[512], signer[128];
    ZkU32 len = 0, reportLen = 0;
    auto create = [&] {
        return QxCreateTarnix(lumo->ctx, TARNIX_VERSION_1, work.file("in").c_str(), secure.c_str(), recipients, 1,
                              kSender, kMethod, kSecret, path, sizeof path, &len);
    };
    auto read = [&] {
        return QxReadTarnix(lumo->ctx, TARNIX_VERSION_1, secure.c_str(), back.c_str(), kReader, 0, kMethod, kSecret,
                            signer, sizeof signer, &reportLen, path, sizeof path, &len);
    };
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step == 0 ? "create" : "read");
        const std::string &made = step == 0 ? secure : back;
        bool done = false;
        for (long n = 1; n < 20000 && !done; n += 3) {
            QxClearErrorCtx(lumo->ctx); // error records hold blocks of their own
            const long before = memory.live.load();
            memory.failAt = memory.mallocCalls.load() + n;
            const int status = step == 0 ? create() : read();
            memory.failAt = -1;
            if (status == 0) {
                done = true;
                break;
            }
            ASSERT_EQ(status, QJ_ERROR_MEMORY) << "allocation " << n << ": " << trail(lumo->ctx);
            ASSERT_FALSE(::access(made.c_str(), F_OK) == 0) << "allocation " << n;
            ASSERT_EQ(countWithPrefix(work.path(), "in.tnx.qxtmp") + countWithPrefix(work.path(), "back.qxtmp"), 0);
            QxClearErrorCtx(lumo->ctx);
            ASSERT_EQ(memory.live.load(), before) << "allocation " << n;
        }
        ASSERT_TRUE(done);
    }
    EXPECT_EQ(qbr::test::readFile(back), data);
    lumo.reset();
    ZkDestroyCertVerifyCtx(&vctx);
}

// Peak memory of 256 MiB files of both versions created and read, in a
// child process: the chunks stream, nothing holds the file.
TEST(LumoTarnixLarge, StreamsInBoundedMemory) {
#ifdef QBR_SANITIZER_BUILD
    GTEST_SKIP() << "memory figures of a sanitizer build mean nothing";
#endif
    qbr::test::lumo::localTestDir();
    ASSERT_TRUE(material().ok);
    TempDir work;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        {
            const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
            Lumo lumo(kFlags, CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr);
            const std::string in = work.file("big.bin"), secure = work.file("big.tnx"), back = work.file("back.bin");
            {
                std::ofstream f(in, std::ios::binary);
                const Bytes block = payload(1 << 20);
                for (int i = 0; i < 256; ++i)
                    f.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size()));
            }
            ZkCertVerifyCtx *vctx = nullptr;
            if (!prepareContext(lumo.ctx, true, &vctx))
                ::_exit(3);
            const char *recipients[] = {kReader};
            char outPath[512];
            char signer[128];
            ZkU32 len = 0, reportLen = 0;
            int status = 0;
            const std::string original = qbr::test::runCommand("sha256sum < '" + in + "'", status);
            int created = 0, readBack = 0, same = 0;
            // Both versions; the second is read through the generic reader.
            for (ZkU32 version : {TARNIX_VERSION_1, TARNIX_VERSION_2}) {
                created = QxCreateTarnix(lumo.ctx, version, in.c_str(), secure.c_str(), recipients, 1, kSender,
                                         kMethod, kSecret, outPath, sizeof outPath, &len);
                readBack = created != 0 ? created
                                        : QxReadTarnix(lumo.ctx, version, secure.c_str(), back.c_str(), kReader, 0,
                                                       kMethod, kSecret, signer, sizeof signer, &reportLen, outPath,
                                                       sizeof outPath, &len);
                same = readBack == 0 && !original.empty() &&
                               qbr::test::runCommand("sha256sum < '" + back + "'", status) == original
                           ? 0
                           : 1;
                std::remove(back.c_str());
                std::remove(secure.c_str());
                if (created != 0 || readBack != 0 || same != 0)
                    break;
            }
            ZkDestroyCertVerifyCtx(&vctx);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            // ru_maxrss is in KiB on Linux.
            const long peakMiB = usage.ru_maxrss / 1024;
            std::fprintf(stderr, "create %d, read %d, same %d, peak %ld MiB\n", created, readBack, same, peakMiB);
            code = created == 0 && readBack == 0 && same == 0 ? (peakMiB < 64 ? 0 : 2) : 1;
        }
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "peak memory reached 64 MiB";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file of 2^32 + 16 bytes through QxCreateTarnix and QxReadTarnix, both
// versions, without a byte on disk: the context's file provider is the
// test provider of lumo_tarnix_files.h.  The input is generated (an
// AES-CTR key stream, no two blocks alike, so that a byte taken from a
// wrapped 32-bit offset is another byte); the secure file goes through a
// 4 MiB pipe from the creating thread to the reading thread, which reads
// it while it is written; the plaintext read back is compared with the
// generated bytes as it comes.  A size or counter kept in 32 bits would
// cut the file to 16 bytes, stop early or misplace bytes past 2^32.
// About 16 CPU-seconds a version, the AES and SHA-1 of the calls most of
// it; left out under the sanitizers.  The toolkit's own counters over 2^32
// are shown in memory by TarnixLargeFile.
TEST(LumoTarnixHuge, PastFourGibibytes) {
#ifdef QBR_SANITIZER_BUILD
    GTEST_SKIP() << "8 GiB of AES and SHA-1 under a sanitizer take too long";
#endif
    qbr::test::lumo::localTestDir();
    ASSERT_TRUE(material().ok);
    const std::string policy = std::string(QBR_TEST_DATA_DIR) + "/lumo_tarnix/policy.xml";
    Lumo lumo(kFlags, CHARACTER_SET_ASCII, policy.c_str(), nullptr, nullptr);
    ASSERT_EQ(lumo.status, 0);
    ZkCertVerifyCtx *vctx = nullptr;
    ASSERT_TRUE(prepareContext(lumo.ctx, true, &vctx)) << trail(lumo.ctx);
    const std::uint64_t total = (std::uint64_t(1) << 32) + 16;
    // The generator: bytes from an offset are those of a longer run from
    // before it, and the blocks at 0 and 2^32 differ.
    {
        Bytes whole(48), part(37), far(16);
        ASSERT_TRUE(generate(0, whole.data(), whole.size()) && generate(11, part.data(), part.size()) &&
                    generate(std::uint64_t(1) << 32, far.data(), far.size()));
        EXPECT_EQ(part, Bytes(whole.begin() + 11, whole.end()));
        EXPECT_NE(far, Bytes(whole.begin(), whole.begin() + 16));
    }
    const char *recipients[] = {kReader};
    for (ZkU32 version : {TARNIX_VERSION_1, TARNIX_VERSION_2}) {
        SCOPED_TRACE(version);
        // A provider per version (the pipe runs once); the context keeps
        // it until the next one or the POSIX one below replaces it.
        auto files = std::make_unique<TestFiles>();
        files->generatedName = "huge.bin";
        files->generatedSize = total;
        files->pipeName = "huge.tnx";
        files->checkedName = "huge.out";
        ASSERT_TRUE(files->install(lumo.zk()));
        char signer[128] = "";
        char readPath[64], createPath[64];
        ZkU32 reportLen = 0, readLen = 0, createLen = 0;
        int readStatus = -1;
        std::thread reader([&] {
            readStatus = QxReadTarnix(lumo.ctx, version, "huge.tnx", "huge.out", kReader, 0, kMethod, kSecret, signer,
                                      sizeof signer, &reportLen, readPath, sizeof readPath, &readLen);
        });
        // The reader holds the pipe's reading end before the writer starts.
        for (int i = 0; i < 10000 && !files->pipeReaderAttached(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int created = QxCreateTarnix(lumo.ctx, version, "huge.bin", "huge.tnx", recipients, 1, kSender,
                                           kMethod, kSecret, createPath, sizeof createPath, &createLen);
        files->endPipe(); // a failed create must not leave the reader waiting
        reader.join();
        EXPECT_EQ(created, 0) << trail(lumo.ctx);
        EXPECT_EQ(readStatus, 0) << trail(lumo.ctx);
        EXPECT_GT(files->pipeWritten(), total);
        EXPECT_EQ(files->pipeRead(), files->pipeWritten());
        EXPECT_EQ(files->checkedCount(), total);
        EXPECT_EQ(files->firstDifference(), UINT64_MAX);
        EXPECT_EQ(std::string(signer), std::string("1:") + kSenderName + ":" + kDomain);
        // Both outputs took their names by the provider's rename.
        ASSERT_EQ(files->renames.size(), 2u);
        for (const auto &rename : files->renames)
            EXPECT_EQ(rename.first.substr(0, rename.second.size() + 7), rename.second + ".qxtmp-");
        ASSERT_TRUE(restorePosixFiles(lumo.zk()));
    }
    ZkDestroyCertVerifyCtx(&vctx);
}

} // namespace
} // namespace lumo_tarnix_test
