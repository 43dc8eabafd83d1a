// Boneh-Franklin over the Tate pairing: the raw face against the vector
// files of the independent model (parameters, flat records, identity points,
// private keys, encryption from given random bytes, decryption of changed
// ciphertexts, point and key forms), round trips on fresh values and the
// statuses of bad records and byte forms.
#include "qbr-core/crypto/qytk/xcr/xcr_hash.h"
#include "support/fixture_sample.h"
#include "unit/qytk_scheme_support.h"

namespace qytk_bf_test { // file-local names, distinct in a unity build
using namespace qyt;
using qbr::test::readDataFile;

namespace {

std::string where(const std::string &file, const qbr::test::DataLine &line) {
    return file + ":" + std::to_string(line.lineNumber);
}

// Asks for the length with a null buffer, then calls again with exactly that capacity. If the
// first call answers anything but "buffer too small", that status stands and the result is empty;
// this is how lines that expect a refusal get their status.
Bytes call3(int &status, const std::function<int(unsigned char *, std::uint32_t, std::uint32_t *)> &fn) {
    std::uint32_t needed = 0;
    status = fn(nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return {};
    // The extra byte lies outside the capacity passed to fn, so a write one past the end changes
    // the 0xA5 checked below.
    Bytes out(needed + 1, 0xA5);
    std::uint32_t length = 0;
    status = fn(out.data(), needed, &length);
    if (status == 0) {
        EXPECT_EQ(length, needed);
        EXPECT_EQ(out[needed], 0xA5) << "written past the length";
    }
    out.resize(needed);
    return out;
}

TEST(QytkBf, ParametersAndFlatRecords) {
    int checked = 0;
    const auto curves = curveLines();
    for (const auto &line : readDataFile("tate/bf_params.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("bf_params", line));
        BfCtx c;
        // Loaded with false, where the tests that extract keys pass true; the secret is loaded by
        // hand further down, from f[9].
        ASSERT_EQ(loadBf(c.bf(), f[0], false), 0);
        const bfCommonPars *common = c.bf()->common;
        EXPECT_EQ(tokOf(common->P), f[2]);
        EXPECT_EQ(tokOf(common->Ppub), f[3]);
        // Without this flag g holds nothing to compare, so the test stops here.
        ASSERT_EQ(common->hasG, 1);
        EXPECT_EQ(tokOf(common->g), f[4]);
        bfQyPars raw = nullptr;
        ASSERT_EQ(bfQyParsNew(c.bf(), &raw), 0);
        // Ownership passes to the wrapper at once, so the early returns of the ASSERTs below don't
        // leak the record.
        Pars out(raw);
        ASSERT_EQ(bfContextExportToQyPars(out.get(), c.bf()), 0);
        EXPECT_EQ(out->version, 1u);
        // p and q are compared with the curve file, the points with the parameter file, so a
        // record that mixed up two curves would show.
        EXPECT_EQ(hexOf(out->p), curves.at(f[0]).p);
        EXPECT_EQ(hexOf(out->q), curves.at(f[0]).q);
        EXPECT_EQ(hexStr(Bytes(out->a, out->a + out->aLength)), f[5]);
        EXPECT_EQ(hexStr(Bytes(out->b, out->b + out->bLength)), f[6]);
        EXPECT_EQ(hexStr(Bytes(out->P, out->P + out->PLength)), f[7]);
        EXPECT_EQ(hexStr(Bytes(out->Ppub, out->Ppub + out->PpubLength)), f[8]);
        // The secret with the thorough check, and back out.
        const Bytes s = hexBytes(f[9]);
        ASSERT_EQ(bfRawLoadSecret(c.bf(), s.data(), u32(s.size()), 1, nullptr, 0, nullptr), 0);
        EXPECT_EQ(hexOf(c.bf()->master->s), f[1]);
        int status = -1;
        // The dump must give back the very bytes that were loaded, with their width and leading
        // zeros.
        EXPECT_EQ(hexStr(call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                      return bfRawDumpSecret(o, n, l, c.bf());
                  })),
                  f[9]);
        EXPECT_EQ(status, 0);
        // Export then import reproduces both points, in x || y form too.
        BfCtx d;
        ASSERT_EQ(bfContextImportFromQyPars(d.bf(), out.get(), 0, nullptr, 0, 0, nullptr, 0, nullptr), 0);
        EXPECT_TRUE(pt1IsEqual(d.bf()->common->P, common->P));
        EXPECT_TRUE(pt1IsEqual(d.bf()->common->Ppub, common->Ppub));
        const std::uint32_t len = c.bf()->pBytes;
        // x goes into the first len bytes and y into the second, without a prefix byte.
        Bytes xy(2 * len);
        ASSERT_EQ(qbr::qy::pointOctets(xy.data(), xy.data() + len, len, common->Ppub), 0);
        // Changes the record in place, so the import into d, which needs the exported form of
        // Ppub, has to come first. The import into e then passes 1 in place of 0 as its sixth
        // argument to have Ppub read as x || y.
        setParsBytes(c.lib(), &out->Ppub, &out->PpubLength, xy);
        BfCtx e;
        ASSERT_EQ(bfContextImportFromQyPars(e.bf(), out.get(), 0, nullptr, 0, 1, nullptr, 0, nullptr), 0);
        EXPECT_TRUE(pt1IsEqual(e.bf()->common->Ppub, common->Ppub));
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// The steps form a chain: the extracted key is exported as a compressed point, and that point is
// imported again and must give back the key. Each stage is also compared with its own field, so a
// failure shows where the chain broke.
TEST(QytkBf, IdentityPointsAndKeys) {
    int checked = 0;
    std::map<std::string, std::unique_ptr<BfCtx>> ctxs;
    for (const auto &line : readDataFile("tate/bf_keys.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("bf_keys", line));
        auto &slot = ctxs[f[0]];
        if (!slot) {
            slot = std::make_unique<BfCtx>();
            ASSERT_EQ(loadBf(slot->bf(), f[0], true), 0);
        }
        bfContext bf = slot->bf();
        const Bytes id = tokBytes(f[1]);
        int status = -1;
        const Bytes Q = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfPubPointFromID(o, n, l, id.data(), u32(id.size()), bf);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(hexStr(Q), f[3]);
        // No random queue is set up, unlike for BB1: the key follows from the identity and the
        // master secret alone, so the file can list its bytes.
        const Bytes key = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfRawExtract(o, n, l, id.data(), u32(id.size()), nullptr, nullptr, bf);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(hexStr(key), f[4]);
        const Bytes comp = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfPrivateKeyExportToPoint(o, n, l, key.data(), u32(key.size()), bf);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(hexStr(comp), f[5]);
        const Bytes back = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bfPrivateKeyImportFromPoint(o, n, l, comp.data(), u32(comp.size()), bf);
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(back, key);
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

// f[0] picks the function, f[1] the curve and f[2] the input; f[3] is the expected status, and
// f[4] is compared only when that is 0.
TEST(QytkBf, PointAndKeyForms) {
    int checked = 0;
    std::map<std::string, std::unique_ptr<BfCtx>> ctxs;
    for (const auto &line : readDataFile("tate/bf_forms.txt")) {
        const auto &f = line.fields;
        if (f[0] == "bb1export")
            continue; // the BB1 tests run these
        SCOPED_TRACE(where("bf_forms", line));
        auto &slot = ctxs[f[1]];
        if (!slot) {
            slot = std::make_unique<BfCtx>();
            ASSERT_EQ(loadBf(slot->bf(), f[1], false), 0);
        }
        bfContext bf = slot->bf();
        const Bytes in = tokBytes(f[2]);
        int status = -1;
        Bytes out;
        if (f[0] == "pointy") {
            out = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                return bfCalculatePointY(o, n, l, in.data(), u32(in.size()), bf);
            });
        } else if (f[0] == "keyexport") {
            out = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                return bfPrivateKeyExportToPoint(o, n, l, in.data(), u32(in.size()), bf);
            });
        } else {
            ADD_FAILURE() << "unknown line " << f[0];
            // No function has run for such a line, so there is no status to compare; the recorded
            // failure makes a new kind of line need a branch of its own.
            continue;
        }
        EXPECT_EQ(status, std::stoi(f[3]));
        if (status == 0) {
            EXPECT_EQ(hexStr(out), f[4]);
        }
        ++checked;
    }
    // The skipped "bb1export" lines aren't counted, so the bound holds for the Boneh-Franklin
    // lines alone.
    EXPECT_GT(checked, 10);
}

// Encryption from the model's rho reproduces U and V; W is keyed by rho
// whatever the selector (the model's selector-20 lines key it by V, as
// older ciphertexts do, and must still decrypt).
TEST(QytkBf, EncryptionAndDecryption) {
    // Two kinds of line share the file. "enc" has the selector, identity, message, rho, ciphertext
    // and a flag for an exact match; "dec" has the identity, ciphertext, expected status and
    // message. The curve and the digest are f[1] and f[2] in both.
    int checked = 0;
    qbr::test::FixtureSample sample(4);
    std::map<std::string, std::unique_ptr<BfCtx>> ctxs;
    for (const auto &line : readDataFile("tate/bf_encrypt.txt")) {
        const auto &f = line.fields;
        if (!sample.take())
            continue;
        SCOPED_TRACE(where("bf_encrypt", line));
        auto &slot = ctxs[f[1]];
        if (!slot) {
            slot = std::make_unique<BfCtx>();
            ASSERT_EQ(loadBf(slot->bf(), f[1], true), 0);
        }
        bfContext bf = slot->bf();
        DigestSet digests(slot->lib());
        ZkAlgorithmObject *digest = digests[f[2]];
        const std::uint32_t len = bf->pBytes;
        // Returns the key bytes alone and checks the status inside, so a failed extraction is
        // reported here and not only as a decryption that doesn't open.
        auto keyOf = [&](const Bytes &id) {
            int status = -1;
            Bytes key = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                return bfRawExtract(o, n, l, id.data(), u32(id.size()), nullptr, nullptr, bf);
            });
            EXPECT_EQ(status, 0);
            return key;
        };
        // Passes 0 where encryption passes the selector, whatever the line says, so decryption has
        // to open both ways of keying W without being told which was used.
        auto decrypt = [&](const Bytes &key, const Bytes &ct, int &status) {
            return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                return bfRawDecryptWithDigest(o, n, l, key.data(), u32(key.size()), ct.data(), u32(ct.size()),
                                              digest, 0, nullptr, 2, nullptr, bf);
            });
        };
        if (f[0] == "enc") {
            const std::uint32_t selector = static_cast<std::uint32_t>(std::stoul(f[3]));
            const Bytes id = tokBytes(f[4]), m = tokBytes(f[5]), rho = tokBytes(f[6]), want = tokBytes(f[7]);
            QueueRandom random(slot->lib(), rho);
            int status = -1;
            const Bytes ct = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                return bfRawEncryptWithDigest(o, n, l, id.data(), u32(id.size()), m.data(), u32(m.size()), digest,
                                              selector, nullptr, 1, nullptr, random.get(), bf);
            });
            ASSERT_EQ(status, 0);
            // Exactly one rho of 20 bytes was drawn over both calls, so the size query took
            // nothing from the queue.
            EXPECT_EQ(random.used(), 20u);
            // The slices below cut both ciphertexts at the same offsets, so their lengths must
            // agree first.
            ASSERT_EQ(ct.size(), want.size());
            // "1" marks lines where the model keys W as this code does, so the whole ciphertext
            // can be compared. For the others only U and V agree, and W is worked out here.
            if (f[8] == "1") {
                EXPECT_EQ(hexOrDash(ct), f[7]);
            } else {
                // U and V as the model's; W = m XOR the keystream of rho.
                EXPECT_EQ(hexStr(Bytes(ct.begin(), ct.begin() + len + 20)),
                          hexStr(Bytes(want.begin(), want.begin() + len + 20)));
                // U and V take up len + 20 bytes and W is as long as the message. With len 64 and
                // a message of 10 bytes, W is bytes 84 to 93.
                Bytes w(m.size());
                ASSERT_EQ(xcrStreamObject(w.data(), m.data(), u32(m.size()), rho.data(), 20, digest, bf), 0);
                EXPECT_EQ(hexStr(Bytes(ct.begin() + len + 20, ct.end())), hexStr(w));
            }
            const Bytes key = keyOf(id);
            EXPECT_EQ(decrypt(key, ct, status), m);
            EXPECT_EQ(status, 0);
            // On lines without the flag this ciphertext differs from ct in W, yet it must open to
            // the same message; this is the check that keeps older ciphertexts readable.
            EXPECT_EQ(decrypt(key, want, status), m) << "the model's ciphertext";
            EXPECT_EQ(status, 0);
        } else if (f[0] == "dec") {
            const Bytes id = tokBytes(f[3]), ct = tokBytes(f[4]);
            int status = -1;
            // Changed ciphertexts may be refused, so the status is compared first and the message
            // only if decryption is expected to succeed and does.
            const Bytes m = decrypt(keyOf(id), ct, status);
            EXPECT_EQ(status, std::stoi(f[5]));
            if (status == 0) {
                EXPECT_EQ(hexOrDash(m), f[6]);
            }
        } else {
            ADD_FAILURE() << "unknown line " << f[0];
        }
        ++checked;
    }
    // Scaled by the stride, so that the same bound works for a sampled run and for a full one.
    EXPECT_GT(checked * sample.stride(), 10);
}

} // namespace
} // namespace qytk_bf_test
