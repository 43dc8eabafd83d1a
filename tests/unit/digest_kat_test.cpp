// Tests of the SHA-1, SHA-2 and MD5 digest cores.
//
// Known answers come from tests/data (FIPS 180-4 and RFC 1321 examples,
// boundary lengths, the FIPS 186-2 G function); streaming is checked against
// the one-shot result; random messages are checked against the openssl
// command line.  The SHA-1 and SHA-256 cases run once per compression engine.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "qbr-core/crypto/algorithms/md5/md5.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/algorithms/sha/sha256.h"
#include "qbr-core/crypto/algorithms/sha/sha512.h"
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
using qbr::test::fromHex;
using qbr::test::opensslAvailable;
using qbr::test::randomBytes;
using qbr::test::readDataFile;
using qbr::test::runCommand;
using qbr::test::toHex;

// A data field of "~" stands for an empty byte string; any other text is decoded as hex.
Bytes field(const std::string &text) { return text == "~" ? Bytes() : fromHex(text); }

// pattern repeated and cut to length bytes.
Bytes repeated(const Bytes &pattern, std::size_t length) {
    // The result starts as zero bytes and is then filled in place. An empty pattern is allowed
    // only with length 0, when the loop and its modulo never run. Pattern 61 62 63 with length 5
    // gives 61 62 63 61 62.
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i)
        message[i] = pattern[i % pattern.size()];
    return message;
}

// The digests by the names the data files and the openssl command line use,
// with the identifier every digest object carries.
struct NamedDigest {
    const char *name;
    // The key that findCore looks up, so it has to agree with the identifier in the core table.
    std::uint32_t id;
};
// Tests that loop over this table cover each entry through both oneShot and coreNamed. A digest
// added here also needs its own branch in oneShot, where an unmatched name is taken as MD5.
const NamedDigest kDigests[] = {{"sha1", 1}, {"sha224", 224}, {"sha256", 256},
                                {"sha384", 384}, {"sha512", 512}, {"md5", 5}};

// Goes from name to identifier to table entry. A name or identifier that is not found throws, so
// callers can use the reference without a null check.
const DigestCore &coreNamed(const std::string &name) {
    for (const auto &d : kDigests)
        if (name == d.name) {
            const DigestCore *core = qbr::digest::findCore(d.id);
            if (core == nullptr)
                throw std::runtime_error("no digest with id " + std::to_string(d.id));
            return *core;
        }
    throw std::runtime_error("unknown digest " + name);
}

// The digest's own one-shot function.
Bytes oneShot(const std::string &name, const Bytes &m) {
    // 64 bytes hold the longest digest, SHA-512. Each shorter digest cuts the buffer to its own
    // length after the call, so the hex text compares whole.
    Bytes out(64);
    // data() of an empty vector may or may not be null, so the pointer is fixed to null here and
    // the one-shot functions are tested with null and length 0.
    const unsigned char *data = m.empty() ? nullptr : m.data();
    if (name == "sha1") {
        qbr::sha::sha1(data, m.size(), out.data());
        out.resize(20);
    } else if (name == "sha224") {
        qbr::sha::sha224(data, m.size(), out.data());
        out.resize(28);
    } else if (name == "sha256") {
        qbr::sha::sha256(data, m.size(), out.data());
        out.resize(32);
    } else if (name == "sha384") {
        qbr::sha::sha384(data, m.size(), out.data());
        out.resize(48);
    } else if (name == "sha512") {
        // SHA-512 fills all 64 bytes, so nothing is cut.
        qbr::sha::sha512(data, m.size(), out.data());
    } else {
        // Reached for every name not matched above, not just "md5".
        qbr::md5::md5(data, m.size(), out.data());
        out.resize(16);
    }
    return out;
}

