// The DER primitives: definite lengths, tag-and-length decoding, the
// resumable element reader and the 64-bit INTEGER setter.
//
// Known answers come from tables under tests/data/der; lengths are checked
// against OpenSSL's own header writer (ASN1_put_object) as an independent
// model; the reader must give one result however its input is cut; and a
// seeded mutation harness feeds damaged encodings to the decoder and the
// reader (run it under ASan/UBSan: it asserts only invariants, the sanitizer
// catches any access outside the input).
#include <gtest/gtest.h>

#include <openssl/asn1.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_status.h"
#include "support/counting_memory.h"
#include "support/data_file.h"
#include "support/test_context.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qbr::test::DataLine;
using qbr::test::fromHex;
using qbr::test::readDataFile;

std::uint32_t hex32(const std::string &text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)); }
std::uint64_t hex64(const std::string &text) { return std::stoull(text, nullptr, 16); }
std::uint32_t dec32(const std::string &text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 10)); }

// "hex.rN.hex": hex segments and runs of N filler bytes (i mod 251); "-" is
// nothing.
Bytes expand(const std::string &notation) {
    Bytes out;
    if (notation == "-")
        return out;
    std::size_t start = 0;
    while (start <= notation.size()) {
        std::size_t end = notation.find('.', start);
        if (end == std::string::npos)
            end = notation.size();
        const std::string segment = notation.substr(start, end - start);
        if (!segment.empty() && segment[0] == 'r') {
            const std::size_t count = std::stoul(segment.substr(1));
            for (std::size_t i = 0; i < count; ++i)
                out.push_back(static_cast<unsigned char>(i % 251));
        } else {
            const Bytes part = fromHex(segment);
            out.insert(out.end(), part.begin(), part.end());
        }
        start = end + 1;
    }
    return out;
}

std::string where(const DataLine &line) { return "data line " + std::to_string(line.lineNumber); }

// A reader state that frees its buffer through the context's table.
class Reader {
public:
    explicit Reader(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~Reader() {
        if (state.buffer != nullptr)
            qbr::tableFree(ctx_->memory, state.buffer);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    CorxDerElement state{};

private:
    ZkLibCtx *ctx_;
};

// --------------------------------------------------------------------------
// Lengths and headers.

TEST(DerLength, OctetsOfTheLengthField) {
    for (const DataLine &line : readDataFile("der/primitives_length_len.txt")) {
        SCOPED_TRACE(where(line));
        EXPECT_EQ(CorxDetermineDerLengthLen(hex32(line.fields[0]), hex32(line.fields[1])), dec32(line.fields[2]));
    }
}

TEST(DerLength, WrittenHeaders) {
    for (const DataLine &line : readDataFile("der/primitives_write.txt")) {
        SCOPED_TRACE(where(line));
        const Bytes expected = fromHex(line.fields[3]);
        std::uint8_t buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        const ZkU32 written =
            CorxWriteDerTagAndLen(buffer, hex32(line.fields[0]), hex32(line.fields[1]), hex32(line.fields[2]));
        ASSERT_EQ(written, expected.size());
        EXPECT_EQ(Bytes(buffer, buffer + written), expected);
        // Never past what it reports, and never past the 10 octets promised.
        for (std::size_t i = written; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 0xEE) << "octet " << i;
        EXPECT_EQ(CorxWriteDerTagAndLen(nullptr, hex32(line.fields[0]), hex32(line.fields[1]),
                                        hex32(line.fields[2])),
                  written);
    }
}

// OpenSSL's ASN1_put_object writes minimal definite lengths too: for every
// length it can express (below 2^31) both must agree octet for octet, and
// our decoder must read back what we wrote.
TEST(DerLength, AgreesWithOpenSSLAndRoundTrips) {
    std::mt19937 random(20261214);
    std::vector<std::uint32_t> lengths = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000,
                                          0x7FFFFFFF};
    for (int i = 0; i < 2000; ++i)
        lengths.push_back(random() >> (random() % 32));
    for (std::uint32_t length : lengths) {
        length &= 0x7FFFFFFF;
        SCOPED_TRACE(length);
        std::uint8_t ours[10];
        const ZkU32 written = CorxWriteDerTagAndLen(ours, 0x04, length, 0);
        EXPECT_EQ(written, 1 + CorxDetermineDerLengthLen(length, 0));

        unsigned char theirs[16];
        unsigned char *cursor = theirs;
        ASN1_put_object(&cursor, 0, static_cast<int>(length), V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
        ASSERT_EQ(Bytes(ours, ours + written), Bytes(theirs, cursor));

        ZkU32 tag = 0, lenOctets = 0, low = 0, high = 0;
        ASSERT_EQ(CorxDecodeTagAndLen(nullptr, ours, written, &tag, &lenOctets, &low, &high, 8), 0);
        EXPECT_EQ(tag, 0x04u);
        EXPECT_EQ(lenOctets + 1, written);
        EXPECT_EQ(low, length);
        EXPECT_EQ(high, 0u);
    }
}

TEST(DerLength, SixtyFourBitLengthsRoundTrip) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t length = random() >> (random() % 64);
        const auto low = static_cast<ZkU32>(length), high = static_cast<ZkU32>(length >> 32);
        std::uint8_t buffer[10];
        const ZkU32 written = CorxWriteDerTagAndLen(buffer, 0x30, low, high);
        ZkU32 tag = 0, lenOctets = 0, outLow = 0, outHigh = 0;
        ASSERT_EQ(CorxDecodeTagAndLen(nullptr, buffer, written, &tag, &lenOctets, &outLow, &outHigh, 0), 0);
        EXPECT_EQ(lenOctets, CorxDetermineDerLengthLen(low, high));
        EXPECT_EQ(outLow, low);
        EXPECT_EQ(outHigh, high);
    }
}

