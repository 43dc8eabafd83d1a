// Tests of HMAC over the library's digests.
//
// Known answers from RFC 2202 and RFC 4231 and key-length edges (data files),
// streaming and reuse against the one-shot result, call-order and argument
// errors, and random keys and messages against `openssl mac`.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/algorithms/hmac/hmac.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/algorithms/sha/sha_engine.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "unit/sha_engine_print.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::digest::Digest;
using qbr::digest::DigestCore;
using qbr::hmac::HmacState;
using qbr::test::fromHex;
using qbr::test::opensslAvailable;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::runCommand;
using qbr::test::TempFile;
using qbr::test::toHex;

// A lone "~" yields an empty vector; other text is decoded as hex. The marker lets a line keep its
// four fields when a key or a message is empty.
Bytes field(const std::string &text) { return text == "~" ? Bytes() : fromHex(text); }

// One digest under the spellings that its three users need: prototype() matches the name, the
// command-line test passes the openssl spelling, and findCore() takes the id.
struct NamedDigest {
    const char *name;    // as in the data files
    const char *openssl; // as `openssl mac -digest` spells it
    std::uint32_t id;
};
// A row added here joins each loop over digests below, so its id has to be known to findCore() and
// its openssl spelling to the command line. The command-line test also picks its 1 MiB message by
// id 256.
const NamedDigest kDigests[] = {{"sha1", "SHA1", 1},       {"sha224", "SHA224", 224}, {"sha256", "SHA256", 256},
                                {"sha384", "SHA384", 384}, {"sha512", "SHA512", 512}, {"md5", "MD5", 5}};

// Looks the name up in kDigests and returns a digest that is set up but has taken no data. An
// unknown name throws, so a misspelled algorithm in a data file fails the test instead of being
// passed over.
Digest prototype(const std::string &name) {
    for (const auto &d : kDigests)
        if (name == d.name) {
            Digest digest;
            // The result of findCore() is dereferenced at once, so each id in the table must have
            // a core.
            qbr::digest::setup(digest, *qbr::digest::findCore(d.id));
            return digest;
        }
    throw std::runtime_error("unknown digest " + name);
}

// HMAC of message under key, the data cut at the given offsets.
Bytes mac(HmacState &state, const Bytes &key, const Bytes &message, const std::vector<std::size_t> &cuts = {}) {
    // An empty vector may return any pointer from data(), so the empty key is passed as an
    // explicit null with length 0. The checks in this function are EXPECT because ASSERT returns
    // without a value and cannot be used where one is returned.
    EXPECT_EQ(qbr::hmac::init(state, key.empty() ? nullptr : key.data(), key.size()), 0);
    std::size_t at = 0;
    // Cuts must ascend and stay within the message, because cut - at is unsigned and would wrap.
    // For a 280-byte message, {93} gives one update of 93 bytes and a last one of 187.
    for (std::size_t cut : cuts) {
        EXPECT_EQ(qbr::hmac::update(state, message.data() + at, cut - at), 0);
        at = cut;
    }
    // The rest is sent even when nothing is left, so a cut at the very end, or an empty message,
    // also exercises an update of length 0.
    EXPECT_EQ(qbr::hmac::update(state, message.data() + at, message.size() - at), 0);
    // The size is asked of the state, so the same code serves digests of different lengths.
    Bytes out(qbr::hmac::length(state));
    EXPECT_EQ(qbr::hmac::final(state, out.data()), 0);
    return out;
}

// Computes the MAC in a state of its own that is wiped before returning. The tests use it as the
// fresh result against which reused or split computations are measured.
Bytes mac(const std::string &name, const Bytes &key, const Bytes &message,
          const std::vector<std::size_t> &cuts = {}) {
    HmacState state;
    EXPECT_EQ(qbr::hmac::setup(state, prototype(name)), 0);
    Bytes out = mac(state, key, message, cuts);
    qbr::hmac::wipe(state);
    return out;
}

// ---------------------------------------------------------------------------
// The data files, once per SHA engine.

