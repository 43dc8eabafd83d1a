// number_text_fuzz.cpp - number and hexadecimal texts from outside.
//
// The whole input is the text: the string readers get an exactly sized
// NUL-terminated copy (they stop at the first NUL), the hexadecimal-octets
// reader the whole input with its length.  Each reader is held against a
// model written here from its description: decimal digits up to 2^64 - 1;
// hexadecimal digits of either case up to 2^64 - 1; the twelve upper-case
// month codes; an even number of hexadecimal digits for octets.  A failing
// reader leaves its output as it was.  What a reader accepts is written
// back by the matching writer (under the output-buffer rule where it has
// one) and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_memory.h"

namespace number_text_fuzz {

namespace {

using namespace qbr::fuzz;

constexpr std::uint64_t kUntouched = 0x5A5A5A5A5A5A5A5Aull;

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of text in base (10 or 16) when every character is a digit of
// it; *overflow when the value passes 2^64 - 1.
bool modelNumber(const std::string &text, unsigned base, std::uint64_t *value, bool *overflow) {
    unsigned __int128 v = 0;
    *overflow = false;
    for (unsigned char c : text) {
        const int d = base == 10 ? (c >= '0' && c <= '9' ? c - '0' : -1) : hexValue(c);
        if (d < 0)
            return false;
        if (!*overflow) {
            v = v * base + static_cast<unsigned>(d);
            if (v > UINT64_MAX)
                *overflow = true;
        }
    }
    *value = static_cast<std::uint64_t>(v);
    return true;
}

// Whether some prefix of text, read digit by digit, passes 2^64 - 1 before
// the first character that is not a hexadecimal digit.
bool hexOverflowsBeforeBadCharacter(const std::string &text) {
    unsigned __int128 v = 0;
    for (unsigned char c : text) {
        const int d = hexValue(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > UINT64_MAX)
            return true;
    }
    return false;
}

void checkDecimal(ZkLibCtx *ctx, const char *text) {
    const std::string s(text);
    std::uint64_t expected = 0;
    bool overflow = false;
    const bool digits = modelNumber(s, 10, &expected, &overflow);
    std::uint64_t value = kUntouched;
    const int status = CorxDecimalStringToNum(text, &value, ctx);
    if (!digits || overflow) {
        FUZZ_CHECK(status == ZK_ERROR_NUMERIC_CONVERSION);
        FUZZ_CHECK(value == kUntouched);
        return;
    }
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(value == expected);
    if (value > static_cast<std::uint64_t>(INT64_MAX))
        return;

    // Written back: the digits without leading zeros, under the buffer rule.
    const std::string canonical = std::to_string(value);
    std::uint32_t needed = 0;
    char tiny[1] = {'#'};
    FUZZ_CHECK(CorxNumToDecimalString(static_cast<std::int64_t>(value), tiny, 0, ctx, &needed) ==
               ZK_ERROR_BUFFER_TOO_SMALL);
    FUZZ_CHECK(needed == canonical.size() + 1 && tiny[0] == '#');
    std::vector<char> buffer(needed + 4, '#');
    FUZZ_CHECK(CorxNumToDecimalString(static_cast<std::int64_t>(value), buffer.data(), needed - 1, ctx, &needed) ==
               ZK_ERROR_BUFFER_TOO_SMALL);
    for (char c : buffer)
        FUZZ_CHECK(c == '#');
    FUZZ_CHECK(CorxNumToDecimalString(static_cast<std::int64_t>(value), buffer.data(), needed, ctx, &needed) == 0);
    FUZZ_CHECK(std::string(buffer.data()) == canonical);
    FUZZ_CHECK(buffer[needed] == '#');
    // and its negative, with the sign
    if (value > 0) {
        std::vector<char> negative(needed + 1, '#');
        FUZZ_CHECK(CorxNumToDecimalString(-static_cast<std::int64_t>(value), negative.data(), needed + 1, ctx) == 0);
        FUZZ_CHECK(std::string(negative.data()) == "-" + canonical);
    }
}

void checkHexNumber(ZkLibCtx *ctx, const char *text) {
    const std::string s(text);
    std::uint64_t expected = 0;
    bool overflow = false;
    const bool digits = modelNumber(s, 16, &expected, &overflow);
    std::uint64_t value = kUntouched;
    const int status = CorxHexStringToNum(text, &value, ctx);
    if (digits && !overflow) {
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(value == expected);
        return;
    }
    FUZZ_CHECK(value == kUntouched);
    if (digits) {
        FUZZ_CHECK(status == ZK_ERROR_NUMERIC_CONVERSION);
    } else {
        // Read left to right: a value already too large is named first.
        FUZZ_CHECK(status == (hexOverflowsBeforeBadCharacter(s) ? ZK_ERROR_NUMERIC_CONVERSION
                                                                : ZK_ERROR_INVALID_ENCODING));
    }
}

void checkMonth(ZkLibCtx *ctx, const char *text) {
    static const char *const kCodes[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::uint64_t expected = 0;
    if (std::strlen(text) >= 3)
        for (std::uint64_t i = 0; i < 12; ++i)
            if (std::memcmp(text, kCodes[i], 3) == 0)
                expected = i + 1;
    std::uint64_t month = kUntouched;
    const int status = CorxMonthCodeToNum(text, &month, ctx);
    if (expected == 0) {
        FUZZ_CHECK(status == ZK_ERROR_INVALID_INPUT);
        FUZZ_CHECK(month == kUntouched);
        return;
    }
    FUZZ_CHECK(status == 0 && month == expected);
    char code[4] = {'#', '#', '#', '#'};
    std::uint32_t needed = 0;
    FUZZ_CHECK(CorxNumToMonthCode(month, code, 3, ctx, &needed) == ZK_ERROR_BUFFER_TOO_SMALL);
    FUZZ_CHECK(needed == 4 && code[0] == '#');
    FUZZ_CHECK(CorxNumToMonthCode(month, code, 4, ctx, &needed) == 0);
    FUZZ_CHECK(std::memcmp(code, text, 3) == 0 && code[3] == '\0');
}

void checkHexOctets(ZkLibCtx *ctx, const Exact &hex) {
    bool digits = hex.size() % 2 == 0;
    for (ZkU32 i = 0; i < hex.size() && digits; ++i)
        digits = hexValue(hex.data()[i]) >= 0;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(0x1);
    std::uint32_t count = 77;
    const int status = CorxConvertHexStringToBinaryAlloc(ctx, reinterpret_cast<const char *>(hex.data()), hex.size(),
                                                         &bytes, &count);
    if (!digits) {
        FUZZ_CHECK(status == ZK_ERROR_INVALID_ENCODING);
        FUZZ_CHECK(bytes == reinterpret_cast<unsigned char *>(0x1) && count == 77);
        return;
    }
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY});
    if (status != 0)
        return;
    FUZZ_CHECK(count == hex.size() / 2);
    FUZZ_CHECK((bytes == nullptr) == (count == 0));
    for (std::uint32_t i = 0; i < count; ++i)
        FUZZ_CHECK(bytes[i] == (hexValue(hex.data()[2 * i]) << 4 | hexValue(hex.data()[2 * i + 1])));

    // Written back in upper case, with a terminator it does not count.
    char *text = nullptr;
    std::uint32_t textLength = 0;
    FUZZ_CHECK(CorxConvertBinaryToHexStringAlloc(ctx, bytes, count, &text, &textLength) == 0);
    FUZZ_CHECK(textLength == hex.size() && text != nullptr && text[textLength] == '\0');
    for (std::uint32_t i = 0; i < textLength; ++i) {
        const unsigned char c = hex.data()[i];
        FUZZ_CHECK(text[i] == static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c));
    }
    void *block = bytes;
    ZkFree(ctx, &block);
    block = text;
    ZkFree(ctx, &block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096)
        return 0;
    ZkLibCtx *ctx = context();
    std::vector<std::uint8_t> withNul(data, data + size);
    withNul.push_back(0);
    const Exact terminated(withNul);
    const char *text = reinterpret_cast<const char *>(terminated.data());
    checkDecimal(ctx, text);
    checkHexNumber(ctx, text);
    checkMonth(ctx, text);
    const Exact hex(data, size);
    checkHexOctets(ctx, hex);
    return 0;
}

} // namespace number_text_fuzz
