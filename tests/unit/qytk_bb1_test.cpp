// BB1 over the Tate pairing: the raw face against the vector files of the
// independent model (parameters with v, flat records, extraction from given
// random bytes, encryption, decryption of changed ciphertexts, key forms).
#include "support/fixture_sample.h"
#include "unit/qytk_scheme_support.h"

namespace qytk_bb1_test { // file-local names, distinct in a unity build
using namespace qyt;
using qbr::test::readDataFile;

namespace {

std::string where(const std::string &file, const qbr::test::DataLine &line) {
    return file + ":" + std::to_string(line.lineNumber);
}

// Runs fn twice: with no buffer, to learn the length, then with exactly that capacity. Any first
// status other than "buffer too small" is taken as the final outcome and gives empty bytes, so bad
// input is expected to fail in the size query already. Since fn runs twice, a size query that used
// up random bytes would shift the values the second call gets.
Bytes call3(int &status, const std::function<int(unsigned char *, std::uint32_t, std::uint32_t *)> &fn) {
    std::uint32_t needed = 0;
    status = fn(nullptr, 0, &needed);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return {};
    // One guard byte more than fn is told about; it must still be 0xA5 after a successful call.
    Bytes out(needed + 1, 0xA5);
    std::uint32_t length = 0;
    status = fn(out.data(), needed, &length);
    if (status == 0) {
        EXPECT_EQ(length, needed);
        EXPECT_EQ(out[needed], 0xA5) << "written past the length";
    }
    // Drops the guard byte. After a failed second call the bytes are still returned, so callers
    // have to look at status before they use them.
    out.resize(needed);
    return out;
}

TEST(QytkBb1, ParametersAndFlatRecords) {
    int checked = 0;
    for (const auto &line : readDataFile("tate/bb1_params.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("bb1_params", line));
        // Loaded with v and without it, the context has to give the same points, the same v and
        // the same flat record, so both passes compare with the same fields.
        for (bool withV : {true, false}) {
            Bb1Ctx c;
            ASSERT_EQ(loadBb1(c.ctx(), f[0], true, withV), 0);
            const bb1CommonPars *common = c.ctx()->common;
            EXPECT_EQ(tokOf(common->P), f[4]);
            EXPECT_EQ(tokOf(common->P1), f[5]);
            EXPECT_EQ(tokOf(common->P2), f[6]);
            EXPECT_EQ(tokOf(common->P3), f[7]);
            EXPECT_EQ(hexOf(c.ctx()->master->alpha), f[1]);
            EXPECT_EQ(hexOf(c.ctx()->master->beta), f[2]);
            EXPECT_EQ(hexOf(c.ctx()->master->gamma), f[3]);
            int status = -1;
            EXPECT_EQ(hexStr(call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
                          return bb1GetV(o, n, l, c.ctx());
                      })),
                      f[8]);
            bb1Pars raw = nullptr;
            ASSERT_EQ(bb1ParsNew(c.ctx(), &raw), 0);
            // The owner takes the record over at once, so an ASSERT that leaves the test early
            // can't leak it.
            Bb1ParsPtr out(raw);
            unsigned char *v = nullptr;
            std::uint32_t vLength = 0;
            ASSERT_EQ(bb1ContextExportToQyPars(out.get(), &v, &vLength, c.ctx(), c.lib()), 0);
            EXPECT_EQ(hexStr(Bytes(v, v + vLength)), f[8]);
            // The export allocated v through the library context's memory object, so it goes back
            // through the same one. The check before it is an EXPECT, which lets this line run
            // even on a mismatch.
            c.lib()->memory->Free(v, c.lib()->memory);
            EXPECT_EQ(hexStr(Bytes(out->P, out->P + out->PLength)), f[10]);
            EXPECT_EQ(hexStr(Bytes(out->P1, out->P1 + out->P1Length)), f[11]);
            EXPECT_EQ(hexStr(Bytes(out->P2, out->P2 + out->P2Length)), f[12]);
            EXPECT_EQ(hexStr(Bytes(out->P3, out->P3 + out->P3Length)), f[13]);
        }
        ++checked;
    }
    // An exact count, one for each line and not for each pass, so a shortened or empty data file
    // can't pass unnoticed.
    EXPECT_EQ(checked, 3);
}

// (curve, identity) -> the queue of the model's extraction.
std::map<std::pair<std::string, std::string>, std::string> keyQueues() {
    // Keyed by the fields as written, not by decoded bytes, so the encryption file must spell a
    // curve and an identity just as the key file does.
    std::map<std::pair<std::string, std::string>, std::string> out;
    for (const auto &line : readDataFile("tate/bb1_keys.txt"))
        out[{line.fields[0], line.fields[1]}] = line.fields[4];
    return out;
}

Bytes extract(bb1Context ctx, ZkLibCtx *lib, const Bytes &id, const std::string &queue, int &status) {
    // A new queue for each extraction, starting at the first byte. Extraction is randomised, and
    // only the model's own bytes reproduce the model's key.
    QueueRandom random(lib, tokBytes(queue));
    return call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
        return bb1RawExtract(o, n, l, id.data(), u32(id.size()), random.get(), nullptr, 25, nullptr, ctx);
    });
}