TEST(DerDecode, KnownAnswers) {
    qbr::test::TestContext context;
    for (const DataLine &line : readDataFile("der/primitives_decode.txt")) {
        SCOPED_TRACE(where(line));
        const Bytes input = fromHex(line.fields[0]);
        const ZkU32 avail = dec32(line.fields[1]);
        ASSERT_LE(avail, input.size());
        // The declared bytes alone, on the heap: any read past them is seen
        // by the address sanitizer.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[avail > 0 ? avail : 1]);
        std::copy(input.begin(), input.begin() + avail, exact.get());
        ZkU32 tag = 0, lenOctets = 0, low = 0, high = 0;
        const int status =
            CorxDecodeTagAndLen(context.ctx(), exact.get(), avail, &tag, &lenOctets, &low, &high, dec32(line.fields[2]));
        ASSERT_EQ(status, static_cast<int>(dec32(line.fields[3])));
        if (status != 0) {
            // Recorded as a new error in the given context.
            const std::vector<ZkU32> statuses = context.lastStatuses();
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.front(), static_cast<ZkU32>(status));
            continue;
        }
        EXPECT_EQ(tag, hex32(line.fields[4]));
        EXPECT_EQ(lenOctets, dec32(line.fields[5]));
        EXPECT_EQ(low, hex32(line.fields[6]));
        EXPECT_EQ(high, hex32(line.fields[7]));
    }
}

TEST(DerDecode, NullInputIsAnEncodingFaultAndNoContextRecordsNothing) {
    ZkU32 tag = 0, lenOctets = 0, low = 0, high = 0;
    EXPECT_EQ(CorxDecodeTagAndLen(nullptr, nullptr, 4, &tag, &lenOctets, &low, &high, 0), ZK_ERROR_INVALID_ENCODING);
    const std::uint8_t bad[] = {0x30, 0x80};
    EXPECT_EQ(CorxDecodeTagAndLen(nullptr, bad, 2, &tag, &lenOctets, &low, &high, 0), ZK_ERROR_INVALID_ENCODING);
}

