// byte_reader_test.cpp - the bounds-checked reader of outside bytes, the
// measuring builder and the measure-then-write rule.
//
// Every read runs over an exact heap copy of its input, so a read one octet
// past the end is seen by the address sanitizer, and at every length short
// of what the read needs it must fail without moving.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qbr-core/crypto/util/byte_reader.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ByteBuilder;
using qbr::ByteReader;
using Bytes = std::vector<std::uint8_t>;

// The bytes on the heap, exactly as many as given (one spare octet for an
// empty input, never handed to the reader).
struct Exact {
    // Allocates exactly as many octets as the input has, so the octet after the last one lies
    // outside the allocation. An empty input still yields a non-null pointer with size 0, which
    // keeps it apart from the null-data case tested further down.
    explicit Exact(const Bytes &bytes) : data(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]), size(bytes.size()) {
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero octets.
        if (!bytes.empty())
            std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    // The reader borrows the allocation, so the Exact must outlive it and any sub-reader taken
    // from it.
    ByteReader reader() const { return ByteReader(data.get(), size); }
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
};

// One kind of read: the octets it needs, whether it moves past them on
// success, and the read itself.
struct ReadCase {
    const char *name;
    // Counted from the reader's position when the read starts. Offsets count from zero, so peekAt
    // 3 needs four octets.
    std::size_t needs;
    bool moves;
    // Declares whatever output it needs itself, so no case depends on another. The expect cases
    // match only because inputOf continues with 0x10, 0x11 and so on.
    std::function<bool(ByteReader &)> read;
};

// The table is built on the first call and handed out by reference, so looping over it copies no
// std::function.
const std::vector<ReadCase> &readCases() {
    static const std::vector<ReadCase> cases = {
        {"peek", 1, false, [](ByteReader &r) { std::uint8_t o = 0; return r.peek(o); }},
        {"peekAt 3", 4, false, [](ByteReader &r) { std::uint8_t o = 0; return r.peekAt(3, o); }},
        {"readU8", 1, true, [](ByteReader &r) { std::uint8_t o = 0; return r.readU8(o); }},
        {"readU16", 2, true, [](ByteReader &r) { std::uint16_t v = 0; return r.readU16(v); }},
        {"readU32", 4, true, [](ByteReader &r) { std::uint32_t v = 0; return r.readU32(v); }},
        {"readBigEndian 3", 3, true, [](ByteReader &r) { std::uint64_t v = 0; return r.readBigEndian(3, v); }},
        {"readBigEndian 8", 8, true, [](ByteReader &r) { std::uint64_t v = 0; return r.readBigEndian(8, v); }},
        {"readBytes 5", 5, true, [](ByteReader &r) { const std::uint8_t *v = nullptr; return r.readBytes(5, v); }},
        {"copyBytes 6", 6, true, [](ByteReader &r) { std::uint8_t out[6]; return r.copyBytes(6, out); }},
        {"readSub 7", 7, true, [](ByteReader &r) { ByteReader sub; return r.readSub(7, sub); }},
        {"skip 9", 9, true, [](ByteReader &r) { return r.skip(9); }},
        {"expect 4", 4, true, [](ByteReader &r) { return r.expect("\x10\x11\x12\x13", 4); }},
        {"expectU8", 1, true, [](ByteReader &r) { return r.expectU8(0x10); }},
    };
    return cases;
}

// Input of the case: a two-octet prefix read first, then 0x10, 0x11, ...
Bytes inputOf(std::size_t length) {
    // The prefix puts the tested read at position 2, so a failing read that went back to the start
    // would show as well as one that moved forward.
    Bytes bytes = {0xAA, 0xBB};
    // A length of 4 gives AA BB 10 11 12 13, which is what the expect 4 case compares with. The
    // longest case needs 9 octets and ends at 0x18, far from where the cast would wrap.
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x10 + i));
    return bytes;
}

// Tries each read with every length from nothing up to exactly what it needs. For readU32, lengths
// 0 to 3 must fail and leave the position at 2, and length 4 must succeed and move it to 6.
TEST(ByteReader, EveryReadFailsAtEveryShortLengthWithoutMoving) {
    for (const ReadCase &c : readCases()) {
        for (std::size_t length = 0; length <= c.needs; ++length) {
            SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(length) + " octets");
            const Exact exact(inputOf(length));
            ByteReader reader = exact.reader();
            ASSERT_TRUE(reader.skip(2));
            const bool ok = c.read(reader);
            if (length < c.needs) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(reader.position(), 2u);
                EXPECT_EQ(reader.remaining(), length);
            } else {
                EXPECT_TRUE(ok);
                // The peeking reads succeed but stay at 2; the others advance by exactly their
                // need.
                EXPECT_EQ(reader.position(), 2u + (c.moves ? c.needs : 0));
            }
        }
    }
}