// Through the table: set up, feed the message cut at the given offsets, finish.  Also checks
// that final writes exactly the digest length and nothing beyond it.
Bytes streamed(Digest &d, const Bytes &m, const std::vector<std::size_t> &cuts) {
    // Starting with init lets a caller pass the same object again, whether its last run was
    // finished or left half way. The starting value chosen at setup stays in force.
    qbr::digest::init(d);
    std::size_t at = 0;
    // Cuts are absolute offsets into m, in ascending order and no larger than m.size(); otherwise
    // the unsigned cut - at would wrap. Cuts {100, 100, 250} of a 300-byte message give updates of
    // 100, 0, 150 and then 50 bytes, so a repeated cut also tests an empty update.
    for (std::size_t cut : cuts) {
        EXPECT_EQ(qbr::digest::update(d, m.data() + at, cut - at), 0);
        at = cut;
    }
    // The tail after the last cut. With no cuts this is the whole message in one update.
    EXPECT_EQ(qbr::digest::update(d, m.data() + at, m.size() - at), 0);
    // Eight guard bytes follow the digest. They are prefilled with 0xA5 so that a write past the
    // end shows up as a changed byte.
    Bytes out(d.core->length + 8, 0xA5);
    qbr::digest::final(d, out.data());
    for (std::size_t i = d.core->length; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xA5) << "final wrote past the digest length";
    // The guard bytes are dropped so that the result compares equal to the one-shot digest.
    out.resize(d.core->length);
    return out;
}

// Uses a fresh object for each call, so nothing carries over between messages; the overload above
// is the one for testing reuse.
Bytes streamed(const DigestCore &core, const Bytes &m, const std::vector<std::size_t> &cuts = {}) {
    Digest d;
    qbr::digest::setup(d, core);
    return streamed(d, m, cuts);
}

// ---------------------------------------------------------------------------
// The openssl command line as the reference: one call digests many files.

class TempDir {
public:
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qbr-digest-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated
        // buffer instead of the constant string.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // The buffer now holds the name of the directory that was really created.
        path_ = buffer.data();
    }
    ~TempDir() {
        // rmdir removes only an empty directory, so the files have to go first.
        for (const auto &file : files_)
            std::remove(file.c_str());
        rmdir(path_.c_str());
    }
    // A copy would delete the same files and directory a second time, and could do so while the
    // first object still needs them.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string write(const Bytes &bytes) {
        // The number of files written so far makes each name unique: m0, m1 and so on.
        const std::string file = path_ + "/m" + std::to_string(files_.size());
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + file);
        files_.push_back(file);
        // The stream is closed on return, so the caller can hand the path to another process at
        // once.
        return file;
    }

private:
    std::string path_;
    // Serves both as the list of files to delete and as the counter for the next file name.
    std::vector<std::string> files_;
};

// ---------------------------------------------------------------------------
// Every case of the SHA-1 and SHA-256 families runs once per engine.

class DigestTest : public ::testing::TestWithParam<qbr::sha::Engine> {
protected:
    void SetUp() override {
        // An engine this processor cannot run is skipped, not failed. The skip in SetUp also keeps
        // the test body from running.
        if (!qbr::sha::selectEngine(GetParam()))
            GTEST_SKIP() << "this processor lacks the SHA extensions";
        // Confirms that the switch took place. Without this check a case could pass while
        // digesting on the other engine.
        ASSERT_EQ(qbr::sha::activeEngine(), GetParam());
    }
    // The engine choice is held outside the fixture and outlives a test, so it is put back here
    // for whatever runs next in the same process.
    void TearDown() override { qbr::sha::selectBestEngine(); }
};