// --------------------------------------------------------------------------
// The element reader.

struct ReaderResult {
    int status = 0;
    ZkU32 complete = 0;
    std::uint64_t consumed = 0;
    std::uint64_t valueLen = 0;
    std::uint64_t outerValueLen = 0;
    Bytes buffer;
};

// Feeds the pieces in order as a streaming caller does: each piece until it
// is used up or the element is complete.  Checks on the way that a call
// which leaves the element incomplete takes its whole piece (the caller has
// nothing else to do with the rest), and that have never exceeds capacity.
ReaderResult feed(ZkLibCtx *ctx, const Bytes &input, const std::vector<std::size_t> &cuts, ZkU32 outerTag,
                  ZkU32 expectedTag, ZkU32 collect) {
    Reader reader(ctx);
    ReaderResult result;
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(input.size());
    for (std::size_t end : ends) {
        // Each piece on the heap, exactly sized.
        const std::size_t pieceLength = end - start;
        std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[pieceLength > 0 ? pieceLength : 1]);
        std::copy(input.begin() + start, input.begin() + end, piece.get());
        std::size_t offset = 0;
        while (offset < pieceLength && reader.state.complete != 1) {
            ZkU32 consumed = 0xDEAD;
            const auto left = static_cast<ZkU32>(pieceLength - offset);
            result.status = CorxGetNextDerElement(ctx, piece.get() + offset, left, outerTag, expectedTag, collect,
                                                  &reader.state, &consumed);
            EXPECT_LE(reader.state.have, reader.state.capacity);
            if (result.status != 0)
                return result;
            EXPECT_LE(consumed, left);
            if (reader.state.complete != 1) {
                EXPECT_EQ(consumed, left) << "an incomplete element must take its whole piece";
            }
            offset += consumed;
            result.consumed += consumed;
        }
        start = end;
    }
    result.complete = reader.state.complete;
    result.valueLen = reader.state.valueLen;
    result.outerValueLen = reader.state.outerValueLen;
    result.buffer.assign(reader.state.buffer, reader.state.buffer + reader.state.have);
    return result;
}

void expectSame(const ReaderResult &got, const ReaderResult &want) {
    ASSERT_EQ(got.status, want.status);
    if (want.status != 0)
        return;
    EXPECT_EQ(got.complete, want.complete);
    EXPECT_EQ(got.consumed, want.consumed);
    EXPECT_EQ(got.valueLen, want.valueLen);
    EXPECT_EQ(got.outerValueLen, want.outerValueLen);
    EXPECT_EQ(got.buffer, want.buffer);
}

TEST(DerReader, SameResultWholeSplitAndByteByByte) {
    qbr::test::TestContext context;
    for (const DataLine &line : readDataFile("der/primitives_reader.txt")) {
        SCOPED_TRACE(where(line));
        const ZkU32 outer = hex32(line.fields[0]), expected = hex32(line.fields[1]), collect = dec32(line.fields[2]);
        const Bytes input = expand(line.fields[3]);
        ReaderResult want;
        want.status = static_cast<int>(dec32(line.fields[4]));
        want.complete = dec32(line.fields[5]);
        want.consumed = dec32(line.fields[6]);
        want.valueLen = hex64(line.fields[7]);
        want.outerValueLen = hex64(line.fields[8]);
        want.buffer = expand(line.fields[9]);

        {
            SCOPED_TRACE("whole");
            expectSame(feed(context.ctx(), input, {}, outer, expected, collect), want);
        }
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            SCOPED_TRACE("split at " + std::to_string(cut));
            expectSame(feed(context.ctx(), input, {cut}, outer, expected, collect), want);
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 1; cut < input.size(); ++cut)
            everyByte.push_back(cut);
        SCOPED_TRACE("byte by byte");
        expectSame(feed(context.ctx(), input, everyByte, outer, expected, collect), want);
    }
}

