// Dates and packed decimals of the Lumo FPE formats
// (tests/data/lumo_fpe/dates_packed.txt): date texts to records and back
// with eight, nine and ten components, escaped colons and the overflow
// length; packed bytes to text and back with every sign nibble, and the
// buffer sizes at the numbers format's limit; packed values protected
// and accessed through a packed object, where a digit nibble above 9 is
// refused end to end; both converters against an independent model of
// the packed layout (tests/tools/gen_lumo_packed_vectors.py).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lumo_fpe_format_support.h"
#include "support/bytes.h"
#include "support/data_file.h"

namespace lumo_fpe_dates_packed_test {
namespace {

using qbr::test::FPEObject;
using qbr::test::lumofpe::FormatContext;
using qbr::test::lumofpe::SplitOptions;
using qbr::test::lumofpe::spaced;
using Bytes = std::vector<unsigned char>;

// Runs the date and packed-decimal converters of the FPE formats over rows of data files,
// comparing status, output and what stays untouched on failure. Rows are selected by their first
// field, which decides what the other columns mean; a kind with no rows is a failure, so a missing
// section cannot pass as an empty loop. Many output arguments start with marker values, which
// shows whether a call wrote them. The end-to-end test chains the converters around the toolkit's
// encryption and decryption, feeding the protected bytes of the first pass into the second.
std::vector<qbr::test::DataLine> rowsOf(const std::string &kind) {
    std::vector<qbr::test::DataLine> out;
    for (auto &line : qbr::test::readDataFile("lumo_fpe/dates_packed.txt"))
        if (line.fields.at(0) == kind)
            out.push_back(line);
    EXPECT_FALSE(out.empty()) << kind;
    return out;
}

// Rows spell an empty text as <empty>.
std::string textOf(const std::string &field) { return field == "<empty>" ? std::string() : field; }

// The optional key=value field of a row.
std::string option(const qbr::test::DataLine &line, const std::string &key) {
    // Returns what follows key= in the first field that starts with it: msg=abc gives abc for msg.
    // A missing option and an empty value both give an empty string, which the callers treat as
    // not given.
    for (const std::string &f : line.fields)
        if (f.rfind(key + "=", 0) == 0)
            return f.substr(key.size() + 1);
    return std::string();
}

// Takes nine comma-separated numbers in the record's field order. The check does not stop the
// test, so the resize keeps the indexing in range by filling with zeros or dropping extras.
ZkFPEDateRecord recordOf(const std::string &list) {
    std::vector<int32_t> v;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        v.push_back(std::stoi(item));
    EXPECT_EQ(v.size(), 9u);
    v.resize(9);
    return ZkFPEDateRecord{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

// Compares raw bytes, which is right only while the record has no padding between its fields.
bool sameDate(const ZkFPEDateRecord &a, const ZkFPEDateRecord &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string dateText(QjLibCtx *ctx, const ZkFPEDateRecord &date) {
    char text[128];
    // overflow starts at 9 so that reading 0 proves the call set it.
    ZkU32 length = 0, overflow = 9;
    EXPECT_EQ(QxintDateInfoToString(ctx, text, sizeof text, &length, &overflow, date), 0);
    EXPECT_EQ(overflow, 0u);
    return std::string(text, length);
}

// Upper case, because results are compared as strings with the hex columns of the data files.
std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// GoogleTest builds a new fixture for each test, so every test has its own context, and the fatal
// check in SetUp keeps a test body from running on a failed one.
class LumoFpeDatesPacked : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(fc_.status(), 0); }
    // The error text has the status and, when given, the description.
    void expectRecorded(int status, const std::string &message) {
        const std::string errors = fc_.takeErrors();
        // The space after the number stops status 2 from matching a recorded 22.
        EXPECT_NE(errors.find("Status: " + std::to_string(status) + " "), std::string::npos) << errors;
        if (!message.empty()) {
            // Ending on the newline rules out a longer description that merely starts with the
            // expected one.
            EXPECT_NE(errors.find("Description: " + spaced(message) + "\n"), std::string::npos) << errors;
        }
    }
    FormatContext fc_;
};

TEST_F(LumoFpeDatesPacked, DateTextsToRecordsAndBack) {
    for (const auto &line : rowsOf("date")) {
        SCOPED_TRACE("dates_packed.txt line " + std::to_string(line.lineNumber));
        const std::string text = textOf(line.fields.at(1));
        const int status = std::stoi(line.fields.at(2));
        // A refused text must leave the record as it was; nine fives make a partial write visible.
        const ZkFPEDateRecord untouched{5, 5, 5, 5, 5, 5, 5, 5, 5};
        ZkFPEDateRecord date = untouched;
        EXPECT_EQ(QxintStringToDateInfo(fc_.ctx(), text.c_str(), &date), status);
        if (status != 0) {
            EXPECT_TRUE(sameDate(date, untouched));
            expectRecorded(status, option(line, "msg"));
            continue;
        }
        EXPECT_TRUE(sameDate(date, recordOf(line.fields.at(3))));
        // A row gives back only where the printed form differs from the text that was read;
        // otherwise the text must come back unchanged.
        const std::string back = option(line, "back");
        EXPECT_EQ(dateText(fc_.ctx(), date), back.empty() ? text : back);
    }
}

TEST_F(LumoFpeDatesPacked, DateTextLengthAndOverflow) {
    for (const auto &line : rowsOf("dateout")) {
        SCOPED_TRACE("dates_packed.txt line " + std::to_string(line.lineNumber));
        const ZkU32 size = static_cast<ZkU32>(std::stoul(line.fields.at(2)));
        std::vector<char> buffer(size + 1, '#'); // one guard byte past the size
        ZkU32 length = 0, overflow = 7;
        EXPECT_EQ(QxintDateInfoToString(fc_.ctx(), buffer.data(), size, &length, &overflow,
                                        recordOf(line.fields.at(1))),
                  0);
        EXPECT_EQ(overflow, std::stoul(line.fields.at(3)));
        EXPECT_EQ(length, std::stoul(line.fields.at(4)));
        if (overflow == 0) {
            EXPECT_EQ(std::string(buffer.data()), line.fields.at(5));
        } else {
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(size + 1, '#')); // nothing written
        }
    }
    ZkU32 length = 0, overflow = 0;
    EXPECT_EQ(QxintDateInfoToString(fc_.ctx(), nullptr, 4, &length, &overflow, ZkFPEDateRecord{}), QJ_ERROR_NULL_ARG);
    // A null buffer is refused with size 4 but accepted with size 0, which makes the call a length
    // query.
    EXPECT_EQ(QxintDateInfoToString(fc_.ctx(), nullptr, 0, &length, &overflow, ZkFPEDateRecord{2014, 1, 1, -1, -1, -1, -1, -1, -1}), 0);
    // Components of -1 print as nothing but keep their colons: 8 characters for 2014:1:1 and 6
    // more colons.
    EXPECT_EQ(overflow, 1u);
    EXPECT_EQ(length, 14u); // "2014:1:1::::::"
}

TEST_F(LumoFpeDatesPacked, UnloadReversesTheComponents) {
    int32_t out[9] = {};
    // Component 1 of the record ends up in out[8] and component 9 in out[0].
    EXPECT_EQ(QxintUnloadEncryptDateInfo(out, ZkFPEDateRecord{1, 2, 3, 4, 5, 6, 7, 8, 9}), 0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], 9 - i);
    EXPECT_EQ(QxintUnloadEncryptDateInfo(nullptr, ZkFPEDateRecord{}), QJ_ERROR_NULL_ARG);
    // Null and empty pieces both become -1, the mark for an absent component, while the text 0
    // stays a real zero.
    const char *pieces[9] = {"2014", nullptr, "", "7", nullptr, nullptr, nullptr, nullptr, "0"};
    ZkFPEDateRecord date{};
    EXPECT_EQ(QxintLoadEncryptDateInfo(fc_.ctx(), pieces, &date), 0);
    EXPECT_TRUE(sameDate(date, ZkFPEDateRecord{2014, -1, -1, 7, -1, -1, -1, -1, 0}));
}

TEST_F(LumoFpeDatesPacked, PackedToText) {
    for (const auto &line : rowsOf("p2s")) {
        SCOPED_TRACE("dates_packed.txt line " + std::to_string(line.lineNumber));
        const Bytes packed = qbr::test::fromHex(line.fields.at(1));
        const ZkU32 digits = static_cast<ZkU32>(std::stoul(line.fields.at(2)));
        const int status = std::stoi(line.fields.at(3));
        const std::string expected = line.fields.at(4);
        char text[64];
        std::memset(text, '#', sizeof text);
        ZkU32 length = 99;
        EXPECT_EQ(QxintConvertPackedToString(fc_.ctx(), packed.data(), digits, text, sizeof text, &length), status);
        if (status != 0) {
            // Bad input resets the length to 0; for other failures the test leaves its value open.
            if (status == QJ_ERROR_INVALID_INPUT) {
                EXPECT_EQ(length, 0u);
            }
            expectRecorded(status, option(line, "msg"));
            continue;
        }
        EXPECT_EQ(std::string(text), expected);
        EXPECT_EQ(length, expected.size());
        // The exact size fits; one byte less answers 22 with the length and
        // writes nothing.
        char exact[64];
        EXPECT_EQ(QxintConvertPackedToString(fc_.ctx(), packed.data(), digits, exact, length + 1, &length), 0);
        // Refilled because the successful call just before wrote the text here.
        std::memset(exact, '#', sizeof exact);
        ZkU32 needed = 0;
        // The needed length excludes the terminator, so a caller has to allocate one byte more
        // than it reports.
        EXPECT_EQ(QxintConvertPackedToString(fc_.ctx(), packed.data(), digits, exact, length, &needed),
                  QJ_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(needed, expected.size());
        EXPECT_EQ(exact[0], '#');
    }
}

TEST_F(LumoFpeDatesPacked, TextToPacked) {
    for (const auto &line : rowsOf("s2p")) {
        SCOPED_TRACE("dates_packed.txt line " + std::to_string(line.lineNumber));
        const std::string text = textOf(line.fields.at(1));
        const int sign = std::stoi(line.fields.at(2));
        const ZkU32 packedLen = static_cast<ZkU32>(std::stoul(line.fields.at(3)));
        const ZkU32 packedSize = static_cast<ZkU32>(std::stoul(line.fields.at(4)));
        const int status = std::stoi(line.fields.at(5));
        Bytes packed(packedSize + 1, 0xEE); // a guard byte past the size
        ZkU32 digitCount = 77;
        const char *message = nullptr;
        EXPECT_EQ(QxintConvertStringToPacked(fc_.ctx(), text.c_str(), static_cast<ZkU32>(text.size()), sign,
                                             packedLen, packed.data(), packedSize, &digitCount, &message),
                  status);
        if (status != 0) {
            // The reason comes back through the message argument here, so it is compared directly
            // and not looked up in the recorded error text.
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(std::string(message), spaced(option(line, "msg")));
            EXPECT_EQ(packed, Bytes(packedSize + 1, 0xEE)); // no partial output
            EXPECT_EQ(digitCount, 77u);
            continue;
        }
        const Bytes expected = qbr::test::fromHex(line.fields.at(6));
        EXPECT_EQ(hex(Bytes(packed.begin(), packed.begin() + expected.size())), line.fields.at(6));
        EXPECT_EQ(packed[expected.size()], expected.size() < packedSize ? 0xEE : packed[expected.size()]);
        EXPECT_EQ(digitCount, std::stoul(line.fields.at(7)));
        // The sign takes one nibble beside the digits: 3 digits fill 2 bytes, and 4 digits need 3
        // bytes with one nibble over.
        EXPECT_EQ(digitCount / 2 + 1, expected.size()); // the length the callers report
    }
}

TEST_F(LumoFpeDatesPacked, BufferSizesStopAtTheNumbersFormatLimit) {
    for (const std::string kind : {"sizelen", "sizedig"}) {
        for (const auto &line : rowsOf(kind)) {
            SCOPED_TRACE("dates_packed.txt line " + std::to_string(line.lineNumber));
            // Read wide because one column serves two types: an unsigned 32-bit length for sizelen
            // and a signed 32-bit digit count for sizedig.
            const long long given = std::stoll(line.fields.at(1));
            const int status = std::stoi(line.fields.at(2));
            QxPackedSizes sizes{1, 2, 3, 4};
            const int got = kind == "sizelen"
                                ? QxintPackedSizesFromLength(fc_.ctx(), static_cast<ZkU32>(given), &sizes)
                                : QxintPackedSizesFromDigits(fc_.ctx(), static_cast<int32_t>(given), &sizes);
            EXPECT_EQ(got, status);
            if (status != 0) {
                EXPECT_EQ(sizes.digits, 1u); // untouched
                expectRecorded(status, "");
                continue;
            }
            // Joined in the column's order: digits, packed length, clear text size, result text
            // size.
            std::ostringstream text;
            text << sizes.digits << ',' << sizes.packedLength << ',' << sizes.clearTextSize << ','
                 << sizes.resultTextSize;
            EXPECT_EQ(text.str(), line.fields.at(3));
        }
    }
}

// The packed value protected through a packed object and accessed again,
// as the object calls do it: 2L - 1 digits to text (2L + 1 bytes), the
// toolkit result in 2L + 3 bytes, packed back into L bytes.
TEST_F(LumoFpeDatesPacked, PackedValuesProtectAndAccessEndToEnd) {
    for (const auto &line : rowsOf("e2e")) {
        SCOPED_TRACE("dates_packed.txt line " + std::to_string(line.lineNumber));
        SplitOptions split(fc_.ctx(), line.fields.at(1));
        // extras brings back the sign setting of the options, needed later when the result is
        // packed again.
        QxFPEFormatExtras extras{};
        ZkFPEObject *made = nullptr;
        ASSERT_EQ(QxintCreateFPEObject(fc_.ctx(), nullptr, QX_FPE_FORMAT_PACKED, split.count(), split.parts(), &made,
                                       &extras),
                  0);
        FPEObject encrypt(made);
        // Each direction gets its own object, since an object is keyed below for either encryption
        // or decryption.
        made = nullptr;
        ASSERT_EQ(QxintCreateFPEObject(fc_.ctx(), nullptr, QX_FPE_FORMAT_PACKED, split.count(), split.parts(), &made,
                                       &extras),
                  0);
        FPEObject decrypt(made);
        ASSERT_EQ(ZkFPEncryptInitKey(encrypt.get(), ZK_FPE_ALG_FFX, fc_.key(), 0, nullptr, nullptr, nullptr, 0), 0);
        ASSERT_EQ(ZkFPDecryptInitKey(decrypt.get(), ZK_FPE_ALG_FFX, fc_.key(), 0, nullptr, nullptr, nullptr, 0), 0);

        // Runs one direction in four steps: sizes, packed to text, encrypt or decrypt, text to
        // packed. Each step runs only while status is 0, so the caller sees the first failure and
        // a value that cannot be turned into text never reaches the toolkit. For 2 input bytes
        // that means 3 digits, 5 bytes of clear text and 7 of result.
        const auto pass = [&](ZkFPEObject *object, bool protect, const Bytes &in, Bytes *out) {
            QxPackedSizes sizes{};
            int status = QxintPackedSizesFromLength(fc_.ctx(), static_cast<ZkU32>(in.size()), &sizes);
            std::vector<char> clear(sizes.clearTextSize), result(sizes.resultTextSize);
            ZkU32 length = 0;
            if (status == 0)
                status = QxintConvertPackedToString(fc_.ctx(), in.data(), sizes.digits, clear.data(),
                                                    sizes.clearTextSize, &length);
            ZkU32 resultLength = 0;
            // Both toolkit calls take the same arguments, so the direction only picks the
            // function.
            if (status == 0)
                status = (protect ? ZkFPEncrypt : ZkFPDecrypt)(
                    object, nullptr, nullptr, 0, reinterpret_cast<const unsigned char *>(clear.data()), length,
                    reinterpret_cast<unsigned char *>(result.data()), sizes.resultTextSize, &resultLength);
            ZkU32 digitCount = 0;
            const char *message = nullptr;
            out->assign(sizes.packedLength, 0);
            if (status == 0)
                status = QxintConvertStringToPacked(fc_.ctx(), result.data(), resultLength, extras.sign,
                                                    sizes.packedLength, out->data(), sizes.packedLength, &digitCount,
                                                    &message);
            if (status == 0) {
                EXPECT_EQ(digitCount / 2 + 1, sizes.packedLength);
            }
            return status;
        };
        const Bytes clear = qbr::test::fromHex(line.fields.at(2));
        const int status = std::stoi(line.fields.at(3));
        Bytes protectedValue, accessed;
        EXPECT_EQ(pass(encrypt.get(), true, clear, &protectedValue), status);
        // Expected refusals leave records behind, and records add up until a success, so they are
        // dropped before the next row.
        qj_clearErrorStack(fc_.ctx());
        if (status != 0)
            continue;
        // The sign is the low nibble of the last byte: 0x3C gives 0xC. An unsigned format must
        // write F; a signed one writes C for plus or D for minus, and either is accepted here.
        const unsigned signNibble = protectedValue.back() & 0x0F;
        if (extras.sign == 0)
            EXPECT_EQ(signNibble, 0xFu);
        else
            EXPECT_TRUE(signNibble == 0xC || signNibble == 0xD) << hex(protectedValue);
        EXPECT_EQ(pass(decrypt.get(), false, protectedValue, &accessed), 0) << hex(protectedValue);
        // Compared with a column of its own and not with clear, because the accessed value need
        // not have the sign nibble the row started with.
        EXPECT_EQ(hex(accessed), line.fields.at(4)) << "protected as " << hex(protectedValue);
    }
}

TEST_F(LumoFpeDatesPacked, NullArguments) {
    ZkFPEDateRecord date{};
    EXPECT_EQ(QxintStringToDateInfo(fc_.ctx(), nullptr, &date), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintStringToDateInfo(fc_.ctx(), "2014::::::::", nullptr), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintLoadEncryptDateInfo(fc_.ctx(), nullptr, &date), QJ_ERROR_NULL_ARG);
    // Digits 1, 2, 3 and the sign nibble C, so the digit count of 3 fits and only the null
    // argument can be the cause.
    const unsigned char packed[] = {0x12, 0x3C};
    char text[8];
    ZkU32 length = 0;
    EXPECT_EQ(QxintConvertPackedToString(fc_.ctx(), nullptr, 3, text, sizeof text, &length), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintConvertPackedToString(fc_.ctx(), packed, 3, nullptr, 8, &length), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintConvertPackedToString(fc_.ctx(), packed, 3, text, sizeof text, nullptr), QJ_ERROR_NULL_ARG);
    const char *message = nullptr;
    unsigned char out[4];
    EXPECT_EQ(QxintConvertStringToPacked(fc_.ctx(), nullptr, 3, 1, 2, out, sizeof out, &length, &message),
              QJ_ERROR_NULL_ARG);
    // A message is set even when the text itself is missing, so a caller has a reason to report
    // for this failure too.
    EXPECT_NE(message, nullptr);
    EXPECT_EQ(QxintConvertStringToPacked(fc_.ctx(), "123", 3, 1, 2, out, sizeof out, nullptr, &message),
              QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintPackedSizesFromLength(fc_.ctx(), 2, nullptr), QJ_ERROR_NULL_ARG);
    EXPECT_EQ(QxintPackedSizesFromDigits(fc_.ctx(), 2, nullptr), QJ_ERROR_NULL_ARG);
    qj_clearErrorStack(fc_.ctx());
}

} // namespace
} // namespace lumo_fpe_dates_packed_test