// Builds the key form that decryption reads: the raw key in 2 * len bytes, then two compressed
// points of len + 1 bytes each, 4 * len + 2 in all. With len 64 the points start at 128 and 193
// and the key ends at 258. The offsets count on raw being 2 * len long.
Bytes decryptionKey(bb1Context ctx, const Bytes &raw) {
    const std::uint32_t len = ctx->pBytes;
    Bytes key(raw);
    // Resized before any pointer into key is taken, since growing may move its storage.
    key.resize(4 * len + 2);
    std::uint32_t length = 0;
    EXPECT_EQ(bb1PrivateKeyExportToPoints(key.data() + 2 * len, key.data() + 3 * len + 1, &length, len + 1,
                                          raw.data(), u32(raw.size()), ctx),
              0);
    return key;
}

TEST(QytkBb1, Extraction) {
    int checked = 0;
    std::map<std::string, std::unique_ptr<Bb1Ctx>> ctxs;
    for (const auto &line : readDataFile("tate/bb1_keys.txt")) {
        const auto &f = line.fields;
        SCOPED_TRACE(where("bb1_keys", line));
        // One context for each curve, loaded when its first line comes up and reused after that. A
        // failed load ends the test, so a half-loaded context is never used for a later line.
        auto &slot = ctxs[f[0]];
        if (!slot) {
            slot = std::make_unique<Bb1Ctx>();
            ASSERT_EQ(loadBb1(slot->ctx(), f[0], true), 0);
        }
        int status = -1;
        const Bytes raw = extract(slot->ctx(), slot->lib(), tokBytes(f[1]), f[4], status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(hexStr(raw), f[5]);
        const Bytes key = decryptionKey(slot->ctx(), raw);
        EXPECT_EQ(hexStr(key), f[6]);
        // And back from the two compressed points.
        const std::uint32_t len = slot->ctx()->pBytes;
        const Bytes back = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bb1PrivateKeyImportFromPoints(o, n, l, key.data() + 2 * len, key.data() + 3 * len + 1, len + 1,
                                                 slot->ctx());
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(back, raw);
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

// Takes the "bb1export" lines out of a file shared with the Boneh-Franklin tests. f[3] is the
// expected status, f[4] and f[5] the two compressed points.
TEST(QytkBb1, KeyForms) {
    int checked = 0;
    std::map<std::string, std::unique_ptr<Bb1Ctx>> ctxs;
    for (const auto &line : readDataFile("tate/bf_forms.txt")) {
        const auto &f = line.fields;
        if (f[0] != "bb1export")
            continue;
        SCOPED_TRACE(where("bf_forms", line));
        auto &slot = ctxs[f[1]];
        if (!slot) {
            slot = std::make_unique<Bb1Ctx>();
            ASSERT_EQ(loadBb1(slot->ctx(), f[1], false), 0);
        }
        const std::uint32_t len = slot->ctx()->pBytes;
        const Bytes raw = tokBytes(f[2]);
        // Filled with a pattern so that the checks below can tell a buffer the export left alone
        // from one it wrote.
        Bytes out0(len + 1, 0xA5), out1(len + 1, 0xA5);
        std::uint32_t length = 0;
        const int status = bb1PrivateKeyExportToPoints(out0.data(), out1.data(), &length, len + 1, raw.data(),
                                                       u32(raw.size()), slot->ctx());
        EXPECT_EQ(status, std::stoi(f[3]));
        if (status == 0) {
            EXPECT_EQ(hexStr(out0), f[4]);
            // "-" stands for a second point that isn't written: the call succeeds and the buffer
            // keeps its pattern.
            if (f[5] == "-") {
                EXPECT_EQ(out1, Bytes(len + 1, 0xA5));
            } else {
                EXPECT_EQ(hexStr(out1), f[5]);
            }
        } else {
            // A refused key must leave both outputs untouched, the first one included, even if the
            // fault lies in the second half.
            EXPECT_EQ(out0, Bytes(len + 1, 0xA5));
            EXPECT_EQ(out1, Bytes(len + 1, 0xA5));
        }
        ++checked;
    }
    EXPECT_GT(checked, 4);
}

// Encryption from the model's s; SHA-256 is refused (decryption reads
// SHA-1 only) and the model's SHA-256 ciphertexts do not open.
TEST(QytkBb1, EncryptionAndDecryption) {
    int checked = 0;
    // Only a sample of the lines may run, so the closing check multiplies by the stride: 3 lines
    // at a stride of 4 count as 12 and pass the bound of 10.
    qbr::test::FixtureSample sample(4);
    const auto queues = keyQueues();
    std::map<std::string, std::unique_ptr<Bb1Ctx>> ctxs;
    for (const auto &line : readDataFile("tate/bb1_encrypt.txt")) {
        const auto &f = line.fields;
        if (!sample.take())
            continue;
        SCOPED_TRACE(where("bb1_encrypt", line));
        auto &slot = ctxs[f[0]];
        if (!slot) {
            slot = std::make_unique<Bb1Ctx>();
            ASSERT_EQ(loadBb1(slot->ctx(), f[0], true), 0);
        }
        bb1Context ctx = slot->ctx();
        DigestSet digests(slot->lib());
        const Bytes id = tokBytes(f[2]), m = tokBytes(f[3]), want = tokBytes(f[6]);
        QueueRandom random(slot->lib(), tokBytes(f[5]));
        int status = -1;
        const Bytes ct = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bb1RawEncrypt(o, n, l, id.data(), u32(id.size()), m.data(), u32(m.size()), nullptr, 8, nullptr,
                                 random.get(), digests[f[1]], ctx);
        });
        if (f[1] == "sha1") {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(hexStr(ct), f[6]);
        } else {
            EXPECT_EQ(status, ZK_ERROR_INVALID_INPUT);
        }
        // The private key is rebuilt with the queue of the model's extraction for this curve and
        // identity; at() throws if the key file has no such pair.
        const Bytes raw = extract(ctx, slot->lib(), id, queues.at({f[0], f[2]}), status);
        ASSERT_EQ(status, 0);
        const Bytes key = decryptionKey(ctx, raw);
        // Decrypts the model's ciphertext and not ct, because ct is empty where encryption was
        // refused. For SHA-1 lines the two were just found equal, so this covers the code's own
        // output too.
        const Bytes got = call3(status, [&](unsigned char *o, std::uint32_t n, std::uint32_t *l) {
            return bb1RawDecrypt(o, n, l, key.data(), u32(key.size()), want.data(), u32(want.size()), nullptr, 9,
                                 nullptr, ctx);
        });
        EXPECT_EQ(status, std::stoi(f[8]));
        if (status == 0) {
            EXPECT_EQ(hexOrDash(got), f[9]);
        }
        ++checked;
    }
    EXPECT_GT(checked * sample.stride(), 10);
}

} // namespace
} // namespace qytk_bb1_test