// The worked example: 300 calls of one byte, each consuming that byte,
// complete exactly on the last.
TEST(DerReader, ByteByByteSequenceCompletesOnItsLastByte) {
    qbr::test::TestContext context;
    const Bytes input = expand("30820128.r296");
    Reader reader(context.ctx());
    for (std::size_t i = 0; i < input.size(); ++i) {
        ZkU32 consumed = 0;
        ASSERT_EQ(reader.state.complete, 0u) << "complete before byte " << i;
        ASSERT_EQ(CorxGetNextDerElement(context.ctx(), &input[i], 1, 0, 0x30, 1, &reader.state, &consumed), 0);
        ASSERT_EQ(consumed, 1u);
    }
    EXPECT_EQ(reader.state.complete, 1u);
    EXPECT_EQ(reader.state.have, 300u);
    EXPECT_EQ(reader.state.needed, 300u);
    EXPECT_EQ(Bytes(reader.state.buffer, reader.state.buffer + 300), input);
}

TEST(DerReader, NoInputChangesNothingAndACompleteStateTakesNothing) {
    qbr::test::TestContext context;
    const Bytes input = fromHex("05000400");
    Reader reader(context.ctx());
    ZkU32 consumed = 7;
    ASSERT_EQ(CorxGetNextDerElement(context.ctx(), input.data(), 0, 0, 0x05, 1, &reader.state, &consumed), 0);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(reader.state.have, 0u);
    EXPECT_EQ(reader.state.tag, 0u);

    // Empty content whose header ends the piece: complete at once (a caller
    // with no more input must not be left waiting for nothing).
    ASSERT_EQ(CorxGetNextDerElement(context.ctx(), input.data(), 2, 0, 0x05, 1, &reader.state, &consumed), 0);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(reader.state.complete, 1u);
    ASSERT_EQ(CorxGetNextDerElement(context.ctx(), input.data() + 2, 2, 0, 0x05, 1, &reader.state, &consumed), 0);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(reader.state.have, 2u);
}

TEST(DerReader, ResetKeepsTheBufferForTheNextElement) {
    qbr::test::TestContext context;
    const Bytes input = fromHex("0403616263" "020105");
    Reader reader(context.ctx());
    ZkU32 consumed = 0;
    ASSERT_EQ(CorxGetNextDerElement(context.ctx(), input.data(), 8, 0, 0x04, 1, &reader.state, &consumed), 0);
    ASSERT_EQ(consumed, 5u);
    std::uint8_t *buffer = reader.state.buffer;
    const ZkU32 capacity = reader.state.capacity;
    CorxResetDerElement(&reader.state);
    EXPECT_EQ(reader.state.buffer, buffer);
    EXPECT_EQ(reader.state.capacity, capacity);
    EXPECT_EQ(reader.state.have, 0u);
    EXPECT_EQ(reader.state.tag, 0u);
    EXPECT_EQ(reader.state.complete, 0u);
    EXPECT_EQ(reader.state.needed, 0u);
    EXPECT_EQ(reader.state.valueLen, 0u);
    EXPECT_EQ(reader.state.outerTag, 0u);
    EXPECT_EQ(reader.state.outerValueLen, 0u);
    ASSERT_EQ(CorxGetNextDerElement(context.ctx(), input.data() + 5, 3, 0, 0x02, 1, &reader.state, &consumed), 0);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(Bytes(reader.state.buffer, reader.state.buffer + reader.state.have), fromHex("020105"));
    CorxResetDerElement(nullptr); // accepted, does nothing
}

