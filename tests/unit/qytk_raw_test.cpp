// The raw faces of Boneh-Franklin and BB1: round trips on fresh values,
// changed ciphertext bytes and wrong identities, statuses of bad records and
// byte forms, the output-buffer rule, allocation failures at every
// allocation, and the encryption-only loading.
#include <openssl/bn.h>

#include "qbr-core/crypto/qytk/xec/xec_map.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "support/counting_memory.h"
#include "support/fixture_sample.h"
#include "unit/qytk_scheme_support.h"

namespace qytk_raw_test { // file-local names, distinct in a unity build
using namespace qyt;
using qbr::test::countingMemory;

namespace {

// The identity goes in as raw bytes without a terminator, so the 11 bytes here are its whole
// length. Ciphertexts in these tests are made for kAlice, and kBob supplies the key that must not
// open them.
const Bytes kAlice = {'a', 'l', 'i', 'c', 'e', '@', 'x', '.', 'o', 'r', 'g'};
const Bytes kBob = {'b', 'o', 'b', '@', 'x', '.', 'o', 'r', 'g'};

// Zero is a legal length and gives an empty vector. Its data() may be null, so the random call is
// skipped then.
Bytes randomBytes(std::size_t n) {
    Bytes b(n);
    if (n != 0)
        RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// ---- Boneh-Franklin ----------------------------------------------------

Bytes bfKey(bfContext bf, const Bytes &id) {
    // A raw key is exactly pBytes long, the same length the "extract" row of StatusesOfByteForms
    // expects. An extraction failure is reported as a test failure, but the buffer is still
    // returned, so callers go on with zeros.
    Bytes key(bf->pBytes);
    std::uint32_t length = 0;
    EXPECT_EQ(bfRawExtract(key.data(), u32(key.size()), &length, id.data(), u32(id.size()), nullptr, nullptr, bf), 0);
    return key;
}

// Sizes ct for the message before encrypting, so ct.size() is afterwards the full ciphertext
// length: pBytes + 20 bytes on top of the message. A 3-byte message thus needs L + 23.
int bfEnc(bfContext bf, ZkRandomObject *random, const Bytes &id, const Bytes &m, Bytes &ct) {
    ct.assign(bfGetRawEncryptedSize(u32(m.size()), bf), 0);
    std::uint32_t length = 0;
    return bfRawEncrypt(ct.data(), u32(ct.size()), &length, id.data(), u32(id.size()), m.data(), u32(m.size()),
                        nullptr, 1, nullptr, random, bf);
}

// Decrypts into a buffer of the exact size, filled with a pattern beforehand. Each failing call
// made through this helper therefore also checks that no plaintext byte was written, and the
// callers need only compare the status.
int bfDec(bfContext bf, const Bytes &key, const Bytes &ct, Bytes &m) {
    // The size function gives 0 for a ciphertext shorter than its fixed part, so m may be empty
    // here; the comparison below then holds trivially.
    m.assign(bfGetRawDecryptedSize(u32(ct.size()), bf), 0xA5);
    const Bytes before = m;
    std::uint32_t length = 0;
    const int status = bfRawDecrypt(m.data(), u32(m.size()), &length, key.data(), u32(key.size()), ct.data(),
                                    u32(ct.size()), nullptr, 2, nullptr, bf);
    if (status != 0) {
        EXPECT_EQ(m, before) << "output touched on failure";
    }
    return status;
}

// The doubling table of P as table bytes (each entry X || Y in len(p) bytes).
Bytes tableBytes(const mul1Rec *T, std::uint32_t L) {
    // The cast makes the product a size_t before the count is multiplied by the entry length.
    // Entry i starts at 2 * L * i, so with L = 64 the y of entry 1 starts at byte 192.
    Bytes out(static_cast<std::size_t>(T->count) * 2 * L);
    for (int i = 0; i < T->count; ++i) {
        EXPECT_EQ(qxm_zRawEncode(out.data() + 2 * L * i, L, T->xs[i]), 0);
        EXPECT_EQ(qxm_zRawEncode(out.data() + 2 * L * i + L, L, T->ys[i]), 0);
    }
    return out;
}

// Each curve is loaded with its secret so that both keys can be extracted from the same context.
// Each length then goes through encryption, decryption with the right key, decryption with the
// other key and, where sampled, the single-bit changes.
TEST(QytkRawBf, RoundTripsChangedBytesAndWrongIdentities) {
    qbr::test::FixtureSample sample(2);
    for (const std::string curve : {"q65537", "p512q160", "p1024q160"}) {
        SCOPED_TRACE(curve);
        BfCtx c;
        ASSERT_EQ(loadBf(c.bf(), curve, true), 0);
        FreshRandom random(c.lib());
        const Bytes key = bfKey(c.bf(), kAlice), other = bfKey(c.bf(), kBob);
        // The lengths cover an empty body, a body shorter than one hash output, and one that spans
        // many hash outputs.
        for (std::size_t n : {0u, 1u, 4096u}) {
            SCOPED_TRACE(n);
            const Bytes m = randomBytes(n);
            Bytes ct, back;
            ASSERT_EQ(bfEnc(c.bf(), random.get(), kAlice, m, ct), 0);
            ASSERT_EQ(bfDec(c.bf(), key, ct, back), 0);
            EXPECT_EQ(back, m);
            EXPECT_EQ(bfDec(c.bf(), other, ct, back), ZK_ERROR_INVALID_INPUT) << "wrong identity";
            if (curve == "q65537" || !sample.take())
                continue; // a 17-bit q lets 1 in 65537 changes through
            const std::uint32_t len = c.bf()->pBytes;
            // The positions are the first and last bytes of the three parts: the point in bytes 0
            // to len - 1, the 20-byte V in len to len + 19, and the body from len + 20 on.
            for (std::size_t at : {std::size_t{0}, std::size_t{len - 1}, std::size_t{len}, std::size_t{len + 19},
                                   std::size_t{len + 20}, ct.size() - 1}) {
                // With an empty message the ciphertext ends at len + 20, so that position does not
                // exist and is skipped. The last position then falls on len + 19 and merely
                // repeats the end of V.
                if (at >= ct.size())
                    continue;
                SCOPED_TRACE(at);
                // A new copy is taken for each position, so exactly one bit differs from the good
                // ciphertext and a refusal can be laid to that byte.
                Bytes changed = ct;
                changed[at] ^= 0x01;
                const int status = bfDec(c.bf(), key, changed, back);
                if (status == 0 && n == 1 && at >= len + 20) {
                    // Decryption also tries the key stream seeded by V; a
                    // changed one-byte body meets the original message under
                    // it once in 256, and then only that message comes out.
                    EXPECT_EQ(back, m);
                    continue;
                }
                EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
            }
        }
    }
}

// Points of small order on y^2 = x^3 + 1 lie outside the subgroup: (0, 1)
// and (0, -1) of order 3, (-1, 0) of order 2.  The windowed multiple meets a
// zero denominator on them; the check still answers "outside", never a
// status (an outside parameter set of such a point once answered
// ZK_ERROR_NO_INVERSE).
TEST(QytkRawBf, SmallOrderPointsAreOutsideTheSubgroup) {
    // Only the curve of this context is used, so it is loaded without the secret.
    BfCtx helper;
    ASSERT_EQ(loadBf(helper.bf(), "p512q160", false), 0);
    const ec1Rec *E = helper.bf()->common->curve;
    struct Row {
        const char *name;
        bool xIsMinusOne;
        int y; // 1, -1 or 0
    };
    // All three satisfy the equation: 0 + 1 = 1 is the square of both 1 and -1, and (-1)^3 + 1 = 0
    // is the square of 0.
    const Row rows[] = {{"(0, 1)", false, 1}, {"(0, -1)", false, -1}, {"(-1, 0)", true, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        pt1 R = nullptr;
        ASSERT_EQ(pt1New(&R, helper.bf()), 0);
        Pt own(R);
        ASSERT_EQ(pt1Set0(R), 0);
        ASSERT_EQ(qxm_zSetUI(R->x->a, 0), 0);
        ASSERT_EQ(qxm_zSetUI(R->y->a, 0), 0);
        if (row.xIsMinusOne) {
            // Coordinates are residues, so -1 is written as p - 1. The same is done for y below.
            ASSERT_EQ(qxm_zSubUI(R->x->a, E->p, 1), 0);
        }
        if (row.y == 1) {
            ASSERT_EQ(qxm_zSetUI(R->y->a, 1), 0);
        }
        if (row.y == -1) {
            ASSERT_EQ(qxm_zSubUI(R->y->a, E->p, 1), 0);
        }
        // The coordinates were written directly and not by a point operation, so the flag has to
        // be cleared by hand for the point to count as a finite one.
        R->infinity = 0;
        int special = 0;
        // This guards the test itself. If a coordinate were set up wrongly, the subgroup check
        // could answer "outside" for a point that is not on the curve at all, and the test would
        // pass for the wrong reason.
        ASSERT_EQ(ec1IsPointSpecial(&special, R, E), 0);
        ASSERT_EQ(special, 1) << "not on the curve";
        // Starts at the opposite of the expected answer, so a check that returned 0 without
        // writing its result would be noticed.
        int in = 1;
        EXPECT_EQ(ec1IsInSubgroup(&in, R, E), 0);
        EXPECT_EQ(in, 0);
    }
}

TEST(QytkRawBf, StatusesOfRecords) {
    const auto curves = curveLines();
    const auto params = bfParamLines();
    const CurveLine &cl = curves.at("p512q160");
    const BfParamLine &pl = params.at("p512q160");
    const Bytes a = hexBytes(pl.a), b = hexBytes(pl.b), P = hexBytes(pl.Pc), Ppub = hexBytes(pl.Ppubc);
    const std::size_t L = a.size();
    // Points that must be refused in either slot: off the curve, and on the
    // curve outside the subgroup (a random point of E(Fp) before the
    // cofactor), compressed and as x || y.
    BfCtx helper;
    ASSERT_EQ(loadBf(helper.bf(), "p512q160", false), 0);
    const ec1Rec *E = helper.bf()->common->curve;
    // Compressed points take L + 1 bytes, a prefix byte and x; the other form takes 2 * L bytes.
    // offComp starts as zeros so that setting its last byte alone gives a small x.
    Bytes outsideComp(L + 1), outsideXY(2 * L), offXY(2 * L), offComp(L + 1, 0);
    {
        // The bytes handed to the point generator are fixed rather than fresh, so the check below
        // that the point lies outside the subgroup does not depend on the run's randomness.
        QueueRandom rnd(helper.lib(), Bytes(64, 0x37));
        pt1 R = nullptr;
        ASSERT_EQ(pt1New(&R, helper.bf()), 0);
        Pt own(R);
        ASSERT_EQ(ec1PointRandomFp(R, E, rnd.get()), 0);
        int in = 1;
        ASSERT_EQ(ec1IsInSubgroup(&in, R, E), 0);
        // A random curve point could in principle fall in the subgroup of order q, and the rows
        // built from it would then be valid points. The assertion rules that out before the point
        // is used.
        ASSERT_EQ(in, 0);
        ASSERT_EQ(bfPointCompressSpecial(outsideComp.data(), R, E, helper.bf()), 0);
        ASSERT_EQ(qbr::qy::pointOctets(outsideXY.data(), outsideXY.data() + L, u32(L), R), 0);
        offXY = outsideXY;
        // The last byte is the low byte of y, so y moves by one while x stays. Its square then no
        // longer matches x^3 + 1, and both coordinates keep their proper length.
        offXY[2 * L - 1] ^= 1; // y changed: off the curve
        // x = 2 gives y^2 = 9 (a square), x = 3: 28; find an x without a root.
        offComp[0] = 2;
        // For x = 4 the right side is 65, for x = 5 it is 126, and so on. About half of all values
        // have no square root, so the loop soon meets one that does not decompress, and leaves it
        // in offComp for the rows below.
        for (unsigned char x = 4; x < 200; ++x) {
            offComp[L] = x;
            pt1 D = nullptr;
            ASSERT_EQ(pt1New(&D, helper.bf()), 0);
            Pt ownD(D);
            if (bfPointDecompressSpecial(D, offComp.data(), u32(offComp.size()), E, helper.bf()) != 0)
                break;
        }
    }
    Bytes bBad = b;
    bBad.back() = 2;
    Bytes aBad = a;
    // Sets the most significant byte, so a becomes nonzero while its length stays L. The refusal
    // then concerns the value and not the length.
    aBad[0] = 1;
    struct Case {
        const char *name;
        std::uint32_t version;
        std::string q;
        Bytes a, b, P, Ppub;
        int status;
    };
    std::string qBad = cl.q;
    qBad.back() = qBad.back() == '1' ? '3' : '1'; // another q: p + 1 is not q*h
    // Each row differs from the good one in a single field, so its status belongs to that field.
    // "a short" drops a leading zero byte and "b long" adds one: the numbers are unchanged, and
    // only the length differs from that of p. P and Ppub get the same bad points in turn, so a
    // check made on just one slot would show.
    const std::vector<Case> cases = {
        {"good", 1, cl.q, a, b, P, Ppub, 0},
        {"version 2", 2, cl.q, a, b, P, Ppub, ZK_ERROR_INVALID_INPUT},
        {"a short", 1, cl.q, Bytes(a.begin() + 1, a.end()), b, P, Ppub, ZK_ERROR_INVALID_INPUT},
        {"a not 0", 1, cl.q, aBad, b, P, Ppub, ZK_ERROR_INVALID_INPUT},
        {"b = 0...02", 1, cl.q, a, bBad, P, Ppub, ZK_ERROR_INVALID_INPUT},
        {"b long", 1, cl.q, a, [&] { Bytes x(1, 0); x.insert(x.end(), b.begin(), b.end()); return x; }(), P, Ppub,
         ZK_ERROR_INVALID_INPUT},
        {"q does not divide p + 1", 1, qBad, a, b, P, Ppub, ZK_ERROR_INVALID_INPUT},
        {"P off the curve", 1, cl.q, a, b, offComp, Ppub, ZK_ERROR_INVALID_INPUT},
        {"Ppub off the curve", 1, cl.q, a, b, P, offComp, ZK_ERROR_INVALID_INPUT},
        {"P x||y off the curve", 1, cl.q, a, b, offXY, Ppub, ZK_ERROR_INVALID_INPUT},
        {"Ppub x||y off the curve", 1, cl.q, a, b, P, offXY, ZK_ERROR_INVALID_INPUT},
        {"P of wrong order", 1, cl.q, a, b, outsideComp, Ppub, ZK_ERROR_INVALID_INPUT},
        {"Ppub of wrong order", 1, cl.q, a, b, P, outsideComp, ZK_ERROR_INVALID_INPUT},
        {"P x||y of wrong order", 1, cl.q, a, b, outsideXY, Ppub, ZK_ERROR_INVALID_INPUT},
        {"Ppub x||y of wrong order", 1, cl.q, a, b, P, outsideXY, ZK_ERROR_INVALID_INPUT},
        {"P of another length", 1, cl.q, a, b, Bytes(P.begin(), P.end() - 1), Ppub, ZK_ERROR_INVALID_INPUT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh context for each row, because the test after a refusal looks at whether this
        // context is still empty.
        BfCtx c;
        Pars pars = makePars(c.bf(), cl.p, k.q, k.a, k.b, k.P, k.Ppub, k.version);
        EXPECT_EQ(bfContextImportFromQyPars(c.bf(), pars.get(), 0, nullptr, 0, 1, nullptr, 0, nullptr), k.status);
        if (k.status != 0) {
            // pBytes is 0 in a context without parameters, which makes it a simple sign that
            // nothing of the refused record was kept.
            EXPECT_EQ(c.bf()->pBytes, 0u) << "a failed import leaves the context empty";
        }
    }
    BfCtx c;
    // A missing record is told apart from a bad one: the status is the null-argument one and not
    // ZK_ERROR_INVALID_INPUT.
    EXPECT_EQ(bfContextImportFromQyPars(c.bf(), nullptr, 0, nullptr, 0, 1, nullptr, 0, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(bfNew(nullptr, c.mp(), nullptr), ZK_ERROR_NULL_ARG);
}

// The doubling table of P given as bytes: taken when it is what it stands
// for, refused when one entry or coordinate changes.
TEST(QytkRawBf, TableBytes) {
    BfCtx c;
    ASSERT_EQ(loadBf(c.bf(), "p512q160", true), 0);
    const mul1Rec *T = nullptr;
    // Returns the context's table and builds it if there is none yet. T points into c, so c has to
    // outlive its use below.
    ASSERT_EQ(xidBFcoreTable(&T, c.bf()->common), 0);
    const std::uint32_t L = c.bf()->pBytes;
    const Bytes table = tableBytes(T, L);
    bfQyPars raw = nullptr;
    ASSERT_EQ(bfQyParsNew(c.bf(), &raw), 0);
    Pars pars(raw);
    // The record exported here is shared by all rows. Only the table bytes change, so a refusal
    // cannot come from the parameters.
    ASSERT_EQ(bfContextExportToQyPars(pars.get(), c.bf()), 0);
    struct Case {
        const char *name;
        std::size_t at; // byte changed, or SIZE_MAX for none
        int status;
    };
    const std::size_t end = table.size();
    // An entry is 2 * L bytes, x first. Byte 5 is thus in the x of entry 0, and 3 * L + 2 is in
    // the y of entry 1, whose x takes bytes 2 * L to 3 * L - 1. The remaining rows change the very
    // last byte and one in the x of the middle entry.
    const Case cases[] = {{"as made", SIZE_MAX, 0},
                          {"entry 0 x", 5, ZK_ERROR_INVALID_INPUT},
                          {"entry 1 y", 3 * L + 2, ZK_ERROR_INVALID_INPUT},
                          {"last entry", end - 1, ZK_ERROR_INVALID_INPUT},
                          {"middle entry", (T->count / 2) * 2 * L + 7, ZK_ERROR_INVALID_INPUT}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bytes t = table;
        if (k.at != SIZE_MAX)
            t[k.at] ^= 0x10;
        BfCtx d;
        EXPECT_EQ(bfContextImportFromQyPars(d.bf(), pars.get(), T->count, t.data(), u32(t.size()), 1, nullptr, 0,
                                            nullptr),
                  k.status);
    }
}

// Loaded without table bytes, a context has no doubling table of P until P
// is first multiplied by encryption.  Decryption multiplies P only for its
// check and leaves the table unbuilt, with the answers it gives with the
// table; the table the first encryption builds is the one of P (read back
// through the table bytes, which check every entry against the double of
// the one before).
TEST(QytkRawBf, TableOfPBuiltOnFirstEncryption) {
    // The server context holds the secret and makes the key and the ciphertext. The context under
    // test, c, is loaded from the same parameters without the secret, so both can be used there.
    BfCtx server;
    ASSERT_EQ(loadBf(server.bf(), "p512q160", true), 0);
    FreshRandom random(server.lib());
    const Bytes key = bfKey(server.bf(), kAlice);
    const Bytes m = randomBytes(45);
    Bytes ct;
    ASSERT_EQ(bfEnc(server.bf(), random.get(), kAlice, m, ct), 0);
    const std::uint32_t L = server.bf()->pBytes;
    struct Case {
        const char *name;
        std::size_t at; // ciphertext byte changed, or SIZE_MAX for none
        int status;
    };
    // Offset L + 3 lies within the 20 bytes of V that follow the point, and the last byte belongs
    // to the message body. Both changes reach decryption's final check, where P is multiplied.
    const Case cases[] = {{"as made", SIZE_MAX, 0},
                          {"V", L + 3, ZK_ERROR_INVALID_INPUT},
                          {"W", ct.size() - 1, ZK_ERROR_INVALID_INPUT}};
    BfCtx c;
    ASSERT_EQ(loadBf(c.bf(), "p512q160", false), 0);
    EXPECT_EQ(c.bf()->common->table.load(), nullptr);
    // The pass without the table has to come first. The encryption at its end builds the table,
    // and the context then keeps it for the second pass.
    for (bool built : {false, true}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.name) + (built ? " with the table" : " without the table"));
            Bytes changed = ct;
            if (k.at != SIZE_MAX)
                changed[k.at] ^= 0x01;
            Bytes out;
            EXPECT_EQ(bfDec(c.bf(), key, changed, out), k.status);
            if (k.status == 0) {
                EXPECT_EQ(out, m);
            }
            // Looked at after each decryption, refused ones included: in the first pass none of
            // them may have built the table, and in the second it must still be there.
            EXPECT_EQ(c.bf()->common->table.load() != nullptr, built);
        }
        // Runs once, between the two passes. The message encrypted while the table was being built
        // is decrypted as well, so a wrong first use of the table would show here.
        if (!built) {
            Bytes mine;
            ASSERT_EQ(bfEnc(c.bf(), random.get(), kAlice, m, mine), 0);
            ASSERT_NE(c.bf()->common->table.load(), nullptr);
            Bytes back;
            ASSERT_EQ(bfDec(c.bf(), key, mine, back), 0);
            EXPECT_EQ(back, m);
        }
    }
    // The table made by the encryption, read back as table bytes.
    const mul1Rec *T = c.bf()->common->table.load();
    const Bytes table = tableBytes(T, L);
    bfQyPars raw = nullptr;
    ASSERT_EQ(bfQyParsNew(c.bf(), &raw), 0);
    Pars pars(raw);
    ASSERT_EQ(bfContextExportToQyPars(pars.get(), c.bf()), 0);
    BfCtx d;
    // The sixth argument is 0, so the load leaves out the sanity check of the parameters. The
    // count and the byte length are passed separately and have to describe the same table.
    ASSERT_EQ(bfContextImportFromQyPars(d.bf(), pars.get(), T->count, table.data(), u32(table.size()), 0, nullptr, 0,
                                        nullptr),
              0);
    const mul1Rec *read = d.bf()->common->table.load();
    ASSERT_NE(read, nullptr) << "table bytes are read at load";
    // Writing the loaded table out again must give the same bytes, which compares each entry and
    // also the number of entries.
    EXPECT_EQ(tableBytes(read, L), table);
}

TEST(QytkRawBf, StatusesOfByteForms) {
    BfCtx c;
    ASSERT_EQ(loadBf(c.bf(), "p512q160", true), 0);
    bfContext bf = c.bf();
    const std::uint32_t L = bf->pBytes;
    FreshRandom random(c.lib());
    const Bytes key = bfKey(bf, kAlice);
    Bytes ct;
    ASSERT_EQ(bfEnc(bf, random.get(), kAlice, {1, 2, 3}, ct), 0);
    std::uint32_t length = 0;
    // Four times L is more than any row below needs, so writes past the stated size still land
    // inside the buffer and the comparison with the fill pattern finds them.
    Bytes out(4 * L, 0xA5);
    // Short outputs: the length needed, nothing written.
    struct Short {
        const char *name;
        // The call takes only the output size; all other arguments are bound in the lambda. The
        // loop can then try needed - 1 and needed on each function alike.
        std::function<int(std::uint32_t)> call;
        std::uint32_t needed;
    };
    // The sizes follow from the formats: L + 20 and the 3 message bytes for encryption, the 3
    // bytes alone for decryption, L for a packed key or a secret, 2 * L for a point as two
    // coordinates, L + 1 for a compressed one.
    const std::vector<Short> shorts = {
        {"encrypt",
         [&](std::uint32_t size) {
             // The first three bytes of the ciphertext serve as the message here. Only their
             // number matters for the size.
             return bfRawEncrypt(out.data(), size, &length, kAlice.data(), u32(kAlice.size()), ct.data(), 3, nullptr,
                                 1, nullptr, random.get(), bf);
         },
         L + 23},
        {"decrypt",
         [&](std::uint32_t size) {
             return bfRawDecrypt(out.data(), size, &length, key.data(), L, ct.data(), u32(ct.size()), nullptr, 2,
                                 nullptr, bf);
         },
         3},
        {"extract",
         [&](std::uint32_t size) {
             return bfRawExtract(out.data(), size, &length, kAlice.data(), u32(kAlice.size()), nullptr, nullptr, bf);
         },
         L},
        {"identity point",
         [&](std::uint32_t size) {
             return bfPubPointFromID(out.data(), size, &length, kAlice.data(), u32(kAlice.size()), bf);
         },
         2 * L},
        {"dump", [&](std::uint32_t size) { return bfRawDumpSecret(out.data(), size, &length, bf); }, L},
        {"key to point",
         [&](std::uint32_t size) { return bfPrivateKeyExportToPoint(out.data(), size, &length, key.data(), L, bf); },
         L + 1},
    };
    for (const Short &k : shorts) {
        SCOPED_TRACE(k.name);
        std::fill(out.begin(), out.end(), 0xA5);
        // Cleared for each row, since all rows share the variable and a length left by the row
        // before could hide one that was not reported.
        length = 0;
        EXPECT_EQ(k.call(k.needed - 1), ZK_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, k.needed);
        EXPECT_EQ(out, Bytes(4 * L, 0xA5));
        // Success at exactly the reported size shows that the length is enough, while the call
        // before it showed that one byte less is not.
        EXPECT_EQ(k.call(k.needed), 0);
    }
    // Secrets, keys and random objects.
    const auto params = bfParamLines();
    Bytes secret = hexBytes(params.at("p512q160").secret);
    EXPECT_EQ(bfRawLoadSecret(bf, secret.data(), L - 1, 0, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT_LENGTH);
    Bytes wrong = secret;
    // A changed last bit gives another number of the right length. It is refused although the
    // fourth argument, the thorough check, is 0, so the plain load already compares the secret
    // with the parameters.
    wrong.back() ^= 1;
    EXPECT_EQ(bfRawLoadSecret(bf, wrong.data(), L, 0, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
    Bytes zero(L, 0);
    // The same zero key gets different statuses here and in the export below: decryption calls it
    // a bad key object, the conversion an invalid input. Callers that tell statuses apart depend
    // on this.
    EXPECT_EQ(bfRawDecrypt(out.data(), 3, &length, zero.data(), L, ct.data(), u32(ct.size()), nullptr, 2, nullptr, bf),
              ZK_ERROR_INVALID_KEY_OBJ);
    EXPECT_EQ(bfPrivateKeyExportToPoint(out.data(), L + 1, &length, zero.data(), L, bf), ZK_ERROR_INVALID_INPUT);
    // All bytes 0xFF is the largest number that fits in L bytes, so it is not below p whichever p
    // of that length is loaded.
    Bytes big(L, 0xFF);
    EXPECT_EQ(bfRawDecrypt(out.data(), 3, &length, big.data(), L, ct.data(), u32(ct.size()), nullptr, 2, nullptr, bf),
              ZK_ERROR_INVALID_INPUT)
        << "a key not below p";
    // L + 19 is one byte less than the fixed part of a ciphertext. The size function answers 0 for
    // it, and the decryption below refuses it as input even though the output size is 0 too.
    EXPECT_EQ(bfGetRawDecryptedSize(L + 19, bf), 0u);
    EXPECT_EQ(bfRawDecrypt(out.data(), 0, &length, key.data(), L, ct.data(), L + 19, nullptr, 2, nullptr, bf),
              ZK_ERROR_INVALID_INPUT);
    Bytes zeroU = ct;
    // Only the first L bytes, the point, are cleared; V and the body stay as encryption made them.
    std::fill(zeroU.begin(), zeroU.begin() + L, 0);
    EXPECT_EQ(bfRawDecrypt(out.data(), 3, &length, key.data(), L, zeroU.data(), u32(zeroU.size()), nullptr, 2, nullptr,
                           bf),
              ZK_ERROR_INVALID_INPUT);
    // No random object anywhere, and an object that is not one.
    EXPECT_EQ(bfRawEncrypt(out.data(), u32(out.size()), &length, kAlice.data(), u32(kAlice.size()), ct.data(), 3,
                           nullptr, 1, nullptr, nullptr, bf),
              ZK_ERROR_NO_RANDOM_OBJECT);
    DigestSet digests(c.lib());
    // The pointer leads to a real library object of another kind, a digest. The call has to
    // recognise that and refuse it with its own status, distinct from the one for no object at
    // all.
    EXPECT_EQ(bfRawEncrypt(out.data(), u32(out.size()), &length, kAlice.data(), u32(kAlice.size()), ct.data(), 3,
                           nullptr, 1, nullptr, reinterpret_cast<ZkRandomObject *>(digests["sha1"]), bf),
              ZK_ERROR_INVALID_RANDOM_OBJ);
    // No secret loaded.
    BfCtx pub;
    ASSERT_EQ(loadBf(pub.bf(), "p512q160", false), 0);
    EXPECT_EQ(bfRawExtract(out.data(), L, &length, kAlice.data(), u32(kAlice.size()), nullptr, nullptr, pub.bf()),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(bfRawDumpSecret(out.data(), L, &length, pub.bf()), ZK_ERROR_GET_INFO_UNAVAILABLE);
    // The thorough check needs g: a load without the sanity check has none.
    BfCtx plain;
    {
        bfQyPars raw = nullptr;
        ASSERT_EQ(bfQyParsNew(bf, &raw), 0);
        Pars pars(raw);
        ASSERT_EQ(bfContextExportToQyPars(pars.get(), bf), 0);
        ASSERT_EQ(bfContextImportFromQyPars(plain.bf(), pars.get(), 0, nullptr, 0, 0, nullptr, 0, nullptr), 0);
    }
    // The same secret is refused with the thorough check and accepted without it, so the refusal
    // comes from the missing value and not from the secret.
    EXPECT_EQ(bfRawLoadSecret(plain.bf(), secret.data(), L, 1, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(bfRawLoadSecret(plain.bf(), secret.data(), L, 0, nullptr, 0, nullptr), 0);
    // Key conversions round-trip.
    Bytes comp(L + 1), packed(L);
    ASSERT_EQ(bfPrivateKeyExportToPoint(comp.data(), L + 1, &length, key.data(), L, bf), 0);
    ASSERT_EQ(bfPrivateKeyImportFromPoint(packed.data(), L, &length, comp.data(), L + 1, bf), 0);
    EXPECT_EQ(packed, key);
}

// ---- BB1 -------------------------------------------------------------------

Bytes bb1Key(bb1Context ctx, ZkRandomObject *random, const Bytes &id) {
    // Decryption takes a key of 4 * L + 2 bytes: the two raw pieces of L bytes each, followed by
    // the same two as compressed points of L + 1 bytes. Extraction yields only the first 2 * L,
    // and this helper adds the rest.
    const std::uint32_t L = ctx->pBytes;
    Bytes raw(2 * L), key(4 * L + 2);
    std::uint32_t length = 0;
    EXPECT_EQ(bb1RawExtract(raw.data(), u32(raw.size()), &length, id.data(), u32(id.size()), random, nullptr, 25,
                            nullptr, ctx),
              0);
    std::copy(raw.begin(), raw.end(), key.begin());
    // The second point starts at 3 * L + 1, right after the L + 1 bytes of the first one at 2 * L.
    // The single length passed is the room for each point, not for both.
    EXPECT_EQ(bb1PrivateKeyExportToPoints(key.data() + 2 * L, key.data() + 3 * L + 1, &length, L + 1, raw.data(),
                                          2 * L, ctx),
              0);
    return key;
}

// Setting small chooses the encryption for contexts filled by bb1ContextImportFromQyParsSmall.
// Both functions take the same arguments, so the rest of the call is shared. The ciphertext is 2 *
// L + lq bytes longer than the message.
int bb1Enc(bb1Context ctx, ZkRandomObject *random, ZkAlgorithmObject *digest, const Bytes &id, const Bytes &m,
           Bytes &ct, bool small = false) {
    ct.assign(bb1GetRawEncryptedSize(u32(m.size()), ctx), 0);
    std::uint32_t length = 0;
    return (small ? bb1RawEncryptSmall : bb1RawEncrypt)(ct.data(), u32(ct.size()), &length, id.data(),
                                                         u32(id.size()), m.data(), u32(m.size()), nullptr, 8,
                                                         nullptr, random, digest, ctx);
}

// Like bfDec, checks on each failure that the prefilled output is unchanged, so the tests below
// need not repeat it.
int bb1Dec(bb1Context ctx, const Bytes &key, const Bytes &ct, Bytes &m) {
    m.assign(bb1GetRawDecryptedSize(u32(ct.size()), ctx), 0xA5);
    const Bytes before = m;
    std::uint32_t length = 0;
    const int status = bb1RawDecrypt(m.data(), u32(m.size()), &length, key.data(), u32(key.size()), ct.data(),
                                     u32(ct.size()), nullptr, 9, nullptr, ctx);
    if (status != 0) {
        EXPECT_EQ(m, before) << "output touched on failure";
    }
    return status;
}

TEST(QytkRawBb1, RoundTripsChangedBytesAndWrongIdentities) {
    qbr::test::FixtureSample sample(2);
    for (const std::string curve : {"q65537", "p512q160", "p1024q160"}) {
        SCOPED_TRACE(curve);
        Bb1Ctx c;
        ASSERT_EQ(loadBb1(c.ctx(), curve, true), 0);
        FreshRandom random(c.lib());
        DigestSet digests(c.lib());
        // Extraction draws random numbers in this scheme, unlike bfKey, so the random object has
        // to exist before the keys are made.
        const Bytes key = bb1Key(c.ctx(), random.get(), kAlice), other = bb1Key(c.ctx(), random.get(), kBob);
        for (std::size_t n : {0u, 1u, 4096u}) {
            SCOPED_TRACE(n);
            const Bytes m = randomBytes(n);
            Bytes ct, back;
            ASSERT_EQ(bb1Enc(c.ctx(), random.get(), digests["sha1"], kAlice, m, ct), 0);
            ASSERT_EQ(bb1Dec(c.ctx(), key, ct, back), 0);
            EXPECT_EQ(back, m);
            EXPECT_EQ(bb1Dec(c.ctx(), other, ct, back), ZK_ERROR_INVALID_INPUT) << "wrong identity";
            // As in the Boneh-Franklin test, the smallest curve takes no part in the byte changes,
            // and on the others the sample decides which lengths do.
            if (curve == "q65537" || !sample.take())
                continue;
            const std::uint32_t L = c.ctx()->pBytes, lq = c.ctx()->qBytesPlusOne;
            // The ciphertext is two pieces of L bytes, one of lq bytes and then the body. The
            // positions touch both ends of the first two, two bytes of the third, and both ends of
            // the body. An empty body ends the ciphertext at 2 * L + lq, which the guard below
            // skips.
            for (std::size_t at : {std::size_t{0}, std::size_t{L - 1}, std::size_t{L}, std::size_t{2 * L - 1},
                                   std::size_t{2 * L + 1}, std::size_t{2 * L + lq - 1}, std::size_t{2 * L + lq},
                                   ct.size() - 1}) {
                if (at >= ct.size())
                    continue;
                SCOPED_TRACE(at);
                Bytes changed = ct;
                changed[at] ^= 0x01;
                // There is no exception for a one-byte body here: a change in any of the tried
                // places has to be refused.
                EXPECT_EQ(bb1Dec(c.ctx(), key, changed, back), ZK_ERROR_INVALID_INPUT);
            }
        }
        // SHA-256 is refused: decryption reads SHA-1 only.
        Bytes ct;
        // The refusal comes at encryption, so no ciphertext is handed out that decryption could
        // not open.
        EXPECT_EQ(bb1Enc(c.ctx(), random.get(), digests["sha256"], kAlice, {1}, ct), ZK_ERROR_INVALID_INPUT);
    }
}

TEST(QytkRawBb1, SmallLoadingEncryptsForTheFullContext) {
    const auto params = bb1ParamLines();
    for (const std::string curve : {"p512q160", "p1024q160"}) {
        SCOPED_TRACE(curve);
        Bb1Ctx full, small;
        ASSERT_EQ(loadBb1(full.ctx(), curve, true), 0);
        Bb1ParsPtr pars = makeBb1Pars(small.ctx(), curve);
        const Bytes v = hexBytes(params.at(curve)[8]);
        // The small import is given v along with the record, and no secret. The context filled
        // this way is used only for encrypting; the key and the decryption come from the full one.
        ASSERT_EQ(bb1ContextImportFromQyParsSmall(small.ctx(), pars.get(), v.data(), u32(v.size())), 0);
        FreshRandom random(full.lib());
        DigestSet digests(small.lib());
        const Bytes m = randomBytes(100);
        Bytes ct, back;
        ASSERT_EQ(bb1Enc(small.ctx(), random.get(), digests["sha1"], kAlice, m, ct, true), 0);
        ASSERT_EQ(bb1Dec(full.ctx(), bb1Key(full.ctx(), random.get(), kAlice), ct, back), 0);
        EXPECT_EQ(back, m);
    }
}

TEST(QytkRawBb1, StatusesOfRecordsAndByteForms) {
    const auto params = bb1ParamLines();
    const auto &f = params.at("p512q160");
    Bb1Ctx good;
    ASSERT_EQ(loadBb1(good.ctx(), "p512q160", true), 0);
    const std::uint32_t L = good.ctx()->pBytes, lq = good.ctx()->qBytesPlusOne;
    // Fields of a parameter line are taken by position: 8 is v, 9 the secret, and 10 to 13 the
    // points P, P1, P2 and P3. Reordering the fixture would silently mix them up.
    const Bytes v = hexBytes(f[8]);
    const Bytes P = hexBytes(f[10]), P1 = hexBytes(f[11]), P2 = hexBytes(f[12]), P3 = hexBytes(f[13]);
    // P3 as x || y imports like its compressed form.
    Bytes P3xy(2 * L);
    ASSERT_EQ(qbr::qy::pointOctets(P3xy.data(), P3xy.data() + L, L, good.ctx()->common->P3), 0);
    // v changed: not of order q; v squared: of order q but not e(P1, phi(P2)).
    Bytes vBad = v;
    vBad[3] ^= 1;
    Bytes vSq(2 * L);
    {
        qbr::qy::Fp2Temps<1> t(good.bf());
        // The square of an element of order q stays in the group of order q, so a check of the
        // order alone accepts it. Only the comparison with the pairing, made when the sanity flag
        // is 1, can refuse it.
        ASSERT_EQ(fp2Sqr(t[0], good.ctx()->common->v, good.ctx()->common->p), 0);
        ASSERT_EQ(qxm_zRawEncode(vSq.data(), L, t[0]->a), 0);
        ASSERT_EQ(qxm_zRawEncode(vSq.data() + L, L, t[0]->b), 0);
    }
    Bytes P2Off = P2;
    // Changes x in the middle of the compressed point and leaves the prefix byte valid. The result
    // either has no matching y or is a different point, and both must be refused.
    P2Off[L / 2] ^= 0x40;
    struct Case {
        const char *name;
        std::vector<Bytes> points;
        Bytes v;
        int sanity;
        int status;
    };
    // The sanity flag is 0 in two of the refused rows: the length of v and its order are checked
    // even when the costlier checks are left out. "P2 as P3" uses valid points throughout, so only
    // their relation to each other is wrong.
    const std::vector<Case> cases = {
        {"good", {P, P1, P2, P3}, v, 1, 0},
        {"good without v", {P, P1, P2, P3}, {}, 1, 0},
        {"P3 as x || y", {P, P1, P2, P3xy}, v, 1, 0},
        {"P2 as P3", {P, P1, P3, P3}, v, 1, ZK_ERROR_INVALID_INPUT},
        {"P2 changed", {P, P1, P2Off, P3}, v, 1, ZK_ERROR_INVALID_INPUT},
        {"v changed", {P, P1, P2, P3}, vBad, 0, ZK_ERROR_INVALID_INPUT},
        {"v squared, checked", {P, P1, P2, P3}, vSq, 1, ZK_ERROR_INVALID_INPUT},
        {"v one byte short", {P, P1, P2, P3}, Bytes(v.begin(), v.end() - 1), 0, ZK_ERROR_INVALID_INPUT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bb1Ctx c;
        Bb1ParsPtr pars = makeBb1Pars(c.ctx(), "p512q160", k.points);
        // An empty v is passed as a null pointer with length 0, which means that v is not given
        // and the import has to work it out from the points.
        const int status =
            bb1ContextImportFromQyPars(c.ctx(), pars.get(), k.sanity, k.v.empty() ? nullptr : k.v.data(),
                                       u32(k.v.size()), 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ(status, k.status);
        if (status == 0) {
            // Compares with the context loaded the usual way. For the row without v this checks
            // the computed value, and for the x || y row it checks that both forms give the same
            // P3.
            EXPECT_TRUE(fp2IsEqual(c.ctx()->common->v, good.ctx()->common->v));
            EXPECT_TRUE(pt1IsEqual(c.ctx()->common->P3, good.ctx()->common->P3));
        }
    }
    {
        Bb1ParsPtr pars = makeBb1Pars(good.ctx(), "p512q160");
        // Version 0 is refused just as version 2 is in the Boneh-Franklin records.
        pars->version = 0;
        Bb1Ctx c;
        EXPECT_EQ(bb1ContextImportFromQyPars(c.ctx(), pars.get(), 1, v.data(), u32(v.size()), 0, nullptr, nullptr,
                                             nullptr, 0, nullptr, 0, nullptr),
                  ZK_ERROR_INVALID_INPUT);
    }
    // Secrets.
    const Bytes secret = hexBytes(f[9]);
    // The secret is three numbers of lq bytes each, so 3 * lq is the one right length.
    EXPECT_EQ(bb1RawLoadSecret(good.ctx(), secret.data(), 3 * lq - 1, 1, nullptr, 0, nullptr),
              ZK_ERROR_INVALID_INPUT_LENGTH);
    Bytes wrong = secret;
    wrong[2 * lq - 1] ^= 1; // beta
    EXPECT_EQ(bb1RawLoadSecret(good.ctx(), wrong.data(), 3 * lq, 1, nullptr, 0, nullptr), ZK_ERROR_INVALID_INPUT);
    // This load succeeds and leaves the wrong secret in the context. The load after it has to put
    // the right one back before bb1Key extracts from the same context.
    EXPECT_EQ(bb1RawLoadSecret(good.ctx(), wrong.data(), 3 * lq, 0, nullptr, 0, nullptr), 0) << "unchecked";
    ASSERT_EQ(bb1RawLoadSecret(good.ctx(), secret.data(), 3 * lq, 1, nullptr, 0, nullptr), 0);
    // Key forms and lengths.
    FreshRandom random(good.lib());
    const Bytes key = bb1Key(good.ctx(), random.get(), kAlice);
    Bytes out0(L + 1), out1(L + 1), packed(2 * L);
    std::uint32_t length = 0;
    // L + 1 bytes would be the length of one compressed point, but the raw key has to be both
    // pieces, 2 * L bytes.
    EXPECT_EQ(bb1PrivateKeyExportToPoints(out0.data(), out1.data(), &length, L + 1, key.data(), L + 1, good.ctx()),
              ZK_ERROR_INVALID_INPUT);
    EXPECT_EQ(bb1PrivateKeyExportToPoints(out0.data(), out1.data(), &length, L, key.data(), 2 * L, good.ctx()),
              ZK_ERROR_BUFFER_TOO_SMALL);
    // The reported length is that of one point, in keeping with the size argument, which also
    // counts the room for one.
    EXPECT_EQ(length, L + 1);
    EXPECT_EQ(bb1PrivateKeyImportFromPoints(packed.data(), 2 * L - 1, &length, key.data() + 2 * L,
                                            key.data() + 3 * L + 1, L + 1, good.ctx()),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 2 * L);
    // Expands the first key piece from L to L + 1 bytes and takes it back. Returning to the same L
    // bytes shows that the packed form loses nothing.
    ASSERT_EQ(bb1CalculatePointX(out0.data(), L + 1, &length, key.data(), L, good.ctx()), 0);
    ASSERT_EQ(bb1CalculatePointY(packed.data(), L, &length, out0.data(), L + 1, good.ctx()), 0);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + L), Bytes(key.begin(), key.begin() + L));
    // Decryption: a short key, zero pieces, a short output.
    DigestSet digests(good.lib());
    Bytes ct, back;
    ASSERT_EQ(bb1Enc(good.ctx(), random.get(), digests["sha1"], kAlice, {9, 8, 7}, ct), 0);
    EXPECT_EQ(bb1Dec(good.ctx(), Bytes(key.begin(), key.end() - 1), ct, back), ZK_ERROR_INVALID_INPUT_LENGTH);
    // Clears one ciphertext piece at a time. The third is lq bytes long and not L, hence the
    // choice of width in the fill.
    for (std::size_t from : {std::size_t{0}, std::size_t{L}, std::size_t{2 * L}}) {
        SCOPED_TRACE(from);
        Bytes z = ct;
        std::fill(z.begin() + from, z.begin() + from + (from == 2 * L ? lq : L), 0);
        EXPECT_EQ(bb1Dec(good.ctx(), key, z, back), ZK_ERROR_INVALID_INPUT);
    }
    Bytes small(2, 0xA5);
    EXPECT_EQ(bb1RawDecrypt(small.data(), 2, &length, key.data(), u32(key.size()), ct.data(), u32(ct.size()), nullptr,
                            9, nullptr, good.ctx()),
              ZK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(small, Bytes(2, 0xA5));
    // One byte less than the fixed part of 2 * L + lq leaves no room even for an empty message,
    // and the answer is 0.
    EXPECT_EQ(bb1GetRawDecryptedSize(2 * L + lq - 1, good.ctx()), 0u);
    // No secret, no random object.
    Bb1Ctx pub;
    ASSERT_EQ(loadBb1(pub.ctx(), "p512q160", false), 0);
    Bytes raw(2 * L);
    // A valid random object is passed, so the missing secret is the only thing wrong with this
    // call.
    EXPECT_EQ(bb1RawExtract(raw.data(), 2 * L, &length, kAlice.data(), u32(kAlice.size()), random.get(), nullptr, 25,
                            nullptr, pub.ctx()),
              ZK_ERROR_GET_INFO_UNAVAILABLE);
    EXPECT_EQ(bb1Enc(pub.ctx(), nullptr, digests["sha1"], kAlice, {1}, ct), ZK_ERROR_NO_RANDOM_OBJECT);
}

// ---- Allocation failures ---------------------------------------------------

// Runs op with its n-th allocation failing, for n = 1, 2, ... until it
// succeeds: every failure is reported, outputs stay untouched and nothing is
// left allocated.
void everyAllocationFails(ZkLibCtx *lib, ZkErrorCtx *errors, const std::function<int()> &op,
                          const std::function<bool()> &untouched) {
    // The counters belong to one shared object, so the numbers below are positions in the whole
    // run and not within op.
    auto &memory = countingMemory();
    static int call = 0;
    SCOPED_TRACE("operation " + std::to_string(++call));
    // Warm-up: per-thread records, caches and the error record's storage.
    ASSERT_EQ(op(), 0);
    // The first allocation is made to fail once before measuring. Reporting that error makes
    // storage that stays allocated, and if it first appeared inside the loop it would look like a
    // leak.
    memory.failAt = memory.mallocCalls.load() + 1;
    op();
    memory.failAt = -1;
    ZkClearErrorCtx(errors);
    // Taken only after the warm-up and the clearing of the error, so that each failed run can be
    // compared with the same resting state.
    const long live = memory.live.load();
    int failures = 0;
    // Sanitizer builds take every few allocations (the first always).
    const long stride = qbr::test::fixtureStride(7);
    for (long n = 1; n < 100000; n += stride) {
        const long calls = memory.mallocCalls.load();
        // failAt is an absolute count. If 500 allocations have been made and n is 3, it becomes
        // 503, which is the third allocation of the coming run.
        memory.failAt = calls + n;
        const int status = op();
        memory.failAt = -1;
        // When op finishes with fewer than n allocations, the failure was not reached. That run
        // was an undisturbed one, so it has to succeed, and all its allocations have been covered
        // up to the stride.
        if (memory.mallocCalls.load() < calls + n) {
            ASSERT_EQ(status, 0);
            break;
        }
        ++failures;
        EXPECT_NE(status, 0) << "allocation " << n;
        EXPECT_TRUE(untouched()) << "allocation " << n;
        ZkClearErrorCtx(errors);
        EXPECT_EQ(memory.live.load(), live) << "allocation " << n << " status " << status;
        // Once something stays allocated the baseline is wrong for all later runs, so the loop
        // ends at the first leak instead of reporting the same one again and again.
        if (memory.live.load() != live)
            break;
    }
    // Multiplied by the stride because a coarser walk sees fewer failures: with a stride of 1 at
    // least four are needed, with 7 a single one is enough. An op that allocates nothing would
    // fail here.
    EXPECT_GT(failures * stride, 3);
    (void)lib;
}

// A build of the doubling table of P that runs out of memory reports it,
// publishes nothing and frees what it made; the next call builds the whole
// table.
TEST(QytkRawAllocation, TableOfPAfterAFailedBuild) {
    auto &memory = countingMemory();
    memory.reset();
    qbr::test::TestContext tc(true, qbr::test::countingMemoryImpl);
    ZkMpIntCtx *mp = nullptr;
    ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
    // Gives a context whose table is not built yet, which each round below needs. It throws
    // because gtest's fatal assertions return without a value and cannot be used in a lambda that
    // returns one; the context is deleted first.
    auto loaded = [&] {
        bfContext bf = nullptr;
        if (bfNew(tc.ctx(), mp, &bf) != 0 || loadBf(bf, "q65537", false) != 0 || bf->common->table.load() != nullptr) {
            bfDel(bf);
            throw std::runtime_error("loadBf");
        }
        return bf;
    };
    // The allocations of one build, and the table it makes.
    bfContext bf = loaded();
    const mul1Rec *T = nullptr;
    // Counted from after the load, so the difference holds the allocations of the table build
    // alone.
    const long start = memory.mallocCalls.load();
    ASSERT_EQ(xidBFcoreTable(&T, bf->common), 0);
    const long calls = memory.mallocCalls.load() - start;
    // Copied out as bytes, because the table belongs to the context that is deleted on the next
    // line.
    const Bytes want = tableBytes(T, bf->pBytes);
    bfDel(bf);
    ASSERT_GT(calls, 3);
    // The first failure also makes the error record's storage.
    bf = loaded();
    memory.failAt = memory.mallocCalls.load() + 1;
    EXPECT_EQ(xidBFcoreTable(&T, bf->common), ZK_ERROR_MEMORY);
    memory.failAt = -1;
    ZkClearErrorCtx(tc.errors());
    bfDel(bf);
    int failures = 0;
    // Tries the first three allocations, one in the middle and the last two. With 40 allocations
    // these are 1, 2, 3, 20, 39 and 40, so both an early failure and one with nearly everything
    // built are met.
    for (long n : {1L, 2L, 3L, calls / 2, calls - 1, calls}) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls));
        bf = loaded();
        const long live = memory.live.load();
        const long failAt = memory.mallocCalls.load() + n;
        memory.failAt = failAt;
        const mul1Rec *got = nullptr;
        const int status = xidBFcoreTable(&got, bf->common);
        memory.failAt = -1;
        // A later build may take fewer allocations than the measured one. The chosen failure is
        // then not reached, and the build must simply have succeeded.
        if (memory.mallocCalls.load() >= failAt) {
            ++failures;
            EXPECT_EQ(status, ZK_ERROR_MEMORY);
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(bf->common->table.load(), nullptr) << "nothing published";
            ZkClearErrorCtx(tc.errors());
            EXPECT_EQ(memory.live.load(), live) << "nothing left allocated";
            // The retry uses the same context that has just failed, so a state left half-made by
            // the failure would show up here or in the byte comparison below.
            ASSERT_EQ(xidBFcoreTable(&got, bf->common), 0);
        } else {
            ASSERT_EQ(status, 0);
        }
        ASSERT_NE(got, nullptr);
        // The pointer handed to the caller has to be the published table itself and not a private
        // copy.
        EXPECT_EQ(got, bf->common->table.load());
        EXPECT_EQ(tableBytes(got, bf->pBytes), want);
        bfDel(bf);
    }
    EXPECT_GE(failures, 3);
    // Comes after the last bfDel, because the contexts were created with this object.
    ZkDestroyMpIntCtx(&mp);
}

TEST(QytkRawAllocation, EveryAllocationOfTheRawOperations) {
    auto &memory = countingMemory();
    // The counters are shared by the tests in this program, so they are cleared before the first
    // allocation is made. The check at the end needs to start from zero.
    memory.reset();
    {
        qbr::test::TestContext tc(true, qbr::test::countingMemoryImpl);
        ZkMpIntCtx *mp = nullptr;
        ASSERT_EQ(ZkCreateMpIntCtx(tc.ctx(), ZkMpIntImplOpenSSL, nullptr, &mp), 0);
        {
            bfContext bf = nullptr;
            ASSERT_EQ(bfNew(tc.ctx(), mp, &bf), 0);
            bfDel(bf);
            // The object is created and deleted within one run, so anything bfNew leaves behind
            // after a partial failure shows as a live allocation. There is no output buffer, hence
            // the constant answer for untouched.
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    bfContext made = nullptr;
                    const int status = bfNew(tc.ctx(), mp, &made);
                    bfDel(made);
                    return status;
                },
                [] { return true; });
            ASSERT_EQ(bfNew(tc.ctx(), mp, &bf), 0);
            ASSERT_EQ(loadBf(bf, "q65537", true), 0);
            FreshRandom random(tc.ctx());
            const std::uint32_t L = bf->pBytes;
            const Bytes m = {1, 2, 3, 4};
            // L + 24 is the exact ciphertext length for the 4-byte message, the fixed L + 20 and
            // the body.
            Bytes ct(L + 24, 0xA5), out(L + 24, 0xA5), key(L);
            std::uint32_t length = 0;
            auto clean = [&] { return out == Bytes(L + 24, 0xA5); };
            // The last run of this call succeeds, which leaves a complete key in the buffer. The
            // decryption further down uses it.
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    return bfRawExtract(key.data(), L, &length, kAlice.data(), u32(kAlice.size()), nullptr, nullptr,
                                        bf);
                },
                [] { return true; });
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    // The fill is part of each run, since the successful warm-up writes a
                    // ciphertext into out and the next comparison would otherwise see it.
                    std::fill(out.begin(), out.end(), 0xA5);
                    return bfRawEncrypt(out.data(), L + 24, &length, kAlice.data(), u32(kAlice.size()), m.data(), 4,
                                        nullptr, 1, nullptr, random.get(), bf);
                },
                clean);
            // A separate ciphertext is made for decryption, because the runs around it use out as
            // scratch space.
            ASSERT_EQ(bfRawEncrypt(ct.data(), L + 24, &length, kAlice.data(), u32(kAlice.size()), m.data(), 4, nullptr,
                                   1, nullptr, random.get(), bf),
                      0);
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    std::fill(out.begin(), out.end(), 0xA5);
                    return bfRawDecrypt(out.data(), 4, &length, key.data(), L, ct.data(), L + 24, nullptr, 2, nullptr,
                                        bf);
                },
                [&] { return Bytes(out.begin(), out.begin() + 4) == Bytes(4, 0xA5); });
            {
                bfQyPars raw = nullptr;
                ASSERT_EQ(bfQyParsNew(bf, &raw), 0);
                Pars pars(raw);
                ASSERT_EQ(bfContextExportToQyPars(pars.get(), bf), 0);
                Bytes secret(L);
                ASSERT_EQ(bfRawDumpSecret(secret.data(), L, &length, bf), 0);
                // Creation, import and secret load count as one operation. If creation takes 10
                // allocations, the 11th is the first one of the import. A failure skips the later
                // steps, and the context is deleted in either case, so a half-filled one must also
                // release everything.
                everyAllocationFails(
                    tc.ctx(), tc.errors(),
                    [&] {
                        bfContext other = nullptr;
                        int status = bfNew(tc.ctx(), mp, &other);
                        if (status == 0)
                            status = bfContextImportFromQyPars(other, pars.get(), 0, nullptr, 0, 1, nullptr, 0,
                                                               nullptr);
                        if (status == 0)
                            status = bfRawLoadSecret(other, secret.data(), L, 1, nullptr, 0, nullptr);
                        bfDel(other);
                        return status;
                    },
                    [] { return true; });
            }
            bfDel(bf);
        }
        {
            bb1Context ctx = nullptr;
            ASSERT_EQ(bb1New(tc.ctx(), mp, &ctx), 0);
            ASSERT_EQ(loadBb1(ctx, "q65537", true), 0);
            {
                const auto params = bb1ParamLines();
                const Bytes v = hexBytes(params.at("q65537")[8]), secret = hexBytes(params.at("q65537")[9]);
                Bb1ParsPtr pars = makeBb1Pars(ctx, "q65537");
                // The same chain as for Boneh-Franklin, with the sanity check on, v given and the
                // secret checked, so the allocations of those checks are covered too.
                everyAllocationFails(
                    tc.ctx(), tc.errors(),
                    [&] {
                        bb1Context made = nullptr;
                        int status = bb1New(tc.ctx(), mp, &made);
                        if (status == 0)
                            status = bb1ContextImportFromQyPars(made, pars.get(), 1, v.data(), u32(v.size()), 0,
                                                                nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr);
                        if (status == 0)
                            status = bb1RawLoadSecret(made, secret.data(), u32(secret.size()), 1, nullptr, 0,
                                                      nullptr);
                        bb1Del(made);
                        return status;
                    },
                    [] { return true; });
            }
            FreshRandom random(tc.ctx());
            DigestSet digests(tc.ctx());
            const std::uint32_t L = ctx->pBytes, lq = ctx->qBytesPlusOne;
            // Two pieces of L bytes, one of lq bytes and the 4-byte message.
            const std::uint32_t n = 2 * L + lq + 4;
            const Bytes m = {1, 2, 3, 4};
            Bytes ct(n), out(n, 0xA5), raw(2 * L), key(4 * L + 2);
            std::uint32_t length = 0;
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    return bb1RawExtract(raw.data(), 2 * L, &length, kAlice.data(), u32(kAlice.size()), random.get(),
                                         nullptr, 25, nullptr, ctx);
                },
                [] { return true; });
            // Must follow the loop above: its last run is a successful one, so raw now holds a
            // whole key. Random numbers differ from run to run, but a key from any successful
            // extraction will do.
            std::copy(raw.begin(), raw.end(), key.begin());
            ASSERT_EQ(bb1PrivateKeyExportToPoints(key.data() + 2 * L, key.data() + 3 * L + 1, &length, L + 1,
                                                  raw.data(), 2 * L, ctx),
                      0);
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    std::fill(out.begin(), out.end(), 0xA5);
                    return bb1RawEncrypt(out.data(), n, &length, kAlice.data(), u32(kAlice.size()), m.data(), 4,
                                         nullptr, 8, nullptr, random.get(), digests["sha1"], ctx);
                },
                [&] { return out == Bytes(n, 0xA5); });
            ASSERT_EQ(bb1RawEncrypt(ct.data(), n, &length, kAlice.data(), u32(kAlice.size()), m.data(), 4, nullptr, 8,
                                    nullptr, random.get(), digests["sha1"], ctx),
                      0);
            // Only 4 bytes of out are offered to the call, but the check compares all n, so a
            // write beyond the given size on a failed run is found as well.
            everyAllocationFails(
                tc.ctx(), tc.errors(),
                [&] {
                    std::fill(out.begin(), out.end(), 0xA5);
                    return bb1RawDecrypt(out.data(), 4, &length, key.data(), u32(key.size()), ct.data(), n, nullptr, 9,
                                         nullptr, ctx);
                },
                [&] { return out == Bytes(n, 0xA5); });
            bb1Del(ctx);
        }
        ZkDestroyMpIntCtx(&mp);
    }
    // Stands outside the inner block so that the library context and all helper objects have
    // already been destroyed. Whatever is still live at this point was leaked by one of the
    // operations or by the teardown.
    EXPECT_EQ(memory.live.load(), 0);
}

} // namespace
} // namespace qytk_raw_test
