// The version-1 secure-file writer, end to end: what it writes is
// "version: 1" NL NL (or nothing, without the version line) followed by one
// EnvelopedData (RFC 2315 section 10) that our reader opens with the
// recipient's key from the model district's master secret, holding one
// SignedData (section 9) that `openssl cms -verify` accepts, whose content
// is the descriptor followed by the data.  Lengths announced by
// ZkGetTotalOutputLen64 are the bytes written; chunked writes equal the
// one-shot write under a fixed generator and clock; a buffer one byte short
// takes nothing; the refusals of the writer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tarnix_write_support.h"
#include "support/counting_memory.h"
#include "support/openssl_cli.h"

namespace tarnix_write_test {
namespace {

using namespace tarnixw;

Bytes patterned(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Splits a file into its framing and envelope and checks both; the signed
// message.
std::optional<Bytes> signedOf(FileWriter &s, const Bytes &file, const Bytes &prefix) {
    EXPECT_GE(file.size(), prefix.size());
    if (file.size() < prefix.size())
        return std::nullopt;
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), file.begin()));
    const Bytes envelope(file.begin() + prefix.size(), file.end());
    // Nothing follows the envelope.
    EXPECT_EQ(derElementLength(envelope), envelope.size());
    return s.openEnvelope(envelope);
}

TEST(TarnixWrite, TotalLengthIsTheBytesWritten) {
    FileWriter s;
    for (bool lf : {false, true}) {
        for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17),
                              std::size_t(1000), std::size_t(65535), std::size_t(65536), std::size_t(1) << 20}) {
            SCOPED_TRACE(std::string(lf ? "LF " : "CR LF ") + std::to_string(n));
            const Bytes data = patterned(n, unsigned(n));
            WriteOptions o;
            o.lf = lf;
            o.query = true;
            o.chunks = {65536};
            const Written w = s.write(data, o);
            ASSERT_EQ(w.status, 0) << w.where;
            EXPECT_EQ(w.predicted, w.out.size());
            EXPECT_EQ(w.secondQuery, ZK_ERROR_GET_INFO_UNAVAILABLE);
            const auto inner = signedOf(s, w.out, versionPrefix(lf));
            ASSERT_TRUE(inner.has_value());
            if (n == 0 || n == 1000 || n == (std::size_t(1) << 20)) {
                const auto content = st::opensslVerify(s.dir(), "cms", *inner);
                ASSERT_TRUE(content.has_value());
                EXPECT_EQ(*content, cat(descriptor(lf, "application/octet-stream", ""), data));
            }
            // A one-shot file without a data length has the same length.
            WriteOptions once;
            once.lf = lf;
            once.setLength = false;
            const Written one = s.write(data, once);
            ASSERT_EQ(one.status, 0) << one.where;
            EXPECT_EQ(one.out.size(), w.out.size());
        }
    }
}

TEST(TarnixWrite, ChunkedWritesEqualTheOneShotWrite) {
    FileWriter s;
    const Bytes data = patterned(20000, 5);
    WriteOptions once;
    once.setLength = false;
    const Written reference = s.write(data, once);
    ASSERT_EQ(reference.status, 0) << reference.where;
    std::mt19937 rng(11);
    std::vector<std::size_t> randomSizes;
    for (int i = 0; i < 64; ++i)
        randomSizes.push_back(rng() % 3000);
    const std::vector<std::vector<std::size_t>> plans = {{1}, {7}, {48}, {4096}, {16384}, randomSizes};
    for (const auto &plan : plans) {
        SCOPED_TRACE("first chunk " + std::to_string(plan.front()));
        WriteOptions o;
        o.chunks = plan;
        o.shortByOne = true;
        const Written w = s.write(data, o);
        ASSERT_EQ(w.status, 0) << w.where;
        EXPECT_EQ(w.out, reference.out);
    }
    // And it opens to the descriptor and the data.
    const auto inner = signedOf(s, reference.out, versionPrefix(false));
    ASSERT_TRUE(inner.has_value());
    const auto content = st::opensslVerify(s.dir(), "cms", *inner);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, cat(descriptor(false, "application/octet-stream", ""), data));
}

// The framing and the descriptor: which options, which prefix, which
// descriptor.
struct LayoutCase {
    const char *name;
    bool lf;
    bool noVersionLine;
    const char *fileName;
    const char *contentType;
    std::size_t length;
};

