// Tests of PBKDF2 with HMAC-SHA-1.
//
// RFC 6070 known answers and the refusals (data file), the argument checks,
// block boundaries, and random passwords, salts, counts and lengths against
// `openssl kdf ... PBKDF2`.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/pbkdf2/pbkdf2.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/algorithms/sha/sha_engine.h"
#include "quiblumo/zk_status.h"
#include "support/bytes.h"
#include "support/data_file.h"
#include "support/openssl_cli.h"
#include "unit/sha_engine_print.h"

namespace pbkdf2_test { // file-local names, distinct in a unity build
namespace {

using Bytes = std::vector<unsigned char>;
using qbr::digest::Digest;
using qbr::test::fromHex;
using qbr::test::opensslAvailable;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::runCommand;
using qbr::test::toHex;

// A lone ~ in the data file means no bytes at all; any other text is read as hex.
Bytes field(const std::string &text) { return text == "~" ? Bytes() : fromHex(text); }

Digest sha1Digest() {
    Digest d;
    qbr::digest::setup(d, qbr::digest::sha1Core());
    return d;
}

// An empty vector may or may not have a null data pointer, so null is given explicitly. Empty
// input then reaches the derivation the same way each time, as null with length 0.
const unsigned char *dataOf(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// The size of out is the length asked for, so callers size the vector first. prf may be null,
// which the refusal test makes use of.
int derive(const Digest *prf, const Bytes &password, const Bytes &salt, std::uint32_t iterations, Bytes &out) {
    return qbr::pbkdf2::derive(prf, dataOf(password), static_cast<std::uint32_t>(password.size()), dataOf(salt),
                               static_cast<std::uint32_t>(salt.size()), iterations, out.empty() ? nullptr : out.data(),
                               static_cast<std::uint32_t>(out.size()));
}

// Runs its tests once for each SHA engine, so both implementations must give the same answers to
// the same vectors.
class Pbkdf2Test : public ::testing::TestWithParam<qbr::sha::Engine> {
protected:
    void SetUp() override {
        // The selection is refused on a processor without the needed instructions; the test is
        // then skipped, as running on would test whichever engine was selected before.
        if (!qbr::sha::selectEngine(GetParam()))
            GTEST_SKIP() << "this processor lacks the SHA extensions";
    }
    // The selected engine is shared by the whole test program, so it is put back here, also after
    // a skip, or later tests would run on the engine of the last parameter.
    void TearDown() override { qbr::sha::selectBestEngine(); }
};

TEST_P(Pbkdf2Test, Rfc6070AndRefusals) {
    const Digest prf = sha1Digest();
    for (const auto &line : readDataFile("pbkdf2_rfc6070.txt")) {
        // The six fields are password, salt, iteration count, output length, ok or err, and then
        // either the expected output in hex or the expected status.
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 6u) << "line " << line.lineNumber;
        SCOPED_TRACE("pbkdf2_rfc6070.txt line " + std::to_string(line.lineNumber));
        // The fill pattern makes a write visible: after a refusal the buffer must still be 0xEE
        // throughout.
        Bytes out(std::stoul(f[3]), 0xEE);
        const int status = derive(&prf, field(f[0]), field(f[1]), static_cast<std::uint32_t>(std::stoul(f[2])), out);
        if (f[4] == "ok") {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(toHex(out), f[5]);
        } else {
            ASSERT_EQ(f[4], "err");
            EXPECT_EQ(status, std::stoi(f[5]));
            EXPECT_EQ(out, Bytes(out.size(), 0xEE)) << "a refused derivation wrote output";
        }
    }
}

TEST_P(Pbkdf2Test, OutputIsTheBlocksInOrderCut) {
    // 20 bytes take one block; 21 the first byte of the second; any length
    // is a prefix of a longer derivation.
    std::mt19937 rng(51);
    const Digest prf = sha1Digest();
    const Bytes password = randomBytes(rng, 12), salt = randomBytes(rng, 16);
    Bytes longest(100);
    ASSERT_EQ(derive(&prf, password, salt, 5, longest), 0);
    // The lengths sit on and beside the 20-byte block edges. 39 cuts the second block one byte
    // short, 40 fills it, 41 takes two blocks and one byte of the third, and 99 drops the last
    // byte of the fifth.
    for (std::size_t length : {1u, 19u, 20u, 21u, 39u, 40u, 41u, 99u}) {
        Bytes out(length);
        ASSERT_EQ(derive(&prf, password, salt, 5, out), 0);
        EXPECT_EQ(toHex(out), toHex(Bytes(longest.begin(), longest.begin() + length))) << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Pbkdf2Test,
                         ::testing::Values(qbr::sha::Engine::Portable, qbr::sha::Engine::Extensions),
                         [](const ::testing::TestParamInfo<qbr::sha::Engine> &info) {
                             // Becomes the last part of the test name, which would otherwise be a
                             // bare index.
                             return info.param == qbr::sha::Engine::Portable ? std::string("Portable")
                                                                             : std::string("Extensions");
                         });

TEST(Pbkdf2, RefusesEveryPseudoRandomFunctionButHmacSha1) {
    const Bytes password = {'p'}, salt = {'s'};
    Bytes out(20, 0xEE);
    // No pseudo-random function at all gets the same status as a wrong one.
    EXPECT_EQ(derive(nullptr, password, salt, 2, out), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    for (const qbr::digest::DigestCore *core : {&qbr::digest::sha256Core(), &qbr::digest::sha224Core(),
                                                &qbr::digest::sha512Core(), &qbr::digest::md5Core()}) {
        Digest d;
        qbr::digest::setup(d, *core);
        EXPECT_EQ(derive(&d, password, salt, 2, out), ZK_ERROR_INVALID_ASSOCIATED_INFO)
            << static_cast<std::uint32_t>(core->id);
    }
    // A general SHA-1 set up with the G variant is refused even though its output is 20 bytes
    // long, so the length alone does not decide. AnotherSha1InitialValueIsUsedAsGiven below shows
    // the variant that is accepted.
    Digest g;
    ASSERT_EQ(qbr::digest::setupGeneralSha1(g, qbr::sha::kSha1VariantG, qbr::sha::kSha1InitialValue, 20), 0);
    EXPECT_EQ(derive(&g, password, salt, 2, out), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // One buffer goes through all the refusals, so this single check covers each of them.
    EXPECT_EQ(out, Bytes(20, 0xEE));
}

TEST(Pbkdf2, ArgumentChecks) {
    const Digest prf = sha1Digest();
    const unsigned char salt[] = {1, 2, 3};
    const unsigned char password[] = {'p', 'w'};
    unsigned char out[20];
    const Bytes untouched(20, 0xEE);
    // Filled before the first refusal, so the comparison with untouched covers every refused call
    // up to it. That comparison has to stand before the accepted call with an empty password,
    // which writes to out.
    std::memset(out, 0xEE, sizeof out);
    // The salt: present and not empty.
    EXPECT_EQ(qbr::pbkdf2::derive(&prf, password, 2, nullptr, 3, 2, out, 20), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(qbr::pbkdf2::derive(&prf, password, 2, salt, 0, 2, out, 20), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // At least two iterations.
    for (std::uint32_t iterations : {0u, 1u})
        EXPECT_EQ(qbr::pbkdf2::derive(&prf, password, 2, salt, 3, iterations, out, 20),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Bytes promised by a length must be there.
    EXPECT_EQ(qbr::pbkdf2::derive(&prf, nullptr, 2, salt, 3, 2, out, 20), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(qbr::pbkdf2::derive(&prf, password, 2, salt, 3, 2, nullptr, 20), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(Bytes(out, out + 20), untouched);
    // An empty password is a password; an empty output derives nothing.
    EXPECT_EQ(qbr::pbkdf2::derive(&prf, nullptr, 0, salt, 3, 2, out, 20), 0);
    EXPECT_EQ(qbr::pbkdf2::derive(&prf, password, 2, salt, 3, 2, nullptr, 0), 0);
}

TEST(Pbkdf2, AnotherSha1InitialValueIsUsedAsGiven) {
    // A general SHA-1 (identifier 1) with its own initial value is accepted
    // and changes the result.
    Digest general;
    // Forty hex digits give the 20 bytes of a SHA-1 state, five words of four bytes.
    const Bytes iv = fromHex("0123456789abcdeffedcba9876543210f0e1d2c3");
    ASSERT_EQ(qbr::digest::setupGeneralSha1(general, qbr::sha::kSha1VariantHash, iv.data(), iv.size()), 0);
    const Digest standard = sha1Digest();
    const Bytes password = {'p', 'w'}, salt = {'s', 'a', 'l', 't'};
    Bytes a(20), b(20);
    ASSERT_EQ(derive(&general, password, salt, 2, a), 0);
    ASSERT_EQ(derive(&standard, password, salt, 2, b), 0);
    // Shows only that the given initial value reaches the derivation; were it replaced by the
    // standard one, both outputs would be equal.
    EXPECT_NE(a, b);
}

// ---------------------------------------------------------------------------

// "EA:6C:01:..." as lower-case hex without separators.
std::string normalised(const std::string &text) {
    std::string hex;
    // Keeps the hex digits and drops everything else, the colons as well as the line end. The
    // casts are needed because a negative char is not a valid argument to the character functions.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

TEST(Pbkdf2, MatchesTheOpensslCommandLine) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    const Digest prf = sha1Digest();
    // The fixed seed makes a failing case come back on the next run.
    std::mt19937 rng(52);
    for (int i = 0; i < 16; ++i) {
        // The first round always takes the empty password. The other draws stay inside what the
        // derivation accepts: 1 to 64 bytes of salt, 2 to 3001 iterations and 1 to 100 bytes of
        // output, which is up to five blocks.
        const Bytes password = randomBytes(rng, i == 0 ? 0 : rng() % 100);
        const Bytes salt = randomBytes(rng, 1 + rng() % 64);
        const std::uint32_t iterations = 2 + rng() % 3000;
        Bytes out(1 + rng() % 100);
        ASSERT_EQ(derive(&prf, password, salt, iterations, out), 0);
        // Password and salt go over as hex, so random bytes need no shell quoting.
        const std::string reference =
            normalised(runCommand("openssl kdf -keylen " + std::to_string(out.size()) +
                           " -kdfopt digest:SHA1 -kdfopt hexpass:" + toHex(password) + " -kdfopt hexsalt:" +
                           toHex(salt) + " -kdfopt iter:" + std::to_string(iterations) + " PBKDF2"));
        EXPECT_EQ(toHex(out), reference) << "password " << password.size() << " bytes, salt " << salt.size()
                                         << " bytes, " << iterations << " iterations, " << out.size() << " bytes";
    }
}

// RFC 6070's 16,777,216-iteration vector: seconds of work, so run on request
// (--gtest_also_run_disabled_tests).
TEST(Pbkdf2, DISABLED_Rfc6070SixteenMillionIterations) {
    const Digest prf = sha1Digest();
    const Bytes password = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, salt = {'s', 'a', 'l', 't'};
    // Twenty bytes are exactly one block, so the iterations are run once; a 21st byte would need a
    // second block and double the time.
    Bytes out(20);
    ASSERT_EQ(derive(&prf, password, salt, 16777216u, out), 0);
    EXPECT_EQ(toHex(out), "eefe3d61cd4da4e4e9945b3d6ba2158c2634e984");
}

} // namespace
} // namespace pbkdf2_test