class HmacTest : public ::testing::TestWithParam<qbr::sha::Engine> {
protected:
    // Skipping here keeps the test body from running, so a processor without the extensions
    // reports a skip and not a second pass over the portable code.
    void SetUp() override {
        if (!qbr::sha::selectEngine(GetParam()))
            GTEST_SKIP() << "this processor lacks the SHA extensions";
    }
    // The engine choice outlives the fixture. Without this reset, later tests would run on
    // whichever engine was selected last. GoogleTest calls TearDown after a skipped SetUp too.
    void TearDown() override { qbr::sha::selectBestEngine(); }

    // algorithm key data mac; a shorter mac is a truncation: compare its bytes.
    static void runFile(const std::string &file) {
        // Runs each line as one case. A failed ASSERT leaves only this function, which is enough
        // because the tests calling it do nothing afterwards.
        for (const auto &line : readDataFile(file)) {
            const auto &f = line.fields;
            ASSERT_EQ(f.size(), 4u) << file << " line " << line.lineNumber;
            SCOPED_TRACE(file + " line " + std::to_string(line.lineNumber));
            const Bytes key = field(f[1]), data = field(f[2]);
            Bytes got = mac(f[0], key, data);
            const Bytes expected = field(f[3]);
            // Needed before the resize below: a longer expected value would otherwise extend the
            // result with zero bytes. A 16-byte expectation for sha256 keeps the first 16 of 32
            // bytes.
            ASSERT_LE(expected.size(), got.size());
            got.resize(expected.size());
            // Compared as text with the raw field, so the file has to spell its MACs the way
            // toHex() does, in lower case.
            EXPECT_EQ(toHex(got), f[3]);
        }
    }
};

TEST_P(HmacTest, Rfc2202) { runFile("hmac_rfc2202.txt"); }

TEST_P(HmacTest, Rfc4231) { runFile("hmac_rfc4231.txt"); }

TEST_P(HmacTest, KeyLengthEdges) { runFile("hmac_edges.txt"); }

// The generator replaces the numeric suffixes of the test names, giving for example
// Engines/HmacTest.Rfc2202/Portable.
INSTANTIATE_TEST_SUITE_P(Engines, HmacTest,
                         ::testing::Values(qbr::sha::Engine::Portable, qbr::sha::Engine::Extensions),
                         [](const ::testing::TestParamInfo<qbr::sha::Engine> &info) {
                             return info.param == qbr::sha::Engine::Portable ? std::string("Portable")
                                                                             : std::string("Extensions");
                         });

// ---------------------------------------------------------------------------

TEST(Hmac, EmptyKeyWithOrWithoutAPointer) {
    const Bytes message = {'a', 'b', 'c'};
    // A nonzero byte behind a valid pointer. If init read it in spite of length 0, the key block
    // would start with 0x42 instead of 0 and the two MACs would differ.
    const unsigned char anything = 0x42;
    for (const auto &d : kDigests) {
        SCOPED_TRACE(d.name);
        HmacState withPointer, withNull;
        ASSERT_EQ(qbr::hmac::setup(withPointer, prototype(d.name)), 0);
        ASSERT_EQ(qbr::hmac::setup(withNull, prototype(d.name)), 0);
        ASSERT_EQ(qbr::hmac::init(withPointer, &anything, 0), 0);
        ASSERT_EQ(qbr::hmac::init(withNull, nullptr, 0), 0);
        Bytes a(qbr::hmac::length(withPointer)), b(a.size());
        ASSERT_EQ(qbr::hmac::update(withPointer, message.data(), message.size()), 0);
        ASSERT_EQ(qbr::hmac::update(withNull, message.data(), message.size()), 0);
        ASSERT_EQ(qbr::hmac::final(withPointer, a.data()), 0);
        ASSERT_EQ(qbr::hmac::final(withNull, b.data()), 0);
        EXPECT_EQ(toHex(a), toHex(b));
        // The empty key is the all-zero key block (RFC 2104 pads with zeros).
        EXPECT_EQ(toHex(a), toHex(mac(d.name, Bytes(1, 0), message)));
    }
}