TEST(TarnixWrite, FramingAndDescriptor) {
    FileWriter s;
    const LayoutCase cases[] = {
        {"empty message, defaults", false, false, nullptr, nullptr, 0},
        {"LF newline", true, false, nullptr, nullptr, 10},
        {"name and type", false, false, "report;v2.txt", "text/plain", 33},
        {"no version line", false, true, nullptr, nullptr, 100},
        {"no version line, LF, name", true, true, "a", "application/pdf", 17},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteOptions o;
        o.lf = c.lf;
        o.noVersionLine = c.noVersionLine;
        o.fileName = c.fileName;
        o.contentType = c.contentType;
        o.chunks = {7};
        o.query = true;
        const Bytes data = patterned(c.length, 3);
        const Written w = s.write(data, o);
        ASSERT_EQ(w.status, 0) << w.where;
        EXPECT_EQ(w.predicted, w.out.size());
        const auto inner = signedOf(s, w.out, c.noVersionLine ? Bytes{} : versionPrefix(c.lf));
        ASSERT_TRUE(inner.has_value());
        const auto content = st::opensslVerify(s.dir(), "cms", *inner);
        ASSERT_TRUE(content.has_value());
        const Bytes expected =
            descriptor(c.lf, c.contentType != nullptr ? c.contentType : "application/octet-stream",
                       c.fileName != nullptr ? c.fileName : "");
        EXPECT_EQ(*content, cat(expected, data));
    }
}

TEST(TarnixWrite, SignersDsaAndEcdsa) {
    FileWriter s;
    const Bytes data = patterned(3000, 9);
    for (cert::KeyKind kind : {cert::KeyKind::Dsa1024, cert::KeyKind::P192, cert::KeyKind::P224, cert::KeyKind::P256}) {
        SCOPED_TRACE(cert::kindName(kind));
        WriteOptions o;
        o.signer = &s.signer(kind);
        o.chunks = {1000};
        const Written w = s.write(data, o);
        ASSERT_EQ(w.status, 0) << w.where;
        const auto inner = signedOf(s, w.out, versionPrefix(false));
        ASSERT_TRUE(inner.has_value());
        // Verified against the signer's certificate as the trust anchor.
        const auto content = st::opensslVerify(s.dir(), "cms", *inner,
                                               "-CAfile " + o.signer->issued.certFile + " -purpose any");
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(*content, cat(descriptor(false, "application/octet-stream", ""), data));
    }
}

TEST(TarnixWrite, EnvelopeReadByOpenssl) {
    FileWriter s;
    const Written w = s.write(patterned(5000, 1), WriteOptions{});
    ASSERT_EQ(w.status, 0) << w.where;
    const Bytes envelope(w.out.begin() + versionPrefix(false).size(), w.out.end());
    const auto printed = qbr::test::opensslFilter("cms -cmsout -print -inform DER", envelope);
    ASSERT_TRUE(printed.has_value());
    const std::string text(printed->begin(), printed->end());
    EXPECT_NE(text.find("pkcs7-envelopedData"), std::string::npos);
    EXPECT_NE(text.find("aes-128-cbc"), std::string::npos);
    const auto again = qbr::test::opensslFilter("cms -cmsout -inform DER -outform DER", envelope);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, envelope);
}

// Refusals: each row makes a started writer (data length 10 unless said),
// runs its steps and expects the last step's status.
struct RefusalCase {
    const char *name;
    bool setLength;
    int (*steps)(ZkTarnixObject *object, ZkRandomObject *random);
    int status;
};

const unsigned char kTen[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

int write(ZkTarnixObject *o, ZkRandomObject *r, bool final, ZkU32 n) {
    ZkU32 needed = 0;
    int status = (final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate)(o, r, kTen, n, nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    Bytes out(needed);
    return (final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate)(o, r, kTen, n, out.data(), needed, &needed);
}

TEST(TarnixWrite, Refusals) {
    FileWriter s;
    const RefusalCase cases[] = {
        {"update without a data length", false, [](ZkTarnixObject *o, ZkRandomObject *r) { return write(o, r, false, 3); },
         ZK_ERROR_INVALID_INPUT_LENGTH},
        {"one final after an update refused for want of a data length", false,
         [](ZkTarnixObject *o, ZkRandomObject *r) {
             return write(o, r, false, 3) != ZK_ERROR_INVALID_INPUT_LENGTH ? -1 : write(o, r, true, 10);
         },
         0},
        {"more data than announced", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) {
             const int first = write(o, r, false, 6);
             return first != 0 ? -1 : write(o, r, false, 5);
         },
         ZK_ERROR_INVALID_INPUT_LENGTH},
        {"final short of the announced length", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) { return write(o, r, true, 9); }, ZK_ERROR_INVALID_INPUT_LENGTH},
        {"final after a short final goes on", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) {
             return write(o, r, true, 9) != ZK_ERROR_INVALID_INPUT_LENGTH ? -1 : write(o, r, true, 10);
         },
         0},
        {"final twice", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) { return write(o, r, true, 10) != 0 ? -1 : write(o, r, true, 0); },
         ZK_ERROR_INVALID_CALL_ORDER},
        {"update after final", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) { return write(o, r, true, 10) != 0 ? -1 : write(o, r, false, 1); },
         ZK_ERROR_INVALID_CALL_ORDER},
        {"init twice", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) { return ZkTarnixWriteInit(o, nullptr, nullptr, nullptr, r); },
         ZK_ERROR_INVALID_CALL_ORDER},
        {"no input for a length", true,
         [](ZkTarnixObject *o, ZkRandomObject *r) {
             ZkU32 n = 0;
             Bytes out(100000);
             return ZkTarnixWriteUpdate(o, r, nullptr, 4, out.data(), ZkU32(out.size()), &n);
         },
         ZK_ERROR_NULL_ARG},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        st::Random random(s.ctx(), true);
        Written w;
        Tarnix object = s.started(WriteOptions{}, random, w);
        ASSERT_EQ(w.status, 0) << w.where;
        if (c.setLength) {
            std::uint64_t ten = 10;
            ASSERT_EQ(ZkSetTarnixParam(object.get(), ZkTarnixParamDataLen64, &ten), 0);
        }
        ZkPolicyCtx *policy = nullptr;
        ASSERT_EQ(ZkCreatePolicyCtx(s.ctx(), bfPolicyImpl, nullptr, &policy), 0);
        ASSERT_EQ(ZkTarnixWriteInit(object.get(), policy, nullptr, nullptr, random), 0);
        ZkDestroyPolicyCtx(&policy);
        EXPECT_EQ(c.steps(object.get(), random), c.status);
    }
    // Before Init.
    {
        st::Random random(s.ctx(), true);
        Written w;
        Tarnix object = s.started(WriteOptions{}, random, w);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(write(object.get(), random, false, 1), ZK_ERROR_INVALID_CALL_ORDER);
        EXPECT_EQ(write(object.get(), random, true, 1), ZK_ERROR_INVALID_CALL_ORDER);
    }
}

