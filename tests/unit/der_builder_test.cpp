// der_builder_test.cpp - DER elements written through the measuring builder:
// headers against known encodings (X.690, section 8.1.3: short form below
// 128, else the minimal long form), nesting against `openssl asn1parse`, and
// the header reader reading back what the builder wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "support/bytes.h"
#include "support/openssl_cli.h"
#include "quiblumo/zk_status.h"

namespace der_builder_test { // file-local names, distinct in a unity build
namespace {

using qbr::ByteBuilder;
using Bytes = std::vector<std::uint8_t>;

// Identifier octets. 0x04 is the primitive universal tag 4, and 0x30 is tag number 16 with the
// constructed bit 0x20 set.
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kSequence = 0x30;

// Takes two digits per step, so "3080" gives 0x30 0x80. An odd last digit is dropped and an empty
// string gives an empty vector.
Bytes fromHex(const std::string &hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An OCTET STRING of length octets of a counting pattern.
Bytes content(std::size_t length) {
    Bytes bytes(length);
    // The octets run 1, 8, 15 and so on modulo 256. As 7 is odd, no value repeats within 256
    // octets, so content that is shifted by a few octets does not compare equal.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

// fill through writeMeasured into a buffer of exactly the measured size.
template <typename Fill>
Bytes build(Fill &&fill) {
    std::size_t needed = 0;
    // Measuring pass: with no buffer the answer is the too-small status, and needed receives the
    // size. The same fill is run again below, so it has to put the same octets both times and must
    // not depend on state that it changes.
    EXPECT_EQ(qbr::writeMeasured(fill, nullptr, 0, &needed, ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_INVALID_INPUT),
              ZK_ERROR_BUFFER_TOO_SMALL);
    Bytes out(needed);
    std::size_t written = 0;
    EXPECT_EQ(qbr::writeMeasured(fill, out.data(), out.size(), &written, ZK_ERROR_BUFFER_TOO_SMALL,
                                 ZK_ERROR_INVALID_INPUT),
              0);
    // The two passes must agree, otherwise a caller that allocates the measured size would get a
    // buffer of the wrong length.
    EXPECT_EQ(written, needed);
    return out;
}

struct HeaderCase {
    std::uint64_t length;
    const char *header;  // tag 04 and the length field, in hex
};

// Lengths on both sides of the points where the field grows: 127 still fits the short form as 7f,
// while 128 needs 81 80, and 255 fits 81 ff while 256 needs 82 01 00. The last row uses all eight
// length octets.
const HeaderCase kHeaders[] = {
    {0, "0400"},
    {1, "0401"},
    {127, "047f"},
    {128, "048180"},
    {255, "0481ff"},
    {256, "04820100"},
    {65535, "0482ffff"},
    {65536, "0483010000"},
    {16777215, "0483ffffff"},
    {16777216, "048401000000"},
    {0xFFFFFFFFull, "0484ffffffff"},
    {0x100000000ull, "04850100000000"},
    {0xFFFFFFFFFFFFFFFFull, "0488ffffffffffffffff"},
};

TEST(DerBuilder, HeadersHaveTheMinimalDefiniteLength) {
    for (const HeaderCase &c : kHeaders) {
        SCOPED_TRACE(c.header);
        const std::string expected = c.header;
        // lengthFieldSize counts the whole length field but not the tag, hence the 1. For 256 the
        // expected text has eight digits, four octets, and the field takes three of them.
        EXPECT_EQ(1 + qbr::der::lengthFieldSize(c.length), expected.size() / 2);
        const Bytes header = build([&](ByteBuilder &b) { return qbr::der::putHeader(b, kOctetString, c.length); });
        EXPECT_EQ(qbr::test::toHex(header), expected);

        // The exported-era writer gives the same octets.
        std::uint8_t legacy[10] = {};
        // The 64-bit length travels as a low and a high half: 0x100000000 is passed as 0 and 1.
        // The longest result is one tag octet and nine length octets, which just fills legacy.
        const ZkU32 written = CorxWriteDerTagAndLen(legacy, kOctetString, static_cast<ZkU32>(c.length),
                                                    static_cast<ZkU32>(c.length >> 32));
        EXPECT_EQ(qbr::test::toHex(legacy, written), expected);
        EXPECT_EQ(CorxDetermineDerLengthLen(static_cast<ZkU32>(c.length), static_cast<ZkU32>(c.length >> 32)),
                  expected.size() / 2 - 1);

        // And the header reader reads it back, moving past the header only.
        qbr::ByteReader in(header.data(), header.size());
        qbr::der::TagAndLength read;
        // The buffer holds a header and no content, even where the length claims 2^64-1 octets.
        // The reader therefore must not compare the length with what is left in the input. The
        // bound of 8 admits the longest row.
        ASSERT_EQ(qbr::der::readTagAndLength(in, 8, read), 0);
        EXPECT_EQ(read.tag, kOctetString);
        EXPECT_EQ(read.length, c.length);
        // lengthOctets includes the leading 81, 82 and so on. For 128 the header is 04 81 80, so
        // the value is 2.
        EXPECT_EQ(read.lengthOctets, header.size() - 1);
        EXPECT_TRUE(in.empty());
    }
}

TEST(DerBuilder, ElementsOfShortAndLongLengthsWrapTheirContent) {
    const std::size_t lengths[] = {0, 1, 127, 128, 255, 256, 65535, 65536};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes octets = content(length);
        // putElement takes its content either from a nested fill or from a pointer and a size.
        // Both forms must give identical octets, also for length 0.
        const Bytes byFill = build([&](ByteBuilder &b) {
            return qbr::der::putElement(b, kOctetString, [&](ByteBuilder &inner) {
                return inner.putBytes(octets.data(), octets.size());
            });
        });
        const Bytes byOctets =
            build([&](ByteBuilder &b) { return qbr::der::putElement(b, kOctetString, octets.data(), octets.size()); });
        EXPECT_EQ(byFill, byOctets);
        const std::size_t header = 1 + qbr::der::lengthFieldSize(length);
        // This has to stop the test on failure, because the next line builds an iterator at the
        // header offset and would run past the end of a shorter vector.
        ASSERT_EQ(byFill.size(), header + length);
        EXPECT_EQ(Bytes(byFill.begin() + static_cast<std::ptrdiff_t>(header), byFill.end()), octets);
    }
}

TEST(DerBuilder, AnElementRefusedForRoomWritesNothingOfIt) {
    const Bytes octets = content(200);
    // 200 octets of content need the header 04 81 c8, so the element takes 203. Capacity 202 is
    // one octet short, and the smaller values run out within the header or right after it.
    for (std::size_t capacity : {0u, 1u, 2u, 3u, 202u}) {
        SCOPED_TRACE(capacity);
        Bytes out(capacity + 8, 0xCC);
        ByteBuilder b(out.data(), capacity);
        EXPECT_FALSE(qbr::der::putElement(b, kOctetString, [&](ByteBuilder &inner) {
            return inner.putBytes(octets.data(), octets.size());
        }));
        EXPECT_FALSE(b.ok());
    }
    // A fill that fails fails the element before anything is put.
    Bytes out(16, 0xCC);
    ByteBuilder b(out.data(), out.size());
    // There is ample room here, so the refusal comes from the fill alone. Length 0 and the intact
    // 0xCC show that the header is not put ahead of a fill that fails.
    EXPECT_FALSE(qbr::der::putElement(b, kSequence, [](ByteBuilder &) { return false; }));
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(out[0], 0xCC);
}

// One line of `openssl asn1parse`: depth, header length and content length.
struct Parsed {
    int depth;
    std::size_t headerLength;
    std::size_t length;
};

// Passes the DER through a temporary file and returns the elements in listing order, a parent
// before its children. Error output is merged into the listing so that a failed run shows its
// reason.
std::vector<Parsed> asn1parse(const Bytes &der) {
    qbr::test::TempFile file;
    EXPECT_TRUE(qbr::test::writeFile(file.path(), der));
    int status = 0;
    const std::string listing =
        qbr::test::runCommand("openssl asn1parse -inform DER -in '" + file.path() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << listing;
    std::vector<Parsed> lines;
    // The numbers in the listing are padded with blanks, hence the optional spaces: "d=0  hl=2 l=
    // 13" yields 0, 2 and 13.
    const std::regex line(R"(d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+))");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line); it != std::sregex_iterator(); ++it)
        lines.push_back({std::stoi((*it)[1]), std::stoul((*it)[2]), std::stoul((*it)[3])});
    return lines;
}

TEST(DerBuilder, NestedElementsParseWithOpenssl) {
    if (!qbr::test::opensslAvailable())
        GTEST_SKIP() << "no openssl command line";
    // SEQUENCE { OCTET STRING (n octets), SEQUENCE { NULL, OCTET STRING (n) } }
    // crosses the short/long boundary at every level as n grows.
    const std::size_t lengths[] = {0, 1, 120, 127, 128, 255, 256, 65536};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes octets = content(length);
        const Bytes der = build([&](ByteBuilder &b) {
            return qbr::der::putElement(b, kSequence, [&](ByteBuilder &outer) {
                return qbr::der::putElement(outer, kOctetString, octets.data(), octets.size()) &&
                       qbr::der::putElement(outer, kSequence, [&](ByteBuilder &inner) {
                           return qbr::der::putElement(inner, 0x05, nullptr, 0) &&
                                  qbr::der::putElement(inner, kOctetString, octets.data(), octets.size());
                       });
            });
        });
        // The sizes are worked out from the inside. For n = 120 the string element takes 122
        // octets, the inner content 124, the inner element 126 and the outer content 248, so the
        // outer header alone needs the long form.
        const std::size_t stringElement = 1 + qbr::der::lengthFieldSize(length) + length;
        // The 2 is the NULL element, 05 00.
        const std::size_t innerContent = 2 + stringElement;
        const std::size_t innerElement = 1 + qbr::der::lengthFieldSize(innerContent) + innerContent;
        const std::size_t outerContent = stringElement + innerElement;
        ASSERT_EQ(der.size(), 1 + qbr::der::lengthFieldSize(outerContent) + outerContent);

        const std::vector<Parsed> parsed = asn1parse(der);
        // The loop below indexes expected by the parsed count, so a different number of elements
        // must end the test here.
        ASSERT_EQ(parsed.size(), 5u);
        const Parsed expected[] = {
            {0, 1 + qbr::der::lengthFieldSize(outerContent), outerContent},
            {1, 1 + qbr::der::lengthFieldSize(length), length},
            {1, 1 + qbr::der::lengthFieldSize(innerContent), innerContent},
            {2, 2, 0},
            {2, 1 + qbr::der::lengthFieldSize(length), length},
        };
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parsed[i].depth, expected[i].depth);
            EXPECT_EQ(parsed[i].headerLength, expected[i].headerLength);
            EXPECT_EQ(parsed[i].length, expected[i].length);
        }
    }
}