// The fields of a line are digest name, message length, repeated pattern and expected digest. Each
// answer is checked through the one-shot function and through the table, so a fault in either path
// shows separately.
TEST_P(DigestTest, ShaKnownAnswers) {
    for (const auto &line : readDataFile("sha_kat.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 4u) << "line " << line.lineNumber;
        SCOPED_TRACE("sha_kat.txt line " + std::to_string(line.lineNumber));
        // The length field decides the message size, not the pattern: a short pattern can describe
        // a long message.
        const Bytes m = repeated(field(f[2]), std::stoul(f[1]));
        EXPECT_EQ(toHex(oneShot(f[0], m)), f[3]);
        EXPECT_EQ(toHex(streamed(coreNamed(f[0]), m)), f[3]);
    }
}

// These lines have no name field, so the length comes first, then the pattern and the digest.
TEST_P(DigestTest, Md5KnownAnswers) {
    for (const auto &line : readDataFile("md5_kat.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 3u) << "line " << line.lineNumber;
        SCOPED_TRACE("md5_kat.txt line " + std::to_string(line.lineNumber));
        const Bytes m = repeated(field(f[1]), std::stoul(f[0]));
        EXPECT_EQ(toHex(oneShot("md5", m)), f[2]);
        // Takes the core directly from md5Core, where the SHA test goes through the lookup by
        // name.
        EXPECT_EQ(toHex(streamed(qbr::digest::md5Core(), m)), f[2]);
    }
}

TEST_P(DigestTest, GeneralSha1WithTheStandardValueIsSha1) {
    for (const auto &line : readDataFile("sha_kat.txt")) {
        const auto &f = line.fields;
        if (f[0] != "sha1")
            continue;
        SCOPED_TRACE("sha_kat.txt line " + std::to_string(line.lineNumber));
        Digest d;
        // Passing the standard initial value explicitly must give plain SHA-1, so the SHA-1 lines
        // of the same data file serve as the expected answers.
        ASSERT_EQ(qbr::digest::setupGeneralSha1(d, qbr::sha::kSha1VariantHash, qbr::sha::kSha1InitialValue, 20), 0);
        EXPECT_EQ(toHex(streamed(d, repeated(field(f[2]), std::stoul(f[1])), {})), f[3]);
    }
}

// The fields are the initial value, the input and the expected result. There is no length field,
// because the input is written out in full.
TEST_P(DigestTest, GFunctionKnownAnswers) {
    for (const auto &line : readDataFile("sha_g_function.txt")) {
        const auto &f = line.fields;
        ASSERT_EQ(f.size(), 3u) << "line " << line.lineNumber;
        SCOPED_TRACE("sha_g_function.txt line " + std::to_string(line.lineNumber));
        const Bytes iv = fromHex(f[0]), input = field(f[1]);
        Digest d;
        ASSERT_EQ(qbr::digest::setupGeneralSha1(d, qbr::sha::kSha1VariantG, iv.data(), iv.size()), 0);
        EXPECT_EQ(toHex(streamed(d, input, {})), f[2]);
        // The same cut in two, and again on the same object after Final.
        EXPECT_EQ(toHex(streamed(d, input, {input.size() / 3})), f[2]);
    }
}

TEST_P(DigestTest, GFunctionRefusesMoreThanOneBlock) {
    const Bytes iv(qbr::sha::kSha1InitialValue, qbr::sha::kSha1InitialValue + 20);
    std::mt19937 rng(7);
    // 65 bytes is the shortest input that does not fit in one 64-byte block.
    const Bytes input = randomBytes(rng, 65);
    Digest whole, split;
    ASSERT_EQ(qbr::digest::setupGeneralSha1(whole, qbr::sha::kSha1VariantG, iv.data(), 20), 0);
    ASSERT_EQ(qbr::digest::setupGeneralSha1(split, qbr::sha::kSha1VariantG, iv.data(), 20), 0);
    // Refused in a single call, while nothing is buffered yet.
    EXPECT_EQ(qbr::digest::update(whole, input.data(), 65), ZK_ERROR_INVALID_INPUT_LENGTH);
    // A refused update is not taken: the result is G of what was accepted.
    ASSERT_EQ(qbr::digest::update(split, input.data(), 40), 0);
    // 40 + 25 = 65 is one byte too many. The next call offers 24 bytes, which makes exactly 64,
    // and can succeed only if none of the refused 25 were kept.
    EXPECT_EQ(qbr::digest::update(split, input.data() + 40, 25), ZK_ERROR_INVALID_INPUT_LENGTH);
    ASSERT_EQ(qbr::digest::update(split, input.data() + 40, 24), 0);
    unsigned char got[20], expected[20];
    qbr::digest::final(split, got);
    Digest model;
    // The model takes the same 64 bytes in one accepted update, so equal results show that the
    // refusal in between left no trace.
    ASSERT_EQ(qbr::digest::setupGeneralSha1(model, qbr::sha::kSha1VariantG, iv.data(), 20), 0);
    ASSERT_EQ(qbr::digest::update(model, input.data(), 64), 0);
    qbr::digest::final(model, expected);
    EXPECT_EQ(toHex(got, 20), toHex(expected, 20));
    // One byte past a full block is refused, however it arrives.
    qbr::digest::init(model);
    ASSERT_EQ(qbr::digest::update(model, input.data(), 64), 0);
    // The block is already full, so even a single further byte is refused.
    EXPECT_EQ(qbr::digest::update(model, input.data(), 1), ZK_ERROR_INVALID_INPUT_LENGTH);
}

TEST_P(DigestTest, EveryTwoWaySplitEqualsTheOneShot) {
    std::mt19937 rng(11);
    const Bytes m = randomBytes(rng, 300); // more than two SHA-512 blocks
    for (const auto &named : kDigests) {
        SCOPED_TRACE(named.name);
        const DigestCore &core = coreNamed(named.name);
        const Bytes expected = oneShot(named.name, m);
        // Both ends are included: cut 0 puts an empty update first and cut 300 puts one last. The
        // cuts in between put the boundary at every position inside a block and on every block
        // edge.
        for (std::size_t cut = 0; cut <= m.size(); ++cut)
            ASSERT_EQ(toHex(streamed(core, m, {cut})), toHex(expected)) << "split at " << cut;
    }
}

TEST_P(DigestTest, ByteByByteAndRandomCutsEqualTheOneShot) {
    std::mt19937 rng(12);
    const Bytes m = randomBytes(rng, 5000);
    for (const auto &named : kDigests) {
        SCOPED_TRACE(named.name);
        const DigestCore &core = coreNamed(named.name);
        const Bytes expected = oneShot(named.name, m);
        std::vector<std::size_t> everyByte;
        // Offsets 1 to 4999 cut the 5000 bytes into 5000 updates of one byte; the last byte is the
        // tail that streamed adds.
        for (std::size_t i = 1; i < m.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(toHex(streamed(core, m, everyByte)), toHex(expected));
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = 0;;) {
                // A step is 0 to 299 bytes, so one update may be empty, stay within a block or
                // span several blocks. Offsets never decrease, as streamed requires, and the loop
                // stops before one reaches the end of the message.
                at += rng() % 300;
                if (at >= m.size())
                    break;
                cuts.push_back(at);
            }
            EXPECT_EQ(toHex(streamed(core, m, cuts)), toHex(expected));
        }
    }
}

TEST_P(DigestTest, NullDataAddsNothing) {
    const Bytes m = {'a', 'b', 'c'};
    for (const auto &named : kDigests) {
        SCOPED_TRACE(named.name);
        Digest d;
        qbr::digest::setup(d, coreNamed(named.name));
        // With null data the length is ignored, not treated as an error. If the 17 were counted,
        // the bit length in the padding would change and the digest would no longer be that of
        // "abc".
        EXPECT_EQ(qbr::digest::update(d, nullptr, 17), 0);
        EXPECT_EQ(qbr::digest::update(d, m.data(), m.size()), 0);
        // The same again with three bytes already buffered and a length of a whole block for the
        // 64-byte digests.
        EXPECT_EQ(qbr::digest::update(d, nullptr, 64), 0);
        Bytes out(d.core->length);
        qbr::digest::final(d, out.data());
        EXPECT_EQ(toHex(out), toHex(oneShot(named.name, m)));
    }
}

TEST_P(DigestTest, OneObjectGivesTheSameDigestRunAfterRun) {
    std::mt19937 rng(13);
    const Bytes m = randomBytes(rng, 1000);
    for (const auto &named : kDigests) {
        SCOPED_TRACE(named.name);
        Digest d;
        qbr::digest::setup(d, coreNamed(named.name));
        // The two runs cut the message at different places, so the buffer holds a different number
        // of bytes at each step and stale contents would show in the second result.
        const Bytes first = streamed(d, m, {100});
        EXPECT_EQ(toHex(streamed(d, m, {999})), toHex(first));
        // A run abandoned half way leaves nothing behind for the next Init.
        ASSERT_EQ(qbr::digest::update(d, m.data(), 77), 0);
        EXPECT_EQ(toHex(streamed(d, m, {})), toHex(first));
    }
}

TEST_P(DigestTest, CopiedStatesFinishIndependently) {
    // HMAC starts every message from a copy of a keyed state: a copy must
    // carry everything, buffered bytes included, and share nothing.
    std::mt19937 rng(14);
    // 150 bytes leave 22 in the buffer for both block sizes: 2 * 64 + 22 and 128 + 22. The copy is
    // thus taken with a partly filled buffer. Adding 90 bytes completes a 64-byte block, while
    // adding 3 does not.
    const Bytes prefix = randomBytes(rng, 150), a = randomBytes(rng, 90), b = randomBytes(rng, 3);
    for (const auto &named : kDigests) {
        SCOPED_TRACE(named.name);
        Digest base, fork;
        qbr::digest::setup(base, coreNamed(named.name));
        ASSERT_EQ(qbr::digest::update(base, prefix.data(), prefix.size()), 0);
        // fork was never set up, so the copy has to bring the choice of digest along with the
        // running state.
        qbr::digest::copyState(fork, base);
        // Both objects are updated before either is finished. Any buffer or state they shared
        // would mix the two messages.
        ASSERT_EQ(qbr::digest::update(base, a.data(), a.size()), 0);
        ASSERT_EQ(qbr::digest::update(fork, b.data(), b.size()), 0);
        Bytes outA(base.core->length), outB(base.core->length);
        qbr::digest::final(base, outA.data());
        qbr::digest::final(fork, outB.data());
        Bytes pa = prefix, pb = prefix;
        pa.insert(pa.end(), a.begin(), a.end());
        pb.insert(pb.end(), b.begin(), b.end());
        EXPECT_EQ(toHex(outA), toHex(oneShot(named.name, pa)));
        EXPECT_EQ(toHex(outB), toHex(oneShot(named.name, pb)));
    }
}

TEST_P(DigestTest, MatchesTheOpensslCommandLine) {
    if (!opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    // A different seed for each engine, so the two runs cover different random messages and
    // lengths.
    std::mt19937 rng(GetParam() == qbr::sha::Engine::Portable ? 21 : 22);
    TempDir dir;
    std::vector<Bytes> messages;
    std::string files;
    // The first message is always empty; the other 23 have random lengths from 0 to 4096. One
    // message of 1 MiB follows.
    for (int i = 0; i < 24; ++i)
        messages.push_back(randomBytes(rng, i == 0 ? 0 : rng() % 4097));
    messages.push_back(randomBytes(rng, 1 << 20));
    for (const auto &m : messages)
        files += " " + dir.write(m);
    for (const auto &named : kDigests) {
        SCOPED_TRACE(named.name);
        // With -r openssl prints one line per file, the digest followed by the file name, in the
        // order the files were given. That order is what pairs each line with its message below.
        std::istringstream lines(runCommand(std::string("openssl dgst -") + named.name + " -r" + files));
        for (const auto &m : messages) {
            std::string reference, name;
            // Two words are read per line. The name is read only to step past it, and running out
            // of output stops the test.
            ASSERT_TRUE(static_cast<bool>(lines >> reference >> name));
            SCOPED_TRACE("length " + std::to_string(m.size()));
            EXPECT_EQ(toHex(oneShot(named.name, m)), reference);
            EXPECT_EQ(toHex(streamed(coreNamed(named.name), m, {m.size() / 2})), reference);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, DigestTest,
                         ::testing::Values(qbr::sha::Engine::Portable, qbr::sha::Engine::Extensions),
                         [](const ::testing::TestParamInfo<qbr::sha::Engine> &info) {
                             // The engine's name becomes the last part of the test name, where
                             // gtest accepts only letters, digits and underscores.
                             return info.param == qbr::sha::Engine::Portable ? std::string("Portable")
                                                                             : std::string("Extensions");
                         });

// ---------------------------------------------------------------------------
// Threads.  Each ctest case runs in its own process, so here the engine is
// chosen by whichever thread digests first, while the others digest too.

TEST(DigestThreads, FirstUseFromManyThreadsAtOnce) {
    std::mt19937 rng(61);
    const Bytes m = randomBytes(rng, 3000);
    constexpr int kThreads = 8;
    // Sized before any thread starts, so the outer vector never moves and each thread appends only
    // to its own element. No lock is needed.
    std::vector<std::vector<Bytes>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&m, &results, t] {
            // The cut moves with the round, from 0 up to 19 * 97 = 1843, so the rounds split the
            // message at different places. The capture takes t by value because the loop changes
            // it while threads run; m and results stay alive until the joins.
            for (int round = 0; round < 20; ++round)
                for (const auto &named : kDigests)
                    results[t].push_back(streamed(coreNamed(named.name), m, {std::size_t(round) * 97 % m.size()}));
        });
    for (auto &thread : threads)
        thread.join();
    // Worked out only after the joins, because a digest on this thread beforehand would make the
    // first use happen here. The order, rounds outside and digests inside, has to match the
    // threads' order.
    std::vector<Bytes> expected;
    for (int round = 0; round < 20; ++round)
        for (const auto &named : kDigests)
            expected.push_back(oneShot(named.name, m));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(results[t], expected) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Starting states.

TEST(DigestInitialState, Sha256FromTheSha224ValueCutTo28IsSha224) {
    std::mt19937 rng(31);
    // 55 and 56 lie on either side of the padding limit: 55 bytes + 1 marker + 8 length bytes fill
    // one 64-byte block, while 56 need a second.
    for (std::size_t length : {0u, 3u, 55u, 56u, 64u, 1000u}) {
        const Bytes m = randomBytes(rng, length);
        qbr::sha::Sha256State s;
        qbr::sha::sha256Setup(s);
        // Set before sha256Init, which is what loads the value into the running state. All 32
        // bytes are needed even though SHA-224 outputs only 28.
        ASSERT_EQ(qbr::sha::sha256SetInitialState(s, qbr::sha::kSha224InitialState, 32), 0);
        qbr::sha::sha256Init(s);
        qbr::sha::sha256Update(s, m.data(), m.size());
        unsigned char full[32];
        qbr::sha::sha256Final(s, full);
        EXPECT_EQ(toHex(full, 28), toHex(oneShot("sha224", m))) << "length " << length;
    }
}

TEST(DigestInitialState, Sha512FromTheSha384ValueCutTo48IsSha384) {
    std::mt19937 rng(32);
    // The limit for 128-byte blocks is 111: 111 + 1 marker + 16 length bytes = 128, so 112 bytes
    // spill into a second block.
    for (std::size_t length : {0u, 3u, 111u, 112u, 128u, 1000u}) {
        const Bytes m = randomBytes(rng, length);
        qbr::sha::Sha512State s;
        qbr::sha::sha512Setup(s);
        // The full 64-byte state is given; only the output is cut to 48 bytes.
        ASSERT_EQ(qbr::sha::sha512SetInitialState(s, qbr::sha::kSha384InitialState, 64), 0);
        qbr::sha::sha512Init(s);
        qbr::sha::sha512Update(s, m.data(), m.size());
        unsigned char full[64];
        qbr::sha::sha512Final(s, full);
        EXPECT_EQ(toHex(full, 48), toHex(oneShot("sha384", m))) << "length " << length;
    }
}

TEST(DigestInitialState, TakesEffectAtTheNextInitAndSurvivesIt) {
    const Bytes m = {'a', 'b', 'c'};
    Digest d;
    qbr::digest::setup(d, qbr::digest::sha256Core());
    ASSERT_EQ(qbr::digest::update(d, m.data(), m.size()), 0);
    // Called in the middle of a run, with "abc" already taken, to separate the stored starting
    // value from the running state.
    ASSERT_EQ(d.core->setInitialState(d.state, qbr::sha::kSha224InitialState, 32), 0);
    unsigned char out[32];
    qbr::digest::final(d, out); // the run under way keeps its start
    EXPECT_EQ(toHex(out, 32), toHex(oneShot("sha256", m)));
    for (int run = 0; run < 2; ++run) { // every later Init starts from the new value
        qbr::digest::init(d);
        ASSERT_EQ(qbr::digest::update(d, m.data(), m.size()), 0);
        qbr::digest::final(d, out);
        // The core is still SHA-256 and writes 32 bytes; the first 28 are the SHA-224 digest.
        EXPECT_EQ(toHex(out, 28), toHex(oneShot("sha224", m)));
    }
}

TEST(DigestInitialState, WrongLengthsAreRefusedAndChangeNothing) {
    // 65 bytes is the longest length tried below (64 + 1), so even the refused calls are given a
    // readable buffer.
    const Bytes value(65, 0x5A);
    const Bytes m = {'a', 'b', 'c'};
    struct Case {
        const char *name;
        std::size_t good;
    };
    for (const Case &c : {Case{"sha256", 32}, Case{"sha512", 64}}) {
        SCOPED_TRACE(c.name);
        Digest d;
        qbr::digest::setup(d, coreNamed(c.name));
        ASSERT_NE(d.core->setInitialState, nullptr);
        // An empty value and one byte to either side of the right length: 0, 31 and 33 for
        // SHA-256, 0, 63 and 65 for SHA-512.
        for (std::size_t length : {std::size_t{0}, c.good - 1, c.good + 1})
            EXPECT_EQ(d.core->setInitialState(d.state, value.data(), length), ZK_ERROR_INVALID_ASSOCIATED_INFO)
                << "length " << length;
        // Here the length is right, so the null pointer alone has to cause the refusal.
        EXPECT_EQ(d.core->setInitialState(d.state, nullptr, c.good), ZK_ERROR_INVALID_ASSOCIATED_INFO);
        // streamed calls init, which would load a wrongly stored value. The standard digest
        // therefore shows that the refused calls stored nothing.
        EXPECT_EQ(toHex(streamed(d, m, {})), toHex(oneShot(c.name, m)));
    }
    // The others have no settable starting state (the object layer answers
    // ZK_ERROR_INVALID_SET for them).
    for (const char *name : {"sha1", "sha224", "sha384", "md5"})
        EXPECT_EQ(coreNamed(name).setInitialState, nullptr) << name;
}

TEST(DigestGeneralSha1, RefusesBadVariantsAndInitialValues) {
    // 21 bytes cover the longest length tried below, one more than the 20 that are accepted.
    const Bytes iv(21, 0x11);
    Digest d;
    qbr::digest::setup(d, qbr::digest::sha1Core());
    // The object is already set up as plain SHA-1, so a refused call that had begun to change it
    // would differ from this copy.
    const Digest before = d;
    for (std::uint32_t variant : {0u, 1u, 179u, 181u, 185u, 187u})
        EXPECT_EQ(qbr::digest::setupGeneralSha1(d, variant, iv.data(), 20), ZK_ERROR_INVALID_ASSOCIATED_INFO)
            << variant;
    for (std::size_t length : {0u, 19u, 21u})
        EXPECT_EQ(qbr::digest::setupGeneralSha1(d, qbr::sha::kSha1VariantHash, iv.data(), length),
                  ZK_ERROR_INVALID_ASSOCIATED_INFO)
            << length;
    EXPECT_EQ(qbr::digest::setupGeneralSha1(d, qbr::sha::kSha1VariantG, nullptr, 20), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    // Compared byte for byte after all the refusals, so a change to any part of the object shows.
    EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0);
}

TEST(DigestGeneralSha1, AnotherInitialValueChangesTheHash) {
    // Variant 180 under a chosen value is the padded hash from that value:
    // the model compresses the padded block under the value with the G
    // variant, which adds no padding of its own.
    const Bytes iv = fromHex("0123456789abcdeffedcba9876543210f0e1d2c3");
    const Bytes m = {'a', 'b', 'c'};
    Digest hash;
    ASSERT_EQ(qbr::digest::setupGeneralSha1(hash, qbr::sha::kSha1VariantHash, iv.data(), iv.size()), 0);
    // One 64-byte block, built by hand: the message, the marker byte 0x80, zeros, and the bit
    // length in the last 8 bytes.
    Bytes padded(64, 0);
    std::memcpy(padded.data(), m.data(), 3);
    padded[3] = 0x80;
    // The length is stored with its high byte first, so a value below 256 needs only the last byte
    // and the rest stay zero.
    padded[63] = 24; // 3 bytes = 24 bits
    Digest model;
    ASSERT_EQ(qbr::digest::setupGeneralSha1(model, qbr::sha::kSha1VariantG, iv.data(), iv.size()), 0);
    // The hash variant pads "abc" itself, while the G variant gets the block already padded. Both
    // start from the same value, so the results must agree.
    EXPECT_EQ(toHex(streamed(hash, m, {})), toHex(streamed(model, padded, {})));
}

TEST(DigestTable, IdentifiersLengthsAndBlocks) {
    // Identifier, output and block length are what HMAC, PBKDF2 and the DER
    // coders read from a digest object; the output lengths are also checked
    // by every known answer above.
    struct Row {
        std::uint32_t id, length, block;
    };
    // SHA-384 and SHA-512 use blocks of 128 bytes and the others 64, independent of the output
    // length.
    for (const Row &r : {Row{1, 20, 64}, Row{5, 16, 64}, Row{224, 28, 64}, Row{256, 32, 64}, Row{384, 48, 128},
                         Row{512, 64, 128}}) {
        const DigestCore *core = qbr::digest::findCore(r.id);
        ASSERT_NE(core, nullptr) << r.id;
        EXPECT_EQ(static_cast<std::uint32_t>(core->id), r.id);
        EXPECT_EQ(core->length, r.length) << r.id;
        EXPECT_EQ(core->blockLength, r.block) << r.id;
    }
    // Identifiers outside the table give null, the result coreNamed turns into an exception.
    for (std::uint32_t id : {0u, 2u, 160u, 257u})
        EXPECT_EQ(qbr::digest::findCore(id), nullptr) << id;
}

} // namespace