// The fifteen octets are used up exactly by reads of 1, 2, 4 and 8 octets, so a read that moved by
// a wrong amount would spoil the values after it.
TEST(ByteReader, ContentIsReadBigEndianAndInOrder) {
    const Exact exact({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    ByteReader r = exact.reader();
    std::uint8_t octet = 0;
    // Offset 2 is the third octet. The readU8 that follows must still see the first one, which
    // shows that peeking did not move.
    ASSERT_TRUE(r.peekAt(2, octet));
    EXPECT_EQ(octet, 0x03);
    ASSERT_TRUE(r.readU8(octet));
    EXPECT_EQ(octet, 0x01);
    std::uint16_t u16 = 0;
    ASSERT_TRUE(r.readU16(u16));
    EXPECT_EQ(u16, 0x0203);
    std::uint32_t u32 = 0;
    ASSERT_TRUE(r.readU32(u32));
    EXPECT_EQ(u32, 0x04050607u);
    std::uint64_t value = 0;
    // The refusal must leave the position at 7, because the next read takes the eight octets that
    // start there.
    EXPECT_FALSE(r.readBigEndian(9, value)) << "more than eight octets is never a number";
    ASSERT_TRUE(r.readBigEndian(8, value));
    EXPECT_EQ(value, 0x08090A0B0C0D0E0Full);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.position(), 15u);
    // Reads of nothing succeed at the end and do not move.
    const std::uint8_t *view = nullptr;
    EXPECT_TRUE(r.readBytes(0, view));
    EXPECT_TRUE(r.skip(0));
    EXPECT_TRUE(r.expect("", 0));
    EXPECT_EQ(r.position(), 15u);
}

// In "abd" the first two octets match and the third does not, so a comparison that consumed octets
// as it went would leave the reader in the middle. The matching expect afterwards starts from the
// same place.
TEST(ByteReader, MismatchedExpectDoesNotMove) {
    const Exact exact({'a', 'b', 'c', 'd'});
    ByteReader r = exact.reader();
    EXPECT_FALSE(r.expect("abd", 3));
    EXPECT_FALSE(r.expectU8('b'));
    EXPECT_EQ(r.position(), 0u);
    EXPECT_TRUE(r.expect("abc", 3));
    EXPECT_TRUE(r.expectU8('d'));
    EXPECT_TRUE(r.empty());
}

TEST(ByteReader, SubReadersSeeNothingPastTheirEnd) {
    const Exact exact({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    ByteReader outer = exact.reader();
    ASSERT_TRUE(outer.skip(1));
    ByteReader sub;
    ASSERT_TRUE(outer.readSub(4, sub));  // B C D E
    // Taking the sub-reader moves the outer reader past all four octets at once, whatever is later
    // read from the sub-reader, whose own position starts at 0.
    EXPECT_EQ(outer.position(), 5u);
    EXPECT_EQ(sub.remaining(), 4u);
    EXPECT_EQ(sub.position(), 0u);

    std::uint8_t octet = 0;
    // F is inside the heap block, so the address sanitizer would not notice this read. Only the
    // sub-reader's own bound can refuse it.
    EXPECT_FALSE(sub.peekAt(4, octet)) << "F lies past the sub-reader's end";
    std::uint64_t value = 0;
    EXPECT_FALSE(sub.readBigEndian(5, value));
    ByteReader tooLong;
    EXPECT_FALSE(sub.readSub(5, tooLong));
    EXPECT_FALSE(sub.skip(5));
    EXPECT_EQ(sub.position(), 0u);

    // A sub-reader of a sub-reader: C D.
    ASSERT_TRUE(sub.skip(1));
    ByteReader inner;
    ASSERT_TRUE(sub.readSub(2, inner));
    EXPECT_TRUE(inner.expect("CD", 2));
    EXPECT_TRUE(inner.empty());
    EXPECT_FALSE(inner.readU8(octet));
    // The inner reader took C and D out of the sub-reader, so the sub-reader continues at E.
    ASSERT_TRUE(sub.readU8(octet));
    EXPECT_EQ(octet, 'E');
    EXPECT_TRUE(sub.empty());
    EXPECT_FALSE(sub.peek(octet));

    // The outer reader goes on after the sub-reader's octets.
    ASSERT_TRUE(outer.readU8(octet));
    EXPECT_EQ(octet, 'F');
    EXPECT_EQ(outer.remaining(), 2u);
}

// A null pointer overrides the size given with it: 16 octets are claimed and none are available. A
// default-constructed reader behaves the same way.
TEST(ByteReader, NullDataReadsAsEmpty) {
    ByteReader r(static_cast<const std::uint8_t *>(nullptr), 16);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.remaining(), 0u);
    std::uint8_t octet = 0;
    EXPECT_FALSE(r.readU8(octet));
    ByteReader none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.peek(octet));
}

// ---------------------------------------------------------------------------
// The builder.

struct PutCase {
    const char *name;
    // Its size is also the room the put needs, so the tests take their limits from here.
    Bytes expected;  // what the put writes
    std::function<bool(ByteBuilder &)> put;
};

// The 3-octet put of 0x12345678 keeps the low octets 34 56 78 and drops the 12 without failing, so
// a value too wide for its field is cut, not refused.
const std::vector<PutCase> &putCases() {
    static const std::vector<PutCase> cases = {
        {"putU8", {0x7E}, [](ByteBuilder &b) { return b.putU8(0x7E); }},
        {"putBytes 3", {1, 2, 3}, [](ByteBuilder &b) { return b.putBytes("\x01\x02\x03", 3); }},
        {"putFill 4", {0, 0, 0, 0}, [](ByteBuilder &b) { return b.putFill(0, 4); }},
        {"putBigEndian 2", {0x12, 0x34}, [](ByteBuilder &b) { return b.putBigEndian(0x1234, 2); }},
        {"putBigEndian 3 of a wider value", {0x34, 0x56, 0x78}, [](ByteBuilder &b) { return b.putBigEndian(0x12345678, 3); }},
        {"putBigEndian 8",
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
         [](ByteBuilder &b) { return b.putBigEndian(0x0123456789ABCDEFull, 8); }},
    };
    return cases;
}

// No put in these tests writes this value, so any stray write changes an octet that is checked
// against it.
constexpr std::uint8_t kUntouched = 0xCC;

// Gives each put every capacity from zero to exactly enough. A put that does not fit must write
// nothing at all, not the part that would have fitted.
TEST(ByteBuilder, RefusesPastCapacityWithoutWriting) {
    for (const PutCase &c : putCases()) {
        const std::size_t needs = c.expected.size();
        for (std::size_t capacity = 0; capacity <= needs; ++capacity) {
            SCOPED_TRACE(std::string(c.name) + " into " + std::to_string(capacity) + " octets");
            // One octet already put, so that the room left is capacity.
            Bytes buffer(1 + capacity + 4, kUntouched);
            // The builder is told of four octets fewer than the buffer has, and those serve as a
            // guard. For a 2-octet put with capacity 1, the buffer has 6 octets and the builder
            // may use 2, one of them already taken.
            ByteBuilder builder(buffer.data(), 1 + capacity);
            ASSERT_TRUE(builder.putU8(0x55));
            const bool ok = c.put(builder);
            if (capacity < needs) {
                EXPECT_FALSE(ok);
                EXPECT_FALSE(builder.ok());
                EXPECT_EQ(builder.length(), 1u);
                // Covers both the room the put was allowed to use and the guard behind it.
                for (std::size_t i = 1; i < buffer.size(); ++i)
                    EXPECT_EQ(buffer[i], kUntouched) << "octet " << i;
                // A refused builder stays refused, even for what would fit.
                EXPECT_FALSE(builder.putBytes("", 0));
            } else {
                EXPECT_TRUE(ok);
                EXPECT_TRUE(builder.ok());
                EXPECT_EQ(builder.length(), 1 + needs);
                EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + needs), c.expected);
                for (std::size_t i = 1 + needs; i < buffer.size(); ++i)
                    EXPECT_EQ(buffer[i], kUntouched) << "octet " << i;
            }
        }
    }
}