// The header reader fails without moving, whatever it refuses.
TEST(DerHeaderReader, RefusalsLeaveTheReaderWhereItWas) {
    struct Case {
        const char *hex;
        ZkU32 maxOctets;
        int status;
    };
    // In "30830100" one of three length octets is absent as well, yet the answer is the encoding
    // error: the bound is checked first. A bound of 0 does not forbid length octets, since
    // "308301" is reported as short input. "308101" passes although length 1 would fit the short
    // form, so non-minimal lengths are accepted.
    const Case cases[] = {
        {"", 0, ZK_ERROR_INVALID_INPUT_LENGTH},
        {"30", 0, ZK_ERROR_INVALID_INPUT_LENGTH},
        {"3080", 0, ZK_ERROR_INVALID_ENCODING},        // indefinite
        {"3090", 0, ZK_ERROR_INVALID_ENCODING},        // not a length form
        {"3089010203040506070809", 0, ZK_ERROR_INVALID_ENCODING},  // nine length octets
        {"308301", 0, ZK_ERROR_INVALID_INPUT_LENGTH},  // length octets missing
        {"30830100", 2, ZK_ERROR_INVALID_ENCODING},    // over the bound of two
        {"3085010000000000", 4, ZK_ERROR_INVALID_ENCODING},
        {"308101", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes bytes = fromHex(c.hex);
        qbr::ByteReader in(bytes.data(), bytes.size());
        qbr::der::TagAndLength header;
        EXPECT_EQ(qbr::der::readTagAndLength(in, c.maxOctets, header), c.status);
        // The accepted case consists of a header and nothing else, so success ends at the end of
        // the input. A refusal must leave the position at 0.
        EXPECT_EQ(in.position(), c.status == 0 ? bytes.size() : 0u);
    }
}

} // namespace
} // namespace der_builder_test
