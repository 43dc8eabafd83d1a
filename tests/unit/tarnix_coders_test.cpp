// The encoders of the secure file and mail: the copy encoder (output is
// input, in any chunks, both directions; its refusals) and the
// encode-size functions against tests/data/tarnix/encode_size_vectors.txt,
// which tests/tools/tarnix_encode_size_model.py computes from the
// description alone.  Where the length is small the Base64 object itself
// is run as well: the size must be the bytes it really writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/data_file.h"
#include "support/test_context.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_tarnix.h"

namespace tarnix_coders_test {
namespace {

using Bytes = std::vector<unsigned char>;

// ZkDestroyAlgorithmObject wants the address of a pointer, so it is given that of the by-value
// parameter; whatever it writes there does not reach the unique_ptr. A null Alg never calls this
// deleter.
struct AlgDel {
    void operator()(ZkAlgorithmObject *a) const { ZkDestroyAlgorithmObject(&a); }
};
using Alg = std::unique_ptr<ZkAlgorithmObject, AlgDel>;

// Builds the object and hands its ownership to the returned Alg. made starts null, so a failed
// create that leaves it alone yields an empty Alg, which callers test against nullptr; status is
// for a caller who needs the code itself.
Alg make(ZkLibCtx *ctx, ZkAlgorithmImpl impl, void *info, int *status = nullptr) {
    ZkAlgorithmObject *made = nullptr;
    const int s = ZkCreateAlgorithmObject(ctx, impl, info, &made);
    if (status != nullptr)
        *status = s;
    return Alg(made);
}

TEST(TarnixCopyEncoder, RefusalsOfTheImplementation) {
    qbr::test::TestContext tc;
    // Created without an implementation, so the copy encoder's function can be called on it
    // directly. owner frees it at the end, while the calls below go on using the raw pointer.
    ZkAlgorithmObject *bare = nullptr;
    ASSERT_EQ(ZkCreateAlgorithmObject(tc.ctx(), nullptr, nullptr, &bare), 0);
    Alg owner(bare);
    // Each refusal changes one thing from the call accepted further down (&bare, null info, 560):
    // here the last number, then the info, then the object pointer.
    EXPECT_EQ(ZkAlgorithmImplCopy(&bare, nullptr, 561), ZK_ERROR_INVALID_TYPE);
    int info = 0;
    EXPECT_EQ(ZkAlgorithmImplCopy(&bare, &info, 560), ZK_ERROR_INVALID_ASSOCIATED_INFO);
    EXPECT_EQ(ZkAlgorithmImplCopy(nullptr, nullptr, 560), ZK_ERROR_NULL_ARG);
    // An object that has a class already.
    Alg base64 = make(tc.ctx(), ZkAlgorithmImplBase64, nullptr);
    ASSERT_NE(base64, nullptr);
    ZkAlgorithmObject *b = base64.get();
    EXPECT_EQ(ZkAlgorithmImplCopy(&b, nullptr, 560), ZK_ERROR_INVALID_TYPE);
    // The bare object still takes the copy encoder after the refusals.
    EXPECT_EQ(ZkAlgorithmImplCopy(&bare, nullptr, 560), 0);
    // The accepted call just above has given the object its class, so the same call is now
    // refused, as it was for the Base64 object.
    EXPECT_EQ(ZkAlgorithmImplCopy(&bare, nullptr, 560), ZK_ERROR_INVALID_TYPE);
}

TEST(TarnixCopyEncoder, OutputIsInputInAnyChunks) {
    qbr::test::TestContext tc;
    // The fixed seed makes data and chunk sizes the same on every run. The generator is not reset
    // between the directions, so decode gets other cuts than encode.
    std::mt19937 rng(7);
    Bytes data(100000);
    for (auto &b : data)
        b = static_cast<unsigned char>(rng());
    for (bool encode : {true, false}) {
        SCOPED_TRACE(encode ? "encode" : "decode");
        Alg copy = make(tc.ctx(), ZkAlgorithmImplCopy, nullptr);
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(encode ? ZkEncodeInit(copy.get()) : ZkDecodeInit(copy.get()), 0);
        Bytes out;
        std::size_t at = 0;
        while (at < data.size()) {
            // Sizes run from 0 to 4999, capped by what is left. A draw of 0 tests the empty
            // update: at stays put and the loop draws again.
            const std::size_t n = std::min<std::size_t>(data.size() - at, rng() % 5000);
            ZkU32 needed = 0;
            auto update = encode ? ZkEncodeUpdate : ZkDecodeUpdate;
            // The size question first: exactly the input length.
            ASSERT_EQ(update(copy.get(), nullptr, data.data() + at, ZkU32(n), nullptr, 0, &needed),
                      n == 0 ? 0 : ZK_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(needed, n);
            // The spare byte gives a non-null buffer even when n is 0, and written must still
            // equal n although there is room for more.
            Bytes chunk(n + 1);
            ZkU32 written = 0;
            ASSERT_EQ(update(copy.get(), nullptr, data.data() + at, ZkU32(n), chunk.data(), ZkU32(chunk.size()),
                             &written),
                      0);
            ASSERT_EQ(written, n);
            out.insert(out.end(), chunk.begin(), chunk.begin() + written);
            at += n;
        }
        // Starts at 7 so that the 0 expected below has to come from the call. Final gets no input,
        // since the updates have already passed everything.
        ZkU32 written = 7;
        Bytes tail(1);
        auto final = encode ? ZkEncodeFinal : ZkDecodeFinal;
        ASSERT_EQ(final(copy.get(), nullptr, nullptr, 0, tail.data(), 1, &written), 0);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(out, data);
    }
}

// Turns a count of newline characters into their value: 0 gives none, 1 gives line feed (10), and
// anything higher gives carriage return and line feed (0x0D0A).
ZkU32 newlineValue(unsigned n) { return n == 0 ? 0 : n == 1 ? 10 : 0x0D0A; }

// A Base64 object of line C, newline N, holding h bytes (encode) or g
// characters (decode) from an earlier call.
Alg base64Holding(ZkLibCtx *ctx, ZkU32 c, ZkU32 n, ZkU32 h, ZkU32 g, bool encode) {
    ZkBase64Info info{c, newlineValue(n), 1};
    Alg object = make(ctx, ZkAlgorithmImplBase64, &info);
    if (object == nullptr)
        return object;
    Bytes out(256);
    ZkU32 written = 0;
    if (encode) {
        EXPECT_EQ(ZkEncodeInit(object.get()), 0);
        const Bytes held(h, 0x5A);
        EXPECT_EQ(ZkEncodeUpdate(object.get(), nullptr, held.data(), h, out.data(), ZkU32(out.size()), &written), 0);
        EXPECT_EQ(written, 0u);
    } else {
        EXPECT_EQ(ZkDecodeInit(object.get()), 0);
        // Q belongs to the Base64 alphabet, so these characters count as data to the decoder.
        const std::string held(g, 'Q');
        EXPECT_EQ(ZkDecodeUpdate(object.get(), nullptr, reinterpret_cast<const unsigned char *>(held.data()), g,
                                 out.data(), ZkU32(out.size()), &written),
                  0);
        EXPECT_EQ(written, 0u);
    }
    return object;
}

TEST(TarnixEncodeSize, MatchesTheModel) {
    qbr::test::TestContext tc;
    Alg copy = make(tc.ctx(), ZkAlgorithmImplCopy, nullptr);
    ASSERT_NE(copy, nullptr);
    int rows = 0, ran = 0;
    for (const qbr::test::DataLine &line : qbr::test::readDataFile("tarnix/encode_size_vectors.txt")) {
        SCOPED_TRACE("line " + std::to_string(line.lineNumber));
        ASSERT_EQ(line.fields.size(), 9u);
        const bool isCopy = line.fields[0] == "copy";
        // Field order after the encoder name: mode, line length, newline count, held bytes, held
        // characters, input length, expected status, expected size.
        const ZkU32 mode = ZkU32(std::stoul(line.fields[1]));
        const ZkU32 c = ZkU32(std::stoul(line.fields[2])), n = ZkU32(std::stoul(line.fields[3]));
        const ZkU32 h = ZkU32(std::stoul(line.fields[4])), g = ZkU32(std::stoul(line.fields[5]));
        const std::uint64_t length = std::stoull(line.fields[6]);
        const int status = std::stoi(line.fields[7]);
        const std::uint64_t size = std::stoull(line.fields[8]);
        ++rows;
        std::uint64_t got = 0;
        if (isCopy) {
            // A size question answers ZK_ERROR_BUFFER_TOO_SMALL when there is a size to report, so
            // the size is compared only then. Copy rows end here without running the encoder.
            EXPECT_EQ(CorxCopyGetEncodeDecodeSize(copy.get(), mode, length, &got), status);
            if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                EXPECT_EQ(got, size);
            }
            continue;
        }
        const bool encode = mode == ZK_ENCODE_SIZE_ENCODE_UPDATE || mode == ZK_ENCODE_SIZE_ENCODE_FINAL;
        // A new object for each row, because the run below uses up the held input.
        Alg object = base64Holding(tc.ctx(), c, n, h, g, encode);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(CorxBase64GetEncodeDecodeSize(object.get(), mode, length, &got), status);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            continue;
        EXPECT_EQ(got, size);
        // The encoder itself writes that many bytes.
        if (length > 4096 || mode == 0 || mode > 4)
            continue;
        // Held and new characters together must fill groups of four: g = 3 with length 5 makes 8
        // and runs, while length 4 makes 7 and is skipped.
        if (mode == ZK_ENCODE_SIZE_DECODE_FINAL && (length + g) % 4 != 0)
            continue; // a final decode of a broken quantum fails
        ++ran;
        const Bytes input = encode ? Bytes(length, 0xA5) : Bytes(length, 'Q');
        // One byte more than predicted, so an encoder writing one too many shows up as a wrong
        // count in written.
        Bytes out(size + 1);
        ZkU32 written = 0;
        int run = 0;
        // Runs on the very object that was asked, so the held input counts too: 2 held bytes and 1
        // new one fill a group of three and give 4 characters, before any newline.
        switch (mode) {
        case ZK_ENCODE_SIZE_ENCODE_UPDATE:
            run = ZkEncodeUpdate(object.get(), nullptr, input.data(), ZkU32(length), out.data(), ZkU32(out.size()),
                                 &written);
            break;
        case ZK_ENCODE_SIZE_ENCODE_FINAL:
            run = ZkEncodeFinal(object.get(), nullptr, input.data(), ZkU32(length), out.data(), ZkU32(out.size()),
                                &written);
            break;
        case ZK_ENCODE_SIZE_DECODE_UPDATE:
            run = ZkDecodeUpdate(object.get(), nullptr, input.data(), ZkU32(length), out.data(), ZkU32(out.size()),
                                 &written);
            break;
        default:
            run = ZkDecodeFinal(object.get(), nullptr, input.data(), ZkU32(length), out.data(), ZkU32(out.size()),
                                &written);
        }
        ASSERT_EQ(run, 0);
        EXPECT_EQ(written, size);
    }
    // These floors keep the test from passing on nothing, should the vector file shrink or the
    // skips above drop nearly every row.
    EXPECT_GT(rows, 500);
    EXPECT_GT(ran, 100);
}

// Mode 1 and length 10 stay the same throughout, so each refusal comes from the object or the
// result pointer: a copy object given to the Base64 function, a null object, a null result.
TEST(TarnixEncodeSize, Refusals) {
    qbr::test::TestContext tc;
    Alg copy = make(tc.ctx(), ZkAlgorithmImplCopy, nullptr);
    std::uint64_t got = 0;
    EXPECT_EQ(CorxBase64GetEncodeDecodeSize(copy.get(), 1, 10, &got), ZK_ERROR_INVALID_ALG_OBJ);
    EXPECT_EQ(CorxBase64GetEncodeDecodeSize(nullptr, 1, 10, &got), ZK_ERROR_NULL_ARG);
    Alg base64 = make(tc.ctx(), ZkAlgorithmImplBase64, nullptr);
    EXPECT_EQ(CorxBase64GetEncodeDecodeSize(base64.get(), 1, 10, nullptr), ZK_ERROR_NULL_ARG);
    EXPECT_EQ(CorxCopyGetEncodeDecodeSize(copy.get(), 1, 10, nullptr), ZK_ERROR_NULL_ARG);
}

} // namespace
} // namespace tarnix_coders_test