TEST(DerReader, FailuresAreRecordedAndLeaveAFreshState) {
    qbr::test::TestContext context;
    struct Case {
        const char *hex;
        ZkU32 expectedTag;
        int status;
    };
    const Case cases[] = {{"3080", 0x30, ZK_ERROR_INVALID_ENCODING},
                          {"310100", 0x30, ZK_ERROR_INVALID_ENCODING},
                          {"04850100000000", 0x04, ZK_ERROR_INVALID_INPUT_LENGTH}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes input = fromHex(c.hex);
        Reader reader(context.ctx());
        ZkU32 consumed = 0;
        ASSERT_EQ(CorxGetNextDerElement(context.ctx(), input.data(), static_cast<ZkU32>(input.size()), 0,
                                        c.expectedTag, 1, &reader.state, &consumed),
                  c.status);
        const std::vector<ZkU32> statuses = context.lastStatuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), static_cast<ZkU32>(c.status));
        EXPECT_EQ(reader.state.tag, 0u);
        EXPECT_EQ(reader.state.have, 0u);
        EXPECT_EQ(reader.state.complete, 0u);
        // The same state reads a good element afterwards.
        const Bytes good = fromHex("0500");
        ASSERT_EQ(CorxGetNextDerElement(context.ctx(), good.data(), 2, 0, 0x05, 1, &reader.state, &consumed), 0);
        EXPECT_EQ(reader.state.complete, 1u);
    }
    // NULL input with a length is refused, not read.
    Reader reader(context.ctx());
    ZkU32 consumed = 0;
    EXPECT_EQ(CorxGetNextDerElement(context.ctx(), nullptr, 4, 0, 0x30, 1, &reader.state, &consumed),
              ZK_ERROR_INVALID_ENCODING);
}

// A byte-by-byte feed of a large element must not copy the buffer once per
// byte: the buffer at least doubles each time it grows.
TEST(DerReader, BufferGrowsGeometrically) {
    qbr::test::countingMemory().reset();
    {
        qbr::test::TestContext context(true, qbr::test::countingMemoryImpl);
        constexpr std::uint32_t kContent = 1u << 20;
        std::uint8_t header[10];
        const ZkU32 headerLength = CorxWriteDerTagAndLen(header, 0x04, kContent, 0);
        Bytes input(header, header + headerLength);
        input.resize(headerLength + kContent, 0x5A);

        Reader reader(context.ctx());
        const long before = qbr::test::countingMemory().allocations.load();
        std::vector<ZkU32> capacities;
        for (std::size_t i = 0; i < input.size(); ++i) {
            ZkU32 consumed = 0;
            ASSERT_EQ(CorxGetNextDerElement(context.ctx(), &input[i], 1, 0, 0x04, 1, &reader.state, &consumed), 0);
            if (capacities.empty() || capacities.back() != reader.state.capacity)
                capacities.push_back(reader.state.capacity);
        }
        ASSERT_EQ(reader.state.complete, 1u);
        ASSERT_EQ(reader.state.have, input.size());
        EXPECT_TRUE(std::equal(input.begin(), input.end(), reader.state.buffer));
        for (std::size_t i = 1; i < capacities.size(); ++i)
            EXPECT_GE(capacities[i], 2 * static_cast<std::uint64_t>(capacities[i - 1])) << "growth " << i;
        const long allocations = qbr::test::countingMemory().allocations.load() - before;
        EXPECT_EQ(static_cast<std::size_t>(allocations), capacities.size());
        EXPECT_LE(allocations, 20); // log2 of a megabyte, and a little
    }
    EXPECT_EQ(qbr::test::countingMemory().live.load(), 0);
}