// A single builder takes all the puts in turn, so the length has to add up across calls: 1 + 3 + 4
// + 2 + 3 + 8 = 21.
TEST(ByteBuilder, MeasuringCountsWhatWouldBeWritten) {
    ByteBuilder measure;
    EXPECT_TRUE(measure.measuring());
    std::size_t total = 0;
    for (const PutCase &c : putCases()) {
        ASSERT_TRUE(c.put(measure)) << c.name;
        total += c.expected.size();
    }
    EXPECT_EQ(measure.length(), total);
    EXPECT_TRUE(measure.ok());
    // Comes after the checks of length and ok, since a refused put may leave the builder refused.
    EXPECT_FALSE(measure.putBigEndian(1, 9)) << "more than eight octets is never a number";
    // A builder over no buffer measures whatever capacity it was given.
    ByteBuilder nowhere(nullptr, 100);
    EXPECT_TRUE(nowhere.measuring());
}

// ---------------------------------------------------------------------------
// writeMeasured.

constexpr int kTooSmall = ZK_ERROR_BUFFER_TOO_SMALL;
// writeMeasured gets both statuses from its caller. They have to differ here, or the tests could
// not tell a short buffer from a failed fill.
constexpr int kFailed = ZK_ERROR_INVALID_INPUT;

// Runs once to measure and once to write, so it has to put the same octets both times.
bool fillHello(ByteBuilder &b) { return b.putBytes("HELLO", 5); }