TEST(TarnixWrite, ImplementationRefusals) {
    FileWriter s;
    ZkTarnixObject *bare = nullptr;
    ASSERT_EQ(ZkCreateTarnixObject(s.ctx(), nullptr, nullptr, &bare), 0);
    Tarnix owner(bare);
    EXPECT_EQ(ZkTarnixImplWrite(&bare, nullptr, ZK_SEL_PELLISK_PARAM_SET), ZK_ERROR_INVALID_TYPE);
    // Info that is not a created SignedData writer.
    qbr::test::p7::Pkcs7 envelope(s.ctx(), ZkPkcs7ImplWriteEnvelopeIBEChoose);
    qbr::test::p7::Pkcs7 reader(s.ctx(), ZkPkcs7ImplReadSignedData);
    for (ZkPkcs7Object *info : {envelope.get(), reader.get()})
        EXPECT_EQ(ZkTarnixImplWrite(&bare, info, ZK_SEL_TARNIX_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    int notAnObject[16] = {};
    EXPECT_EQ(ZkTarnixImplWrite(&bare, notAnObject, ZK_SEL_TARNIX_PARAM_SET), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // The refusals left the object as it was: it takes the writer now, once.
    EXPECT_EQ(ZkTarnixImplWrite(&bare, nullptr, ZK_SEL_TARNIX_PARAM_SET), 0);
    EXPECT_EQ(bare->messageKind, ZK_TARNIX_KIND_V1);
    EXPECT_EQ(ZkTarnixImplWrite(&bare, nullptr, ZK_SEL_TARNIX_PARAM_SET), ZK_ERROR_INVALID_TARNIX_OBJ);
}

// Every allocation of a whole write (object, parameters, Init, Update,
// Final, destroy; the recipient info given, so that no pairing runs) made
// to fail in turn: the write fails or gives the same file, and nothing
// stays allocated.
TEST(TarnixWrite, AllocationFailuresLeaveNothing) {
    qbr::test::CountingMemoryState &memory = qbr::test::countingMemory();
    memory.reset();
    {
        FileWriter s(qbr::test::countingMemoryImpl);
        s.signer(cert::KeyKind::P256);
        const Bytes data = patterned(100, 4);
        WriteOptions o;
        o.chunks = {60};
        o.givenRecipient = true;
        const Written reference = s.write(data, o);
        ASSERT_EQ(reference.status, 0) << reference.where;
        s.clearErrors();
        const long live = memory.live.load();
        const long before = memory.mallocCalls.load();
        ASSERT_EQ(s.write(data, o).out, reference.out);
        const long calls = memory.mallocCalls.load() - before;
        std::printf("allocations of one write: %ld\n", calls);
        s.clearErrors();
        ASSERT_EQ(memory.live.load(), live);
        int failed = 0;
        for (long k = 1; k <= calls; ++k) {
            memory.failAt = memory.mallocCalls.load() + k;
            const Written w = s.write(data, o);
            memory.failAt = -1;
            s.clearErrors();
            if (w.status == 0)
                EXPECT_EQ(w.out, reference.out) << "allocation " << k;
            else
                ++failed;
            EXPECT_EQ(memory.live.load(), live) << "allocation " << k << " " << w.where;
        }
        EXPECT_GT(failed, 0);
    }
    EXPECT_EQ(memory.live.load(), 0);
}

} // namespace
} // namespace tarnix_write_test