TEST(DerReader, AllocationFailureIsAMemoryErrorAndLeaksNothing) {
    qbr::test::countingMemory().reset();
    {
        qbr::test::TestContext context(true, qbr::test::countingMemoryImpl);
        const Bytes input = expand("30820128.r296");
        // Bytes fed before the next allocation is made to fail: 0 fails the
        // very first block, 40 a growth in the middle of the content.
        for (std::size_t fedFirst : {std::size_t{0}, std::size_t{40}}) {
            SCOPED_TRACE(fedFirst);
            Reader reader(context.ctx());
            ZkU32 consumed = 0;
            std::size_t i = 0;
            for (; i < fedFirst; ++i)
                ASSERT_EQ(CorxGetNextDerElement(context.ctx(), &input[i], 1, 0, 0x30, 1, &reader.state, &consumed),
                          0);
            qbr::test::countingMemory().failAt = qbr::test::countingMemory().mallocCalls.load() + 1;
            int status = 0;
            for (; i < input.size() && status == 0; ++i)
                status = CorxGetNextDerElement(context.ctx(), &input[i], 1, 0, 0x30, 1, &reader.state, &consumed);
            qbr::test::countingMemory().failAt = -1;
            EXPECT_EQ(status, ZK_ERROR_MEMORY);
            EXPECT_LE(reader.state.have, reader.state.capacity);
            EXPECT_EQ(reader.state.tag, 0u);
        }
    }
    EXPECT_EQ(qbr::test::countingMemory().live.load(), 0);
}

// --------------------------------------------------------------------------
// ASN1_INTEGER_set64.

TEST(DerInteger, KnownEncodings) {
    qbr::test::TestContext context;
    for (const DataLine &line : readDataFile("der/primitives_integer.txt")) {
        SCOPED_TRACE(where(line));
        const std::uint64_t value = hex64(line.fields[0]);
        ASN1_INTEGER *integer = ASN1_INTEGER_new();
        ASSERT_NE(integer, nullptr);
        ASSERT_EQ(ASN1_INTEGER_set64(context.ctx(), integer, value), 1);
        // The stored magnitude is minimal, and one zero octet for 0.
        int magnitude = 1;
        for (std::uint64_t rest = value >> 8; rest != 0; rest >>= 8)
            ++magnitude;
        EXPECT_EQ(ASN1_STRING_length(integer), magnitude);
        EXPECT_EQ(ASN1_STRING_type(integer), V_ASN1_INTEGER);
        unsigned char *der = nullptr;
        const int length = i2d_ASN1_INTEGER(integer, &der);
        ASSERT_GT(length, 0);
        EXPECT_EQ(Bytes(der, der + length), fromHex(line.fields[1]));
        OPENSSL_free(der);
        ASN1_INTEGER_free(integer);
    }
}

// OpenSSL's own reader is the independent model: what we set, it reads back.
TEST(DerInteger, RoundTripsThroughOpenSSL) {
    std::mt19937_64 random(64);
    ASN1_INTEGER *integer = ASN1_INTEGER_new();
    ASSERT_NE(integer, nullptr);
    // A negative INTEGER becomes the positive value, not its negation.
    ASSERT_EQ(ASN1_INTEGER_set(integer, -5), 1);
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t value = random() >> (random() % 64);
        ASSERT_EQ(ASN1_INTEGER_set64(nullptr, integer, value), 1);
        std::uint64_t back = 0;
        ASSERT_EQ(ASN1_INTEGER_get_uint64(&back, integer), 1) << value;
        EXPECT_EQ(back, value);
    }
    ASN1_INTEGER_free(integer);
    EXPECT_EQ(ASN1_INTEGER_set64(nullptr, nullptr, 1), 0);
}

// --------------------------------------------------------------------------
// Mutation harness: damaged encodings through the decoder and the reader.
// Only invariants are asserted; under ASan any read outside the declared
// input, or write outside the reader's buffer, fails the run.