// A null buffer counts as too small even with a claimed capacity of 64. Capacity 4 is one short of
// HELLO, 5 fits exactly, and with 9 the octets after the fifth must stay as they were.
TEST(WriteMeasured, TooSmallGivesTheNeededLengthAndWritesNothing) {
    struct Case {
        bool buffer;
        std::size_t capacity;
        int status;
    };
    const Case cases[] = {
        {false, 0, kTooSmall}, {false, 64, kTooSmall}, {true, 0, kTooSmall}, {true, 4, kTooSmall},
        {true, 5, 0},          {true, 9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("buffer " + std::to_string(c.buffer) + ", capacity " + std::to_string(c.capacity));
        Bytes out(16, kUntouched);
        // Starts at a value that cannot be the answer, so the 5 must come from the call, on
        // failure as on success.
        std::size_t needed = 12345;
        const int status =
            qbr::writeMeasured(fillHello, c.buffer ? out.data() : nullptr, c.capacity, &needed, kTooSmall, kFailed);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(needed, 5u);
        const std::size_t written = status == 0 ? 5 : 0;
        EXPECT_EQ(std::string(out.begin(), out.begin() + written), std::string("HELLO", written));
        for (std::size_t i = written; i < out.size(); ++i)
            EXPECT_EQ(out[i], kUntouched) << "octet " << i;
    }
}

TEST(WriteMeasured, FailingOrUnsteadyFillsFailWithoutWritingPastTheMeasure) {
    Bytes out(16, kUntouched);
    std::size_t needed = 0;
    // The put itself succeeds; only the fill's own answer is false, and that alone must stop the
    // call before anything is written.
    auto failing = [](ByteBuilder &b) { return b.putU8(1) && false; };
    EXPECT_EQ(qbr::writeMeasured(failing, out.data(), out.size(), &needed, kTooSmall, kFailed), kFailed);

    // Puts more when writing than when measuring: the write is refused at
    // the measured length.
    int runs = 0;
    // Measures 3 octets and then tries to put 4. The output has room for 16, so only a builder
    // limited to the measured length can refuse the second run.
    auto growing = [&runs](ByteBuilder &b) { return b.putFill(0x11, 3 + static_cast<std::size_t>(runs++)); };
    EXPECT_EQ(qbr::writeMeasured(growing, out.data(), out.size(), &needed, kTooSmall, kFailed), kFailed);
    EXPECT_EQ(needed, 3u);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], kUntouched) << "octet " << i;

    // Puts less when writing: the length check refuses it.
    runs = 0;
    // Measures 4 octets and then puts 2. Both fit, so no put is refused and only comparing the two
    // lengths finds the difference. The output is not checked, because those two octets may have
    // been written.
    auto shrinking = [&runs](ByteBuilder &b) { return b.putFill(0x22, runs++ == 0 ? 4 : 2); };
    EXPECT_EQ(qbr::writeMeasured(shrinking, out.data(), out.size(), &needed, kTooSmall, kFailed), kFailed);
    EXPECT_EQ(needed, 4u);
}

} // namespace
