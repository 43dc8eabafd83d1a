// algorithm_impls_test.cpp - the SHA, MD5, HMAC, Base64 and PBKDF2
// algorithm objects run through the drivers: the known-answer files of the
// cores again, over a matrix of Update chunk sizes; interop with the openssl
// command line on random inputs; the statuses of the implementation
// functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "quiblumo/quiblumo.h"
#include "support/bytes.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "support/test_context.h"

namespace algorithm_impls_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::fromHex;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::toHex;

// Update chunk sizes: 0 means the whole message as the data of Final.
const std::vector<std::size_t> kChunks = {0, 1, 3, 55, 63, 64, 65, 127, 128, 129, 1000};

// An unknown name gives nullptr, not a failed test. The two direct users differ: the SHA
// known-answer test asserts that the result is not null, while hmac() puts it straight into
// ZkHMACInfo, where a null digest makes the creation fail with ZK_ERROR_INVALID_ASSOCIATED_INFO.
ZkAlgorithmImpl digestImplNamed(const std::string &name) {
    static const std::map<std::string, ZkAlgorithmImpl> impls = {
        {"sha1", ZkAlgorithmImplSHA1},     {"sha224", ZkAlgorithmImplSHA224}, {"sha256", ZkAlgorithmImplSHA256},
        {"sha384", ZkAlgorithmImplSHA384}, {"sha512", ZkAlgorithmImplSHA512}, {"md5", ZkAlgorithmImplMD5}};
    auto it = impls.find(name);
    return it == impls.end() ? nullptr : it->second;
}

// The message of the known-answer files: pattern repeated and cut to length.
Bytes patternMessage(std::size_t length, const std::string &patternHex) {
    // The mark "~" stands for an empty pattern and goes only with length 0: the loop below then
    // never runs, so the modulo by pattern.size() is never taken with 0. Otherwise the bytes
    // repeat and are cut, so length 7 with 616263 gives "abcabca".
    Bytes pattern = patternHex == "~" ? Bytes{} : fromHex(patternHex);
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i)
        message[i] = pattern[i % pattern.size()];
    return message;
}

// Turns a data-file field into bytes, with "~" as the mark of an empty value. Tests use it where
// an empty key, message, salt or password is a legal case.
Bytes hexOrNone(const std::string &field) { return field == "~" ? Bytes{} : fromHex(field); }