TEST(Hmac, EveryTwoWaySplitEqualsOneUpdate) {
    // A fixed seed gives the same bytes on each run, so a reported split can be reproduced.
    std::mt19937 rng(41);
    // 280 bytes are four 64-byte blocks and 24 more, or two 128-byte blocks and 24 more. The cuts
    // therefore fall before, on and after block boundaries for both block sizes.
    const Bytes key = randomBytes(rng, 40), message = randomBytes(rng, 280);
    for (const auto &d : kDigests) {
        SCOPED_TRACE(d.name);
        const Bytes whole = mac(d.name, key, message);
        // The bound is inclusive so that the first and the last cut leave one side empty.
        for (std::size_t cut = 0; cut <= message.size(); ++cut)
            ASSERT_EQ(toHex(mac(d.name, key, message, {cut})), toHex(whole)) << "split at " << cut;
    }
}

TEST(Hmac, OneStateForManyMessagesAndKeys) {
    // Each message after its own Init (or a restart under the same key)
    // gives what a fresh state gives.
    std::mt19937 rng(42);
    for (const auto &d : kDigests) {
        SCOPED_TRACE(d.name);
        HmacState state;
        ASSERT_EQ(qbr::hmac::setup(state, prototype(d.name)), 0);
        for (int round = 0; round < 6; ++round) {
            // Key lengths run from 0 to 199, so they can fall on either side of the 64-byte and
            // 128-byte blocks, and both padded and hashed keys can occur.
            const Bytes key = randomBytes(rng, rng() % 200), message = randomBytes(rng, rng() % 500);
            const Bytes fresh = mac(d.name, key, message);
            // The state still carries the previous round's key and finished message, so equality
            // shows that init replaces both.
            EXPECT_EQ(toHex(mac(state, key, message)), toHex(fresh));
            // No key is passed again: restart has to bring back the keyed starting point after
            // final. The same message must then give the same MAC.
            ASSERT_EQ(qbr::hmac::restart(state), 0);
            ASSERT_EQ(qbr::hmac::update(state, message.data(), message.size()), 0);
            Bytes again(fresh.size());
            ASSERT_EQ(qbr::hmac::final(state, again.data()), 0);
            EXPECT_EQ(toHex(again), toHex(fresh));
        }
        qbr::hmac::wipe(state);
    }
}