namespace lumo_fpe_dates_packed_test {
namespace {

// Packed fields and texts of the independent model
// (tests/tools/gen_lumo_packed_vectors.py): both directions agree.
TEST_F(LumoFpeDatesPacked, ConvertersAgreeWithTheModel) {
    // Counted so that a truncated data file fails the check at the end instead of passing after a
    // few rows.
    int cases = 0;
    for (const auto &line : qbr::test::readDataFile("lumo_fpe/packed_model.txt")) {
        SCOPED_TRACE("packed_model.txt line " + std::to_string(line.lineNumber));
        ++cases;
        if (line.fields.at(0) == "p2s") {
            const Bytes packed = qbr::test::fromHex(line.fields.at(1));
            char text[64];
            ZkU32 length = 0;
            ASSERT_EQ(QxintConvertPackedToString(fc_.ctx(), packed.data(),
                                                 static_cast<ZkU32>(std::stoul(line.fields.at(2))), text,
                                                 sizeof text, &length),
                      0);
            // Built from the returned length, so length and characters are checked together.
            EXPECT_EQ(std::string(text, length), line.fields.at(3));
            continue;
        }
        // A row that is not p2s is taken as text to packed.
        const std::string &text = line.fields.at(1);
        const ZkU32 packedLen = static_cast<ZkU32>(std::stoul(line.fields.at(3)));
        // Exactly the packed length with no spare byte; the whole field is compared, so padding
        // counts too.
        Bytes packed(packedLen);
        ZkU32 digitCount = 0;
        const char *message = nullptr;
        ASSERT_EQ(QxintConvertStringToPacked(fc_.ctx(), text.c_str(), static_cast<ZkU32>(text.size()),
                                             std::stoi(line.fields.at(2)), packedLen, packed.data(), packedLen,
                                             &digitCount, &message),
                  0);
        EXPECT_EQ(hex(packed), line.fields.at(4));
        EXPECT_EQ(digitCount, std::stoul(line.fields.at(5)));
    }
    EXPECT_GT(cases, 200);
}

} // namespace
} // namespace lumo_fpe_dates_packed_test