// Feeds message in chunks (0: all of it as the data of Final) through an
// Update/Final pair of drivers and returns the output.
template <typename UpdateFn, typename FinalFn>
Bytes runChunked(UpdateFn update, FinalFn final, const Bytes &message, std::size_t chunk) {
    // With 200 bytes and chunk 64 the updates get 64, 64, 64 and 8 bytes and Final gets none. With
    // chunk 0 the loop is skipped, offset stays 0 and Final receives the whole message.
    std::size_t offset = 0;
    if (chunk != 0) {
        for (; offset < message.size(); offset += chunk) {
            const std::size_t n = std::min(chunk, message.size() - offset);
            EXPECT_EQ(update(message.data() + offset, static_cast<ZkU32>(n)), 0);
        }
        // The loop steps past the end when the last chunk is short: 200 bytes in chunks of 64
        // leave offset at 256. Without this reset the unsigned subtraction for restLength would
        // wrap around.
        offset = message.size();
    }
    // When nothing is left, Final is called with a null pointer and length 0, so each non-zero
    // chunk size also checks that Final accepts having no data of its own.
    const unsigned char *rest = offset < message.size() ? message.data() + offset : nullptr;
    const ZkU32 restLength = static_cast<ZkU32>(message.size() - offset);
    ZkU32 length = 0;
    // The first Final only asks for the output size. It must refuse the missing buffer, store the
    // needed length and leave the running state alone, because the same rest is passed again
    // below. If the query absorbed rest, the second call would count it twice and the output would
    // be wrong.
    EXPECT_EQ(final(rest, restLength, nullptr, 0, &length), ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(length);
    // length goes in by value as the room in out and comes back through the pointer as the bytes
    // written, and the resize then trims out to that.
    EXPECT_EQ(final(rest, restLength, out.data(), length, &length), 0);
    out.resize(length);
    return out;
}

// Each test gets a fresh fixture and so its own library context, in which the helpers make their
// objects. Helpers that return an object or key hand it to the test, which must destroy it. They
// use EXPECT rather than ASSERT because a fatal assertion can only stand in a function returning
// void.
class AlgorithmImpls : public ::testing::Test {
protected:
    qbr::test::TestContext context;

    // A null impl is allowed and gives an object with no algorithm set, which
    // SelectorAndClassStatuses uses to call implementation functions by hand. A failed creation
    // marks the test as failed but still returns, so callers check for null before using the
    // result.
    ZkAlgorithmObject *create(ZkAlgorithmImpl impl, void *info = nullptr) {
        ZkAlgorithmObject *object = nullptr;
        EXPECT_EQ(ZkCreateAlgorithmObject(context.ctx(), impl, info, &object), 0);
        return object;
    }

    // For cases where refusal is the expected answer: the status is returned, not checked. The
    // destroy runs in either case, so an info that is accepted, such as the 60-character Base64
    // line, leaves no object behind.
    int createStatus(ZkAlgorithmImpl impl, void *info) {
        ZkAlgorithmObject *object = nullptr;
        int status = ZkCreateAlgorithmObject(context.ctx(), impl, info, &object);
        ZkDestroyAlgorithmObject(&object);
        return status;
    }

    // Starts with ZkDigestInit, so one object can be passed in again and again. The Init is needed
    // after every Final, since an Update without it answers ZK_ERROR_INVALID_CALL_ORDER.
    Bytes digest(ZkAlgorithmObject *object, const Bytes &message, std::size_t chunk) {
        EXPECT_EQ(ZkDigestInit(object), 0);
        return runChunked([&](const unsigned char *d, ZkU32 n) { return ZkDigestUpdate(object, d, n); },
                          [&](const unsigned char *d, ZkU32 n, unsigned char *o, ZkU32 s, ZkU32 *l) {
                              return ZkDigestFinal(object, d, n, o, s, l);
                          },
                          message, chunk);
    }

    // One digest with a new object, used as the reference when a reused or specially set up object
    // is tested. If no object could be made the result is empty, which then also fails the
    // caller's comparison.
    Bytes digest(ZkAlgorithmImpl impl, const Bytes &message, std::size_t chunk) {
        ZkAlgorithmObject *object = create(impl);
        Bytes out = object != nullptr ? digest(object, message, chunk) : Bytes{};
        ZkDestroyAlgorithmObject(&object);
        return out;
    }

    // Makes a key object and loads the bytes as an HMAC key. The caller owns the key and must
    // destroy it.
    ZkKeyObject *hmacKey(const Bytes &bytes) {
        ZkKeyObject *key = nullptr;
        EXPECT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
        // data() of an empty vector may be null. The static byte gives an empty key a real address
        // with length 0, so the test exercises a key of no bytes and not a missing pointer.
        static unsigned char empty = 0;
        ZkItem item{bytes.empty() ? &empty : const_cast<unsigned char *>(bytes.data()),
                    static_cast<ZkU32>(bytes.size())};
        EXPECT_EQ(ZkSetKeyParam(key, ZkKeyParamHMAC, &item), 0);
        return key;
    }

    // The MAC counterpart of digest(): the Init binds the key and restarts the object, so the same
    // object can serve several messages in turn, each call naming its key again.
    Bytes mac(ZkAlgorithmObject *object, ZkKeyObject *key, const Bytes &message, std::size_t chunk) {
        EXPECT_EQ(ZkMACInit(object, key), 0);
        return runChunked([&](const unsigned char *d, ZkU32 n) { return ZkMACUpdate(object, d, n); },
                          [&](const unsigned char *d, ZkU32 n, unsigned char *o, ZkU32 s, ZkU32 *l) {
                              return ZkMACFinal(object, d, n, o, s, l);
                          },
                          message, chunk);
    }

    // Builds the object and the key from scratch for one MAC and destroys both before returning.
    // info lives on the stack until after the object is gone, so nothing the object might still
    // refer to disappears early.
    Bytes hmac(const std::string &digestName, const Bytes &key, const Bytes &message, std::size_t chunk) {
        ZkHMACInfo info{digestImplNamed(digestName), nullptr};
        ZkAlgorithmObject *object = create(ZkAlgorithmImplHMAC, &info);
        ZkKeyObject *keyObject = hmacKey(key);
        Bytes out = object != nullptr ? mac(object, keyObject, message, chunk) : Bytes{};
        ZkDestroyKeyObject(&keyObject);
        ZkDestroyAlgorithmObject(&object);
        return out;
    }

    Bytes encode(ZkAlgorithmObject *object, const Bytes &input, std::size_t chunk) {
        EXPECT_EQ(ZkEncodeInit(object), 0);
        return codeChunked(object, input, chunk, ZkEncodeUpdate, ZkEncodeFinal);
    }

    // With status given, a decoding error is handed back for the caller to compare. The Init is
    // still expected to succeed in either mode.
    Bytes decode(ZkAlgorithmObject *object, const Bytes &input, std::size_t chunk, int *status = nullptr) {
        EXPECT_EQ(ZkDecodeInit(object), 0);
        return codeChunked(object, input, chunk, ZkDecodeUpdate, ZkDecodeFinal, status);
    }

    using CodeFn = int (*)(ZkAlgorithmObject *, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *,
                           ZkU32, ZkU32 *);

    // Like runChunked, but every step writes output.  With status given, the
    // first failure is stored there instead of failing the test.
    static Bytes codeChunked(ZkAlgorithmObject *object, const Bytes &input, std::size_t chunk, CodeFn update,
                             CodeFn final, int *status = nullptr) {
        // Output is gathered over all steps, since Base64 updates can yield bytes as soon as they
        // have enough input.
        Bytes out;
        // Runs one step, with no buffer at first. Status 0 means that the step had nothing to
        // write and has taken its input, so it must not be repeated. ZK_ERROR_BUFFER_TOO_SMALL
        // means that length holds the size needed and the same input is passed again with room for
        // it.
        auto step = [&](CodeFn fn, const unsigned char *d, ZkU32 n) {
            ZkU32 length = 0;
            int s = fn(object, nullptr, d, n, nullptr, 0, &length);
            if (s == ZK_ERROR_BUFFER_TOO_SMALL) {
                Bytes produced(length);
                s = fn(object, nullptr, d, n, produced.data(), length, &length);
                // A step that fails on the second call adds no bytes to out, whatever it wrote
                // into the buffer.
                produced.resize(s == 0 ? length : 0);
                out.insert(out.end(), produced.begin(), produced.end());
            }
            // Only the first failure is kept, so a later step cannot replace the status that
            // explains it.
            if (status != nullptr) {
                if (*status == 0)
                    *status = s;
            } else {
                EXPECT_EQ(s, 0);
            }
            return s;
        };
        // Callers pass in a status of -1 or one left from an earlier decode. It has to start at 0
        // here, or step would take the old value for a failure already recorded and store nothing.
        if (status != nullptr)
            *status = 0;
        std::size_t offset = 0;
        // A failing update ends the run at once and Final is not called, so the caller gets the
        // output produced up to that point.
        if (chunk != 0)
            for (; offset < input.size(); offset += chunk)
                if (step(update, input.data() + offset, static_cast<ZkU32>(std::min(chunk, input.size() - offset))) != 0)
                    return out;
        // Brings offset back after a short last chunk: 5 bytes in chunks of 3 leave it at 6, and
        // it becomes 5. Final then gets a null pointer and length 0.
        offset = std::min(offset, input.size());
        step(final, offset < input.size() ? input.data() + offset : nullptr, static_cast<ZkU32>(input.size() - offset));
        return out;
    }

    // Derives length bytes through the driver and reports the status instead of checking it. The
    // output starts as zeros, which lets a caller see whether a failed derivation left key bytes
    // in it.
    Bytes derive(const ZkPkcs5v2Info &info, const Bytes &password, std::size_t length, int *status) {
        Bytes out(length);
        // Gives an empty password a non-null address, so that the driver's refusal of it rests on
        // the length 0 alone.
        static unsigned char empty = 0;
        *status = ZkDeriveKeyDataFromPassword(context.ctx(), ZkPbeImplPkcs5v2, const_cast<ZkPkcs5v2Info *>(&info),
                                              password.empty() ? &empty : password.data(),
                                              static_cast<ZkU32>(password.size()), out.data(),
                                              static_cast<ZkU32>(length));
        return out;
    }
};

// ---------------------------------------------------------------------------
// Known answers through the drivers.

TEST_F(AlgorithmImpls, ShaKnownAnswersOverChunkSizes) {
    // Each line holds the digest name, the message length, the repeated pattern in hex and the
    // expected digest in hex.
    for (const auto &line : readDataFile("sha_kat.txt")) {
        SCOPED_TRACE("sha_kat.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 4u);
        ZkAlgorithmImpl impl = digestImplNamed(line.fields[0]);
        ASSERT_NE(impl, nullptr);
        const Bytes message = patternMessage(std::stoul(line.fields[1]), line.fields[2]);
        // The sizes sit around the edges of the 64-byte and 128-byte blocks. 55 is the longest
        // tail that still fits in a 64-byte block together with the padding byte and the 8-byte
        // length.
        for (std::size_t chunk : kChunks) {
            // The limit counts updates, not bytes. For 1,000,000 bytes, chunk 1 and chunk 3
            // (333,333 updates) are skipped, while chunk 55 with 18,181 updates still runs.
            if (chunk != 0 && message.size() / chunk > 20000)
                continue; // the million-byte message: byte-wise feeding adds nothing but time
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            EXPECT_EQ(toHex(digest(impl, message, chunk)), line.fields[3]);
        }
    }
}

// The lines have one field fewer than those of the SHA file, as the digest is fixed: length,
// pattern, expected digest. Long messages skip the smallest chunks by the same limit of 20000
// updates.
TEST_F(AlgorithmImpls, Md5KnownAnswersOverChunkSizes) {
    for (const auto &line : readDataFile("md5_kat.txt")) {
        SCOPED_TRACE("md5_kat.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 3u);
        const Bytes message = patternMessage(std::stoul(line.fields[0]), line.fields[1]);
        for (std::size_t chunk : kChunks) {
            if (chunk != 0 && message.size() / chunk > 20000)
                continue;
            EXPECT_EQ(toHex(digest(ZkAlgorithmImplMD5, message, chunk)), line.fields[2]) << "chunk " << chunk;
        }
    }
}

// Looks past the public calls into the digest context of the object. The id is checked twice, in
// the object and as answered by CorxCheckDigestImpl for the bare implementation, and the two must
// agree.
TEST_F(AlgorithmImpls, DigestObjectsReportIdsAndLengths) {
    struct Case {
        ZkAlgorithmImpl impl;
        // Lengths are in bytes. SHA-384 and SHA-512 share the 128-byte block and the others use
        // 64.
        ZkU32 id, length, block;
    };
    const Case cases[] = {{ZkAlgorithmImplSHA1, 1, 20, 64},     {ZkAlgorithmImplMD5, 5, 16, 64},
                          {ZkAlgorithmImplSHA224, 224, 28, 64}, {ZkAlgorithmImplSHA256, 256, 32, 64},
                          {ZkAlgorithmImplSHA384, 384, 48, 128}, {ZkAlgorithmImplSHA512, 512, 64, 128}};
    for (const Case &c : cases) {
        ZkAlgorithmObject *object = create(c.impl);
        ASSERT_NE(object, nullptr);
        const CorxDigestClassCtx *ctx = qbr::digestCtxOf(object);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->implementation, c.impl);
        EXPECT_EQ(ctx->digestId, c.id);
        EXPECT_EQ(ctx->digestLength, c.length);
        EXPECT_EQ(ctx->blockLength, c.block);
        std::uint32_t id = 0;
        EXPECT_EQ(CorxCheckDigestImpl(context.ctx(), c.impl, nullptr, &id), 0);
        EXPECT_EQ(id, c.id);
        ZkDestroyAlgorithmObject(&object);
    }
}

// Covers the life cycle of one object: two messages cut differently must give the same digest,
// which fails if anything of the first message survives the second Init.
TEST_F(AlgorithmImpls, DigestObjectRunsTwiceAndUpdateNeedsInit) {
    ZkAlgorithmObject *object = create(ZkAlgorithmImplSHA256);
    const Bytes message = patternMessage(200, "616263");
    const Bytes first = digest(object, message, 7);
    EXPECT_EQ(digest(object, message, 64), first);
    // The Final inside digest() closed the message, so even a single byte is refused until the
    // next Init.
    EXPECT_EQ(ZkDigestUpdate(object, message.data(), 1), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(ZkDigestInit(object), 0);
    // An update with a null pointer and length 0 is a legal no-op once the object is initialised.
    // The object is then destroyed in the middle of a message, without a Final.
    EXPECT_EQ(ZkDigestUpdate(object, nullptr, 0), 0);
    ZkDestroyAlgorithmObject(&object);
}

// SHA-224 is SHA-256 with another starting state and the output cut to 28 of its 32 bytes. Loading
// that state into a SHA-256 object must therefore reproduce it, which proves that the parameter
// really reaches the compression.
TEST_F(AlgorithmImpls, Sha256UnderSha224InitialValueIsSha224) {
    // FIPS 180-4 section 5.3.2.
    Bytes iv = fromHex("c1059ed8367cd5073070dd17f70e5939ffc00b316858151164f98fa7befa4fa4");
    ZkItem item{iv.data(), static_cast<ZkU32>(iv.size())};
    ZkAlgorithmObject *object = create(ZkAlgorithmImplSHA256);
    // The state is set once but used for three digests, each with its own Init. Init therefore has
    // to restart from the state that was set and not from the standard one.
    ASSERT_EQ(ZkSetAlgorithmParam(object, ZkAlgorithmParamDigestInitialState, &item), 0);
    const Bytes message = patternMessage(150, "54686520717569636b");
    for (std::size_t chunk : {0, 1, 64}) {
        Bytes cut = digest(object, message, chunk);
        cut.resize(28);
        EXPECT_EQ(cut, digest(ZkAlgorithmImplSHA224, message, 0)) << "chunk " << chunk;
    }
    ZkDestroyAlgorithmObject(&object);
}

// Two kinds of refusal are told apart. SHA-256 and SHA-512 take the parameter but only at their
// full state size, 32 and 64 bytes, so 31, 33 or 32 bytes for SHA-512 are bad info. The other
// digests do not know the parameter and answer ZK_ERROR_INVALID_SET even at a plausible length.
TEST_F(AlgorithmImpls, InitialStateStatuses) {
    struct Case {
        ZkAlgorithmImpl impl;
        std::size_t length;
        int status;
    };
    const Case cases[] = {{ZkAlgorithmImplSHA256, 31, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                          {ZkAlgorithmImplSHA256, 33, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                          {ZkAlgorithmImplSHA512, 32, ZK_ERROR_INVALID_ASSOCIATED_INFO},
                          {ZkAlgorithmImplSHA512, 64, 0},
                          {ZkAlgorithmImplSHA224, 32, ZK_ERROR_INVALID_SET},
                          {ZkAlgorithmImplSHA384, 64, ZK_ERROR_INVALID_SET},
                          {ZkAlgorithmImplSHA1, 20, ZK_ERROR_INVALID_SET},
                          {ZkAlgorithmImplMD5, 16, ZK_ERROR_INVALID_SET}};
    for (const Case &c : cases) {
        Bytes value(c.length, 0x5A);
        ZkItem item{value.data(), static_cast<ZkU32>(value.size())};
        ZkAlgorithmObject *object = create(c.impl);
        EXPECT_EQ(ZkSetAlgorithmParam(object, ZkAlgorithmParamDigestInitialState, &item), c.status)
            << "length " << c.length;
        ZkDestroyAlgorithmObject(&object);
    }
}

// The first half passes the standard SHA-1 starting value as the caller's own, so the general
// object in its hash variant must agree with plain SHA-1 for every chunk size.
TEST_F(AlgorithmImpls, GeneralSha1) {
    Bytes iv = fromHex("67452301efcdab8998badcfe10325476c3d2e1f0");
    const Bytes message = patternMessage(300, "616263");
    ZkGeneralSHA1Info plain{ZK_SHA1_VARIANT_HASH, {iv.data(), 20}};
    ZkAlgorithmObject *object = create(ZkAlgorithmImplGeneralSHA1, &plain);
    for (std::size_t chunk : kChunks)
        EXPECT_EQ(digest(object, message, chunk), digest(ZkAlgorithmImplSHA1, message, 0)) << "chunk " << chunk;
    ZkDestroyAlgorithmObject(&object);

    // The G function: one compression of the zero-padded block, no length
    // block.  The G values of the core's own known-answer file.
    for (const auto &line : readDataFile("sha_g_function.txt")) {
        // The three-field lines hold the starting value, the message and the expected result.
        // Lines of any other shape are passed over, not treated as errors.
        if (line.fields.size() != 3)
            continue;
        SCOPED_TRACE("sha_g_function.txt line " + std::to_string(line.lineNumber));
        Bytes t = fromHex(line.fields[0]);
        ZkGeneralSHA1Info g{ZK_SHA1_VARIANT_G, {t.data(), static_cast<ZkU32>(t.size())}};
        ZkAlgorithmObject *gObject = create(ZkAlgorithmImplGeneralSHA1, &g);
        ASSERT_NE(gObject, nullptr);
        // The object is reused for the three chunk sizes, so each Init has to go back to the
        // starting value t given at creation.
        for (std::size_t chunk : {0, 1, 13})
            EXPECT_EQ(toHex(digest(gObject, hexOrNone(line.fields[1]), chunk)), line.fields[2]);
        ZkDestroyAlgorithmObject(&gObject);
    }
}

// Each line holds the digest name, key, data and MAC. Every chunk size gets a new object and a new
// key through hmac(), so reuse plays no part here; the next test covers that.
TEST_F(AlgorithmImpls, HmacKnownAnswersOverChunkSizes) {
    for (const char *file : {"hmac_rfc2202.txt", "hmac_rfc4231.txt"}) {
        for (const auto &line : readDataFile(file)) {
            SCOPED_TRACE(std::string(file) + " line " + std::to_string(line.lineNumber));
            ASSERT_EQ(line.fields.size(), 4u);
            const Bytes key = hexOrNone(line.fields[1]);
            const Bytes data = hexOrNone(line.fields[2]);
            for (std::size_t chunk : kChunks) {
                // RFC 4231 case 5 lists a truncated MAC: compare its leading bytes.
                std::string got = toHex(hmac(line.fields[0], key, data, chunk));
                EXPECT_EQ(got.substr(0, line.fields[3].size()), line.fields[3]) << "chunk " << chunk;
            }
        }
    }
}

// One object computes two MACs of different messages and chunk sizes under the same key. Each is
// compared with the result of a fresh object, so state carried from the first message into the
// second would show in macB.
TEST_F(AlgorithmImpls, HmacObjectServesSeveralMessagesAndEmptyKey) {
    ZkHMACInfo info{ZkAlgorithmImplSHA256, nullptr};
    ZkAlgorithmObject *object = create(ZkAlgorithmImplHMAC, &info);
    ZkKeyObject *key = hmacKey(fromHex("0102030405"));
    const Bytes a = patternMessage(100, "61"), b = patternMessage(77, "62");
    const Bytes macA = mac(object, key, a, 10);
    const Bytes macB = mac(object, key, b, 0);
    EXPECT_EQ(macA, hmac("sha256", fromHex("0102030405"), a, 0));
    EXPECT_EQ(macB, hmac("sha256", fromHex("0102030405"), b, 0));
    // As with digests, a finished MAC takes no more data until ZkMACInit is called again.
    EXPECT_EQ(ZkMACUpdate(object, a.data(), 1), ZK_ERROR_INVALID_CALL_ORDER);
    ZkDestroyKeyObject(&key);
    ZkDestroyAlgorithmObject(&object);
    // HMAC-SHA256 under the empty key of the empty message (openssl mac).
    EXPECT_EQ(toHex(hmac("sha256", {}, {}, 0)), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Loads the key "Jefe" as plain symmetric bytes instead of as an HMAC item. The load names the
// algorithm object it is meant for, and the result must work in the MAC and be readable as
// ZkKeyParamHMAC.
TEST_F(AlgorithmImpls, HmacKeyParamThroughSymmetricKey) {
    ZkHMACInfo info{ZkAlgorithmImplSHA1, nullptr};
    ZkAlgorithmObject *object = create(ZkAlgorithmImplHMAC, &info);
    ZkKeyObject *key = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &key), 0);
    const Bytes keyBytes = fromHex("4a656665");
    ZkKeyParamSymmetricInfo load{reinterpret_cast<ZkObject *>(object), keyBytes.data(), 4};
    ASSERT_EQ(ZkSetKeyParam(key, ZkKeyParamSymmetric, &load), 0);
    const std::string text = "what do ya want for nothing?";
    EXPECT_EQ(toHex(mac(object, key, Bytes(text.begin(), text.end()), 5)),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"); // RFC 2202 case 2
    ZkItem *got = nullptr;
    // The call stores a pointer to an item and the test does not free it. The bytes are copied and
    // compared before the key is destroyed.
    ASSERT_EQ(ZkGetKeyParam(key, ZkKeyParamHMAC, reinterpret_cast<void **>(&got)), 0);
    EXPECT_EQ(Bytes(got->data, got->data + got->len), keyBytes);
    ZkDestroyKeyObject(&key);
    ZkDestroyAlgorithmObject(&object);
}

// Each line holds password, salt, iteration count, output length, an outcome and a last field. For
// the outcome "ok" the last field is the derived key in hex; otherwise it is the expected status
// as a decimal number.
TEST_F(AlgorithmImpls, Pbkdf2KnownAnswers) {
    for (const auto &line : readDataFile("pbkdf2_rfc6070.txt")) {
        SCOPED_TRACE("pbkdf2_rfc6070.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 6u);
        const Bytes password = hexOrNone(line.fields[0]);
        Bytes salt = hexOrNone(line.fields[1]);
        ZkPkcs5v2Info info{salt.data(), static_cast<ZkU32>(salt.size()),
                           static_cast<ZkU32>(std::stoul(line.fields[2])), ZkAlgorithmImplSHA1, nullptr};
        // -1 is a starting value that matches no expected success, so a status that was never
        // stored cannot pass for 0.
        int status = -1;
        Bytes out;
        if (password.empty()) {
            // The driver refuses an empty password (8); the implementation
            // itself derives under it, as RFC 8018 allows.
            EXPECT_EQ(derive(info, password, std::stoul(line.fields[3]), &status), Bytes(std::stoul(line.fields[3])));
            EXPECT_EQ(status, ZK_ERROR_NULL_ARG);
            out.assign(std::stoul(line.fields[3]), 0);
            static unsigned char none = 0;
            // The request is filled in by hand and given to the implementation with the
            // password-derivation selector, which goes round the driver and its check for an empty
            // password.
            ZkPBERequest request{&info, &none, 0, out.data(), static_cast<ZkU32>(out.size())};
            status = ZkPbeImplPkcs5v2(context.ctx(), &request, ZK_SEL_PASSWORD_DERIVATION);
        } else {
            out = derive(info, password, std::stoul(line.fields[3]), &status);
        }
        if (line.fields[4] == "ok") {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(toHex(out), line.fields[5]);
        } else {
            EXPECT_EQ(status, std::stoi(line.fields[5]));
            // The buffer starts as zeros, so this holds if the call never touched it or cleared it
            // again, and fails if part of a key stays in it.
            EXPECT_EQ(out, Bytes(out.size(), 0)) << "a failed derivation leaves nothing behind";
        }
    }
}

TEST_F(AlgorithmImpls, Base64Rfc4648OverChunkSizes) {
    // The fields are the characters per line, the line break (0 for none) and strict decoding (1)
    // or lenient (0).
    ZkBase64Info noBreaks{64, 0, 1};
    ZkAlgorithmObject *object = create(ZkAlgorithmImplBase64, &noBreaks);
    for (const auto &line : readDataFile("base64_rfc4648.txt")) {
        SCOPED_TRACE("base64_rfc4648.txt line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 2u);
        const Bytes bytes = hexOrNone(line.fields[0]);
        const std::string text = line.fields[1] == "~" ? "" : line.fields[1];
        const Bytes encoded(text.begin(), text.end());
        // Encoding works on 3 bytes and decoding on 4 characters, so sizes 1 to 5 split these
        // groups in different places and make the object carry leftovers from one update to the
        // next.
        for (std::size_t chunk : {0, 1, 2, 3, 4, 5}) {
            EXPECT_EQ(encode(object, bytes, chunk), encoded) << "chunk " << chunk;
            EXPECT_EQ(decode(object, encoded, chunk), bytes) << "chunk " << chunk;
        }
    }
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(AlgorithmImpls, Base64LinesAndLenientDecoding) {
    // Without an info the object uses its defaults, which also decode strictly, as the refusal of
    // the stray character further down shows.
    ZkAlgorithmObject *lines = create(ZkAlgorithmImplBase64); // 64 characters, LF
    const Bytes input49 = patternMessage(49, "00ff10");
    // A line of 64 characters encodes 48 bytes, so the sizes 47, 48 and 49 end just before, on and
    // just after the line break.
    for (std::size_t chunk : {0, 1, 47, 48, 49}) {
        Bytes out = encode(lines, input49, chunk);
        // The first 48 bytes give 64 characters and a line feed. The one byte left gives two
        // characters, "==" and a final line feed, 70 in all.
        ASSERT_EQ(out.size(), 64u + 1 + 4 + 1) << "chunk " << chunk;
        EXPECT_EQ(out[64], '\n');
        EXPECT_EQ(std::string(out.end() - 3, out.end()), "==\n");
        EXPECT_EQ(decode(lines, out, chunk), input49);
    }
    // Strict refuses a stray character; lenient skips it.
    const std::string bad = "Zm9v!YmFy";
    int status = 0;
    decode(lines, Bytes(bad.begin(), bad.end()), 0, &status);
    EXPECT_EQ(status, ZK_ERROR_INVALID_ENCODING);
    ZkBase64Info lenientInfo{64, 10, 0};
    ZkAlgorithmObject *lenient = create(ZkAlgorithmImplBase64, &lenientInfo);
    const std::string foobar = "foobar";
    // In chunks of 2 the stray character arrives in the same update as the start of the second
    // group, so skipping it must not disturb the grouping of the characters around it.
    EXPECT_EQ(decode(lenient, Bytes(bad.begin(), bad.end()), 2), Bytes(foobar.begin(), foobar.end()));
    ZkDestroyAlgorithmObject(&lenient);
    ZkDestroyAlgorithmObject(&lines);
}

// Runs the same texts through a strict and a lenient object and pins down where they differ. Both
// accept line breaks, the URL-safe alphabet and joined encodings; only the lenient one accepts
// missing padding, an early '=' or a space.
TEST_F(AlgorithmImpls, Base64DecodingForms) {
    ZkBase64Info lenientInfo{64, 10, 0};
    ZkAlgorithmObject *strict = create(ZkAlgorithmImplBase64);
    ZkAlgorithmObject *lenient = create(ZkAlgorithmImplBase64, &lenientInfo);
    struct Case {
        const char *text;
        const char *strictHex; // "err" for ZK_ERROR_INVALID_ENCODING
        const char *lenientHex;
    };
    // As an example, "Zm8" has the values 25, 38 and 60, or 18 bits. The first 16 are 66 6f and
    // the last two are dropped, which the strict object refuses for want of the '='. "-_-_" has
    // the values 62, 63, 62, 63, which are the bytes fb ff bf.
    const Case cases[] = {
        {"Zm9v\r\nYm\nFy", "666f6f626172", "666f6f626172"}, // CR and LF anywhere
        {"-_-_", "fbffbf", "fbffbf"},                    // URL-safe alphabet
        {"+/+/", "fbffbf", "fbffbf"},
        {"Zg==Zm8=", "66666f", "66666f"},                  // concatenated encodings
        {"Zm8", "err", "666f"},                            // final quantum without its '='
        {"Zg=", "err", "66"},
        {"Z=g=", "err", "66"},                             // lenient: the early '=' is skipped
        {"Zm9v YmFy", "err", "666f6f626172"},
    };
    for (const Case &c : cases) {
        const std::string text = c.text;
        const Bytes input(text.begin(), text.end());
        // Chunks of 1 and 3 part a CR from its LF and one '=' from the next, so the decoder has to
        // remember across updates what it has seen.
        for (std::size_t chunk : {0, 1, 3}) {
            SCOPED_TRACE(text + " chunk " + std::to_string(chunk));
            int status = -1;
            Bytes out = decode(strict, input, chunk, &status);
            // For a refused text only the status is compared. Bytes decoded before the error may
            // already be in out and are not checked.
            if (std::string(c.strictHex) == "err") {
                EXPECT_EQ(status, ZK_ERROR_INVALID_ENCODING);
            } else {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(toHex(out), c.strictHex);
            }
            // decode() sets status back to 0 before it starts, so the strict object's error does
            // not leak into this result.
            out = decode(lenient, input, chunk, &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(toHex(out), c.lenientHex);
        }
    }
    ZkDestroyAlgorithmObject(&lenient);
    ZkDestroyAlgorithmObject(&strict);
}

// ---------------------------------------------------------------------------
// Interop with the openssl command line on random inputs.

class OpensslInterop : public AlgorithmImpls {
protected:
    std::string dir;
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal. If it fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        char pattern[] = "/tmp/qbr_impls_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string writeFile(const std::string &name, const Bytes &bytes) {
        const std::string path = dir + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before openssl opens the file. Writing the same name in a later round replaces the old
        // content.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return path;
    }
    // The standard output of command (run by the shell), as bytes.
    static Bytes run(const std::string &command) {
        int status = 0;
        const std::string out = qbr::test::runCommand(command, status);
        EXPECT_EQ(status, 0) << command;
        return Bytes(out.begin(), out.end());
    }
    // Brings the output of openssl into the form of toHex: line ends are removed, only the text
    // after the last space is kept, letters become lower case and leading colons go. "NAME=
    // AB12\n" becomes "ab12". Text made only of colons becomes empty, since erase then removes up
    // to npos.
    static std::string hexLine(const Bytes &out) {
        std::string text(out.begin(), out.end());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto space = text.rfind(' ');
        text = space == std::string::npos ? text : text.substr(space + 1);
        for (auto &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text.erase(0, text.find_first_not_of(":")) ;
    }
};

// The first name serves both digestImplNamed and the option of openssl dgst; the second is the
// digest name given to openssl mac.
const std::pair<const char *, const char *> kOpensslDigests[] = {
    {"sha1", "SHA1"}, {"sha224", "SHA224"}, {"sha256", "SHA256"},
    {"sha384", "SHA384"}, {"sha512", "SHA512"}, {"md5", "MD5"}};

TEST_F(OpensslInterop, DigestsAndHmac) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 4; ++round) {
        // Lengths run from 0 to 699 bytes, so the empty message can occur. Keys of 1 to 200 bytes
        // reach past both block sizes, where HMAC first hashes the key down.
        const Bytes message = randomBytes(rng, rng() % 700);
        const Bytes key = randomBytes(rng, 1 + rng() % 200);
        const std::string path = writeFile("message", message);
        const std::size_t chunk = 1 + rng() % 130;
        for (const auto &[name, osslName] : kOpensslDigests) {
            SCOPED_TRACE(std::string(name) + " length " + std::to_string(message.size()));
            // With -r openssl prints the digest first and the file name after it. The cut is
            // needed because hexLine keeps the last word, which would otherwise be the name.
            EXPECT_EQ(toHex(digest(digestImplNamed(name), message, chunk)),
                      hexLine(run(std::string("openssl dgst -") + name + " -r '" + path + "' | cut -d' ' -f1")));
            EXPECT_EQ(toHex(hmac(name, key, message, chunk)),
                      hexLine(run(std::string("openssl mac -digest ") + osslName + " -macopt hexkey:" + toHex(key) +
                                  " -in '" + path + "' HMAC")));
        }
    }
}

// The lower limits keep the inputs legal: an empty password, an empty salt and a single iteration
// are all refused. The output length of 1 to 70 bytes needs up to four blocks of the 20-byte
// SHA-1, and the last one is usually cut.
TEST_F(OpensslInterop, Pbkdf2) {
    std::mt19937 rng(6070);
    for (int round = 0; round < 4; ++round) {
        const Bytes password = randomBytes(rng, 1 + rng() % 40);
        Bytes salt = randomBytes(rng, 1 + rng() % 24);
        const ZkU32 iterations = 2 + rng() % 300;
        const std::size_t length = 1 + rng() % 70;
        ZkPkcs5v2Info info{salt.data(), static_cast<ZkU32>(salt.size()), iterations, ZkAlgorithmImplSHA1, nullptr};
        int status = -1;
        const Bytes out = derive(info, password, length, &status);
        ASSERT_EQ(status, 0);
        const std::string command = "openssl kdf -keylen " + std::to_string(length) +
                                    " -kdfopt digest:SHA1 -kdfopt hexpass:" + toHex(password) +
                                    " -kdfopt hexsalt:" + toHex(salt) + " -kdfopt iter:" +
                                    std::to_string(iterations) + " PBKDF2";
        // openssl kdf prints the bytes as pairs parted by colons. tr removes those, as hexLine
        // only drops colons at the start.
        EXPECT_EQ(toHex(out), hexLine(run(command + " | tr -d ':'"))) << command;
    }
}

// Checks both directions: our text must equal that of openssl byte for byte, we must decode its
// text, and it must decode ours. The -A option gives everything on one line without a final line
// break, which matches the object with line break 0.
TEST_F(OpensslInterop, Base64WithAndWithoutLineBreaks) {
    std::mt19937 rng(4648);
    ZkAlgorithmObject *lines = create(ZkAlgorithmImplBase64); // 64-character lines, LF, like openssl
    ZkBase64Info oneLine{64, 0, 1};
    ZkAlgorithmObject *flat = create(ZkAlgorithmImplBase64, &oneLine);
    for (int round = 0; round < 6; ++round) {
        const Bytes input = randomBytes(rng, rng() % 400);
        const std::string path = writeFile("input", input);
        const std::size_t chunk = 1 + rng() % 100;
        SCOPED_TRACE("length " + std::to_string(input.size()) + " chunk " + std::to_string(chunk));
        const Bytes withBreaks = run("openssl base64 -in '" + path + "'");
        EXPECT_EQ(encode(lines, input, chunk), withBreaks);
        EXPECT_EQ(decode(lines, withBreaks, chunk), input);
        Bytes single = run("openssl base64 -A -in '" + path + "'");
        EXPECT_EQ(encode(flat, input, chunk), single);
        EXPECT_EQ(decode(flat, single, chunk), input);
        // openssl decodes what we encode.
        const std::string ours = writeFile("ours", encode(lines, input, chunk));
        EXPECT_EQ(run("openssl base64 -d -in '" + ours + "'"), input);
    }
    ZkDestroyAlgorithmObject(&flat);
    ZkDestroyAlgorithmObject(&lines);
}

// ---------------------------------------------------------------------------
// Statuses of the implementation functions.

TEST_F(AlgorithmImpls, ImplementationStatuses) {
    // The content of the starting value does not matter here, only its address and the length
    // stated next to it.
    static unsigned char iv[21] = {};
    // Each bad info has one thing wrong, so the status can be traced to it: a length of 19, an
    // unknown variant, or a null address with the right length.
    ZkGeneralSHA1Info shortIv{ZK_SHA1_VARIANT_HASH, {iv, 19}};
    ZkGeneralSHA1Info badVariant{187, {iv, 20}};
    ZkGeneralSHA1Info noIv{ZK_SHA1_VARIANT_HASH, {nullptr, 20}};
    ZkGeneralSHA1Info gInfo{ZK_SHA1_VARIANT_G, {iv, 20}};
    ZkHMACInfo noDigest{nullptr, nullptr};
    ZkHMACInfo overBase64{ZkAlgorithmImplBase64, nullptr};
    // The G variant can be used as an object of its own, but HMAC must not accept it as its
    // digest.
    ZkHMACInfo overG{ZkAlgorithmImplGeneralSHA1, &gInfo};
    // SHA-256 takes no info of its own, so HMAC has to pass on the refusal of the digest it was
    // given.
    ZkHMACInfo overBadInfo{ZkAlgorithmImplSHA256, &gInfo};
    // 0x0D0A stands for CR followed by LF and is accepted, while 13, a CR alone, is not. A line of
    // 60 characters is accepted; 58 is not a multiple of four, and 80 is refused although it is.
    // Strict takes 0 or 1, not 2.
    ZkBase64Info line58{58, 10, 1}, line80{80, 10, 1}, line60{60, 0x0D0A, 1}, newline13{64, 13, 1},
        strict2{64, 10, 2};
    int dummy = 0;
    struct Case {
        const char *name;
        ZkAlgorithmImpl impl;
        void *info;
        int status;
    };
    const Case cases[] = {
        {"sha256 with info", ZkAlgorithmImplSHA256, &dummy, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"md5 with info", ZkAlgorithmImplMD5, &dummy, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"general sha1 no info", ZkAlgorithmImplGeneralSHA1, nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"general sha1 19 bytes", ZkAlgorithmImplGeneralSHA1, &shortIv, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"general sha1 variant", ZkAlgorithmImplGeneralSHA1, &badVariant, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"general sha1 no value", ZkAlgorithmImplGeneralSHA1, &noIv, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"hmac no info", ZkAlgorithmImplHMAC, nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"hmac no digest", ZkAlgorithmImplHMAC, &noDigest, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"hmac over base64", ZkAlgorithmImplHMAC, &overBase64, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"hmac over G function", ZkAlgorithmImplHMAC, &overG, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"hmac digest refuses info", ZkAlgorithmImplHMAC, &overBadInfo, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"base64 line 58", ZkAlgorithmImplBase64, &line58, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"base64 line 80", ZkAlgorithmImplBase64, &line80, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"base64 line 60 crlf", ZkAlgorithmImplBase64, &line60, 0},
        {"base64 newline 13", ZkAlgorithmImplBase64, &newline13, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"base64 strict 2", ZkAlgorithmImplBase64, &strict2, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &c : cases)
        EXPECT_EQ(createStatus(c.impl, c.info), c.status) << c.name;
}

// Calls the implementation functions directly, without the drivers, to check two things: an
// unsupported selector is refused, and an implementation does not take over an object that already
// belongs to another class.
TEST_F(AlgorithmImpls, SelectorAndClassStatuses) {
    ZkHMACInfo hmacInfo{ZkAlgorithmImplSHA1, nullptr};
    for (ZkAlgorithmImpl impl : {ZkAlgorithmImplSHA1, ZkAlgorithmImplSHA224, ZkAlgorithmImplSHA256,
                                 ZkAlgorithmImplSHA384, ZkAlgorithmImplSHA512, ZkAlgorithmImplMD5,
                                 ZkAlgorithmImplBase64}) {
        // The object starts without an algorithm, so the refusal comes from the selector and not
        // from a clash of classes.
        ZkAlgorithmObject *object = create(nullptr);
        EXPECT_EQ(impl(&object, nullptr, ZK_SEL_ALGORITHM_PARAM_GET), ZK_ERROR_INVALID_TYPE);
        ZkDestroyAlgorithmObject(&object);
    }
    ZkAlgorithmObject *object = create(nullptr);
    // The info is a valid one, which leaves the selector as the only thing to refuse.
    EXPECT_EQ(ZkAlgorithmImplHMAC(&object, &hmacInfo, 561), ZK_ERROR_INVALID_TYPE);
    ZkDestroyAlgorithmObject(&object);

    // A digest over an object of another class: 2 over a MAC, 26 otherwise;
    // Base64 over any class: 12.
    ZkAlgorithmObject *mac = create(ZkAlgorithmImplHMAC, &hmacInfo);
    // The answer depends on what the object already is: a digest set over a MAC object is
    // ZK_ERROR_UNIMPLEMENTED, while over an encoder it is ZK_ERROR_INVALID_ALG_OBJ.
    EXPECT_EQ(ZkAlgorithmImplSHA256(&mac, nullptr, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_UNIMPLEMENTED);
    ZkAlgorithmObject *encoder = create(ZkAlgorithmImplBase64);
    EXPECT_EQ(ZkAlgorithmImplMD5(&encoder, nullptr, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_ALG_OBJ);
    ZkAlgorithmObject *sha = create(ZkAlgorithmImplSHA1);
    EXPECT_EQ(ZkAlgorithmImplBase64(&sha, nullptr, ZK_SEL_ALGORITHM_PARAM_SET), ZK_ERROR_INVALID_SET);
    // The objects stay usable as what they were.
    EXPECT_EQ(toHex(digest(sha, fromHex("616263"), 0)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    ZkDestroyAlgorithmObject(&sha);
    ZkDestroyAlgorithmObject(&encoder);
    ZkDestroyAlgorithmObject(&mac);
}

// A key object that was created but never loaded has no HMAC key to offer, so ZkMACInit has to
// refuse it before any data is taken.
TEST_F(AlgorithmImpls, HmacRefusesOtherKeys) {
    ZkHMACInfo info{ZkAlgorithmImplSHA1, nullptr};
    ZkAlgorithmObject *object = create(ZkAlgorithmImplHMAC, &info);
    ZkKeyObject *empty = nullptr;
    ASSERT_EQ(ZkCreateKeyObject(context.ctx(), ZkKeyImplDefault, nullptr, &empty), 0);
    EXPECT_EQ(ZkMACInit(object, empty), ZK_ERROR_INVALID_KEY_OBJ);
    ZkDestroyKeyObject(&empty);
    ZkDestroyAlgorithmObject(&object);
}

TEST_F(AlgorithmImpls, Pbkdf2Statuses) {
    Bytes salt = fromHex("73616c74");
    // The password is not empty, or the driver would answer ZK_ERROR_NULL_ARG before the info was
    // looked at.
    const Bytes password = fromHex("70617373");
    struct Case {
        const char *name;
        ZkPkcs5v2Info info;
        int status;
    };
    // Every row changes one field of a valid info (4 bytes of salt, 2 iterations, SHA-1). Digests
    // other than SHA-1 are refused even though they work as objects.
    const Case cases[] = {
        {"one iteration", {salt.data(), 4, 1, ZkAlgorithmImplSHA1, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"empty salt", {salt.data(), 0, 2, ZkAlgorithmImplSHA1, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no salt", {nullptr, 4, 2, ZkAlgorithmImplSHA1, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"no digest", {salt.data(), 4, 2, nullptr, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"sha256", {salt.data(), 4, 2, ZkAlgorithmImplSHA256, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"md5", {salt.data(), 4, 2, ZkAlgorithmImplMD5, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
        {"base64", {salt.data(), 4, 2, ZkAlgorithmImplBase64, nullptr}, ZK_ERROR_INVALID_ASSOCIATED_INFO},
    };
    for (const Case &c : cases) {
        int status = -1;
        derive(c.info, password, 20, &status);
        EXPECT_EQ(status, c.status) << c.name;
    }
    // No info at all, and another selector.
    Bytes out(20);
    EXPECT_EQ(ZkDeriveKeyDataFromPassword(context.ctx(), ZkPbeImplPkcs5v2, nullptr, password.data(), 4, out.data(), 20),
              ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Here the info and the request are valid, so only the unknown selector can cause the error.
    ZkPkcs5v2Info info{salt.data(), 4, 2, ZkAlgorithmImplSHA1, nullptr};
    ZkPBERequest request{&info, password.data(), 4, out.data(), 20};
    EXPECT_EQ(ZkPbeImplPkcs5v2(context.ctx(), &request, ZK_SEL_PASSWORD_DERIVATION + 1), ZK_ERROR_INVALID_SET);
}

// Every allocation of creating and running each object fails in turn: the
// call answers ZK_ERROR_MEMORY (or a status that carries it on), nothing is
// left allocated, and once allocations succeed the answer is right.
TEST(AlgorithmImplsMemory, AllocationFailuresLeaveNothing) {
    using qbr::test::countingMemory;
    // body is a plain function pointer, so the lambdas below must capture nothing. It stores the
    // status of the first call that failed and returns the result as text, or an empty string on
    // failure.
    struct Run {
        const char *name;
        std::string (*body)(ZkLibCtx *ctx, int *status);
        std::string expected;
    };
    // Being static, abc can be used in the lambdas without a capture, which keeps them convertible
    // to the function pointer.
    static const Bytes abc = {'a', 'b', 'c'};
    auto digestRun = [](ZkLibCtx *ctx, int *status) -> std::string {
        ZkAlgorithmObject *object = nullptr;
        unsigned char out[32];
        ZkU32 length = 0;
        *status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, &object);
        if (*status == 0)
            *status = ZkDigestInit(object);
        if (*status == 0)
            *status = ZkDigestFinal(object, abc.data(), 3, out, sizeof out, &length);
        // The destroy runs whatever the status, also when the object was never created and is
        // still null. Skipping it after a failure would leave blocks that the live count below
        // reports.
        ZkDestroyAlgorithmObject(&object);
        return *status == 0 ? toHex(Bytes(out, out + length)) : "";
    };
    auto hmacRun = [](ZkLibCtx *ctx, int *status) -> std::string {
        ZkHMACInfo info{ZkAlgorithmImplSHA1, nullptr};
        ZkAlgorithmObject *object = nullptr;
        ZkKeyObject *key = nullptr;
        unsigned char keyBytes[4] = {'J', 'e', 'f', 'e'};
        ZkItem item{keyBytes, 4};
        const std::string text = "what do ya want for nothing?";
        unsigned char out[20];
        ZkU32 length = 0;
        *status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplHMAC, &info, &object);
        if (*status == 0)
            *status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
        if (*status == 0)
            *status = ZkSetKeyParam(key, ZkKeyParamHMAC, &item);
        if (*status == 0)
            *status = ZkMACInit(object, key);
        if (*status == 0)
            *status = ZkMACFinal(object, reinterpret_cast<const unsigned char *>(text.data()),
                                 static_cast<ZkU32>(text.size()), out, sizeof out, &length);
        // Both destroys run after a failure at any step, so a key or object made before the
        // failing call is freed as well.
        ZkDestroyKeyObject(&key);
        ZkDestroyAlgorithmObject(&object);
        return *status == 0 ? toHex(Bytes(out, out + length)) : "";
    };
    auto base64Run = [](ZkLibCtx *ctx, int *status) -> std::string {
        ZkAlgorithmObject *object = nullptr;
        unsigned char out[16];
        ZkU32 length = 0;
        *status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, nullptr, &object);
        if (*status == 0)
            *status = ZkEncodeInit(object);
        if (*status == 0)
            *status = ZkEncodeFinal(object, nullptr, abc.data(), 3, out, sizeof out, &length);
        ZkDestroyAlgorithmObject(&object);
        return *status == 0 ? std::string(out, out + length) : "";
    };
    // There are no objects to destroy here. Whatever the derivation allocates it must free itself,
    // also when it fails halfway.
    auto pbkdf2Run = [](ZkLibCtx *ctx, int *status) -> std::string {
        unsigned char salt[4] = {'s', 'a', 'l', 't'};
        const unsigned char password[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
        ZkPkcs5v2Info info{salt, 4, 2, ZkAlgorithmImplSHA1, nullptr};
        unsigned char out[20];
        *status = ZkDeriveKeyDataFromPassword(ctx, ZkPbeImplPkcs5v2, &info, password, 8, out, 20);
        return *status == 0 ? toHex(Bytes(out, out + 20)) : "";
    };
    const Run runs[] = {
        {"sha256", digestRun, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"hmac", hmacRun, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"base64", base64Run, "YWJj\n"},
        {"pbkdf2", pbkdf2Run, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
    };
    for (const Run &run : runs) {
        // Has no end of its own: failAt grows until a run succeeds. If a body makes 5 allocations,
        // runs 1 to 5 each lose one of them and run 6 gets through, so every allocation has failed
        // once.
        for (long failAt = 1;; ++failAt) {
            SCOPED_TRACE(std::string(run.name) + " failing allocation " + std::to_string(failAt));
            // Stops the loop if the status never becomes 0, for example because of an error that
            // has nothing to do with memory.
            ASSERT_LT(failAt, 100) << "allocations never stop failing";
            countingMemory().reset();
            int status = -1;
            std::string got;
            {
                // The context is made while no failure is armed and is destroyed at the end of
                // this block, so each round starts with a new one.
                qbr::test::TestContext context(false, qbr::test::countingMemoryImpl);
                // Blocks that belong to the context are already live here, so a clean run has to
                // come back to this number and not to zero.
                const long base = countingMemory().live;
                const long calls = countingMemory().mallocCalls;
                // Counts on from the allocations the context made, so failAt 1 is the first
                // allocation of the body itself.
                countingMemory().failAt = calls + failAt;
                got = run.body(context.ctx(), &status);
                // Switched off before the checks and before the context is torn down, so nothing
                // outside the body meets the failure.
                countingMemory().failAt = -1;
                // Checked after failed and successful runs alike: the body has destroyed its
                // objects by now, so any extra block was lost on the way.
                EXPECT_EQ(countingMemory().live, base) << "blocks left behind";
                if (status == 0) {
                    EXPECT_EQ(got, run.expected);
                    // Success already at failAt 1 would mean that no allocation of the body passed
                    // through the counting memory, and the loop would have tested nothing.
                    EXPECT_GT(failAt, 1) << "no allocation was made to fail";
                    break;
                }
                // A lost allocation has to reach the caller as ZK_ERROR_MEMORY, not as some other
                // error and not as success with a wrong result.
                EXPECT_EQ(status, ZK_ERROR_MEMORY);
            }
        }
    }
}

} // namespace
} // namespace algorithm_impls_test