TEST(Hmac, CallsOutOfOrderAreRefused) {
    const unsigned char byte = 1;
    unsigned char out[64];
    HmacState state;
    // Zeroed memory stands for a state that was never set up. Uninitialised memory could hold
    // anything and would make the next check meaningless.
    std::memset(&state, 0, sizeof state);
    EXPECT_EQ(qbr::hmac::init(state, &byte, 1), ZK_ERROR_INVALID_CALL_ORDER); // never set up
    ASSERT_EQ(qbr::hmac::setup(state, prototype("sha256")), 0);
    // Setup chooses the digest but gives no key, so update, final and restart are all refused
    // until init has run.
    EXPECT_EQ(qbr::hmac::update(state, &byte, 1), ZK_ERROR_INVALID_CALL_ORDER); // no key yet
    EXPECT_EQ(qbr::hmac::final(state, out), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(qbr::hmac::restart(state), ZK_ERROR_INVALID_CALL_ORDER);
    ASSERT_EQ(qbr::hmac::init(state, &byte, 1), 0);
    // No update is needed between init and final; the result is the MAC of the empty message.
    ASSERT_EQ(qbr::hmac::final(state, out), 0);
    // A finished message takes no more data until the next Init or restart.
    EXPECT_EQ(qbr::hmac::update(state, &byte, 1), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(qbr::hmac::final(state, out), ZK_ERROR_INVALID_CALL_ORDER);
    EXPECT_EQ(qbr::hmac::restart(state), 0);
    // The answer is the argument error and not the order error. A null key is accepted only
    // together with length 0.
    EXPECT_EQ(qbr::hmac::init(state, nullptr, 5), ZK_ERROR_NULL_ARG); // a length without key bytes
}

TEST(Hmac, RefusesWhatIsNotAPaddedHash) {
    HmacState state;
    Digest none;
    // A digest that was never set up, again represented by zeroed memory.
    std::memset(&none, 0, sizeof none);
    EXPECT_EQ(qbr::hmac::setup(state, none), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    Digest g;
    // Setting up this general SHA-1 succeeds, so the refusal that follows comes from the HMAC
    // setup and not from a broken digest.
    ASSERT_EQ(qbr::digest::setupGeneralSha1(g, qbr::sha::kSha1VariantG, qbr::sha::kSha1InitialValue, 20), 0);
    EXPECT_EQ(qbr::hmac::setup(state, g), ZK_ERROR_INVALID_ASSOCIATED_INFO);
}

TEST(Hmac, UsesThePrototypesInitialValue) {
    // HMAC over a general SHA-1 with its own initial value: H(K^opad ||
    // H(K^ipad || m)) built here from that digest directly, for a short key
    // and for a key that has to be hashed first.
    const Bytes iv = fromHex("0123456789abcdeffedcba9876543210f0e1d2c3");
    Digest general;
    ASSERT_EQ(qbr::digest::setupGeneralSha1(general, qbr::sha::kSha1VariantHash, iv.data(), iv.size()), 0);
    // Hashes data in a copy of general, so the prototype stays unused and can serve each key
    // length and the HMAC setup below. init() on the copy has to keep the custom initial value, or
    // the reference would be plain SHA-1.
    auto hash = [&](const Bytes &data) {
        Digest d;
        qbr::digest::copyState(d, general);
        qbr::digest::init(d);
        EXPECT_EQ(qbr::digest::update(d, data.data(), data.size()), 0);
        Bytes out(20);
        qbr::digest::final(d, out.data());
        return out;
    };
    std::mt19937 rng(43);
    const Bytes message = randomBytes(rng, 100);
    // 64 is the longest key used as it is and 65 the shortest that is hashed first; 10 and 150 lie
    // well inside either case.
    for (std::size_t keyLength : {10u, 64u, 65u, 150u}) {
        const Bytes key = randomBytes(rng, keyLength);
        // A 65-byte key becomes its 20-byte hash followed by 44 zeros, a 10-byte key is followed
        // by 54 zeros. The key is hashed under the same custom initial value as the message.
        Bytes block = keyLength > 64 ? hash(key) : key;
        block.resize(64, 0);
        Bytes inner(64), outer(64);
        for (int i = 0; i < 64; ++i) {
            inner[i] = block[i] ^ 0x36;
            outer[i] = block[i] ^ 0x5c;
        }
        inner.insert(inner.end(), message.begin(), message.end());
        const Bytes innerHash = hash(inner);
        outer.insert(outer.end(), innerHash.begin(), innerHash.end());
        HmacState state;
        ASSERT_EQ(qbr::hmac::setup(state, general), 0);
        EXPECT_EQ(toHex(mac(state, key, message)), toHex(hash(outer))) << "key length " << keyLength;
    }
}

// ---------------------------------------------------------------------------
// Random keys and messages against the openssl command line.

std::string lower(std::string text) {
    // The cast to unsigned char is required because tolower() is undefined for negative values
    // other than EOF.
    for (auto &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The command ends its output with a line break, which would spoil the text comparison.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST(Hmac, MatchesTheOpensslCommandLine) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    const TempFile file;
    ASSERT_FALSE(file.path().empty());
    const std::string &path = file.path();

    std::mt19937 rng(44);
    for (const auto &d : kDigests) {
        SCOPED_TRACE(d.name);
        for (int i = 0; i < 10; ++i) {
            // Keys from empty to longer than the largest block; one 1 MiB message.
            const Bytes key = randomBytes(rng, i == 0 ? 0 : rng() % 300);
            const Bytes message = randomBytes(rng, i == 9 && d.id == 256 ? (1u << 20) : rng() % 3000);
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file before the command below reads it. Truncation removes the rest of a
            // longer earlier message.
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char *>(message.data()), static_cast<std::streamsize>(message.size()));
            const std::string reference = lower(runCommand(std::string("openssl mac -digest ") + d.openssl +
                                                    " -macopt hexkey:" + toHex(key) + " -in " + path + " HMAC"));
            // The cut at a third sends the message in two updates, so streaming is checked against
            // the reference as well.
            EXPECT_EQ(toHex(mac(d.name, key, message, {message.size() / 3})), reference)
                << "key " << key.size() << " bytes, message " << message.size() << " bytes";
        }
    }
}

} // namespace