Bytes mutate(const Bytes &valid, std::mt19937 &random) {
    Bytes out = valid;
    switch (random() % 4) {
    case 0: // flip bits in a few octets
        for (unsigned n = 1 + random() % 3; n > 0 && !out.empty(); --n)
            out[random() % out.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
        break;
    case 1: // replace an octet
        if (!out.empty())
            out[random() % out.size()] = static_cast<unsigned char>(random());
        break;
    case 2: // truncate
        out.resize(out.empty() ? 0 : random() % out.size());
        break;
    default: // insert an octet
        out.insert(out.begin() + (out.empty() ? 0 : random() % (out.size() + 1)),
                   static_cast<unsigned char>(random()));
        break;
    }
    return out;
}

bool allowed(int status) {
    return status == 0 || status == ZK_ERROR_MEMORY || status == ZK_ERROR_INVALID_INPUT_LENGTH ||
           status == ZK_ERROR_INVALID_ENCODING;
}

TEST(DerMutation, DecoderAndReaderKeepTheirInvariants) {
    qbr::test::TestContext context(false);
    std::vector<Bytes> seeds;
    for (const DataLine &line : readDataFile("der/primitives_reader.txt"))
        seeds.push_back(expand(line.fields[3]));
    for (const DataLine &line : readDataFile("der/primitives_decode.txt"))
        seeds.push_back(fromHex(line.fields[0]));
    const ZkU32 maxOctets[] = {0, 2, 4, 8};
    const ZkU32 tags[] = {0x30, 0x04, 0x05, 0x02, 0xA0};

    std::mt19937 random(0xDE5EED);
    for (int round = 0; round < 4000; ++round) {
        Bytes input = mutate(seeds[random() % seeds.size()], random);
        if (random() % 4 == 0)
            input = mutate(input, random);
        SCOPED_TRACE("round " + std::to_string(round));

        // Decoder over the exact heap copy.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.empty() ? 1 : input.size()]);
        std::copy(input.begin(), input.end(), exact.get());
        ZkU32 tag = 0, lenOctets = 0, low = 0, high = 0;
        const int decoded = CorxDecodeTagAndLen(nullptr, exact.get(), static_cast<ZkU32>(input.size()), &tag,
                                                &lenOctets, &low, &high, maxOctets[random() % 4]);
        ASSERT_TRUE(allowed(decoded)) << decoded;
        if (decoded == 0) {
            ASSERT_LE(1 + lenOctets, input.size());
            ASSERT_LE(lenOctets, 9u);
        }

        // Reader, cut into random pieces.
        const ZkU32 outer = random() % 3 == 0 ? 0xA0 : (random() % 3 == 0 ? 0x30 : 0);
        const ZkU32 expected = tags[random() % 5];
        const ZkU32 collect = random() % 2;
        Reader reader(context.ctx());
        std::size_t start = 0;
        std::uint64_t total = 0;
        int status = 0;
        while (start < input.size() && status == 0 && reader.state.complete != 1) {
            const std::size_t length = std::min<std::size_t>(input.size() - start, 1 + random() % 8);
            std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[length]);
            std::copy(input.begin() + start, input.begin() + start + length, piece.get());
            ZkU32 consumed = 0;
            status = CorxGetNextDerElement(context.ctx(), piece.get(), static_cast<ZkU32>(length), outer, expected,
                                           collect, &reader.state, &consumed);
            ASSERT_TRUE(allowed(status)) << status;
            ASSERT_LE(consumed, length);
            ASSERT_LE(reader.state.have, reader.state.capacity);
            if (status == 0 && reader.state.complete != 1) {
                ASSERT_EQ(consumed, length);
            }
            start += consumed;
            total += consumed;
            if (consumed < length && reader.state.complete != 1)
                break;
        }
        if (status == 0 && reader.state.complete == 1) {
            // What the reader holds is exactly the last bytes it took.
            ASSERT_EQ(reader.state.needed, reader.state.have);
            ASSERT_LE(reader.state.have, total);
            ASSERT_TRUE(std::equal(reader.state.buffer, reader.state.buffer + reader.state.have,
                                   input.begin() + static_cast<std::ptrdiff_t>(total - reader.state.have)));
            ASSERT_EQ(reader.state.tag, expected);
            if (collect == 1) {
                ASSERT_EQ(reader.state.have, reader.state.needed);
            }
        }
    }
}

} // namespace
