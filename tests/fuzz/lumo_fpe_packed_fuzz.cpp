// lumo_fpe_packed_fuzz.cpp - packed decimals and decimal texts from
// outside through the Lumo packed converters.  Checks: only known
// statuses; packed to text against a model of the nibble layout written
// here (sign nibble 0-9 refused, A C E F positive, B D negative, the first
// high nibble padding for an even digit count), with the output-buffer
// rule (one byte short: 22, the length, nothing written); a packed value
// whose digit nibbles are all decimal packs back from its text to the same
// bytes with the sign nibble written as C, D or F (round trip); text to
// packed against a model (an optional "-", refused for unsigned, then at
// least one digit), no partial output on failure, and back to text.
//
// Input: control octet (bit 0: text to packed, else packed to text; bit 1:
// an even digit count; bits 2-3: sign -1, 0, 1, -1; bits 4-7: extra
// packed length), then the packed bytes or the text (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c/src/fpe/fpe_format.h"
#include "fuzz/fuzz_check.h"
#include "quiblumo/qj_utils.h"
#include "support/lumo_context.h"

namespace lumo_fpe_packed_fuzz {

namespace {

using namespace qbr::fuzz;

qbr::test::LumoContext &lumo() {
    static qbr::test::LumoContext context;
    return context;
}

using Bytes = std::vector<unsigned char>;

// The nibbles of packed: digits of a value of `digits` digits, then the sign.
std::string modelText(const Bytes &packed, std::uint32_t digits, bool *negative) {
    std::vector<unsigned> nibbles;
    for (unsigned char b : packed) {
        nibbles.push_back(b >> 4);
        nibbles.push_back(b & 15u);
    }
    // 2L nibbles: the last is the sign, the digits are the `digits` before it.
    const unsigned sign = nibbles.back();
    *negative = sign == 0xB || sign == 0xD;
    std::string text = *negative ? "-" : "";
    for (std::size_t i = nibbles.size() - 1 - digits; i + 1 < nibbles.size(); ++i)
        text += static_cast<char>('0' + nibbles[i]);
    return text;
}

void packedToText(const Bytes &packed, bool evenDigits, int sign) {
    const auto digits = static_cast<std::uint32_t>(2 * packed.size() - (evenDigits ? 2 : 1));
    if (digits == 0 || digits > QX_FPE_PACKED_MAX_DIGITS)
        return;
    const unsigned signNibble = packed.back() & 15u;
    std::vector<char> text(digits + 3, '#');
    ZkU32 length = 77;
    const int status = QxintConvertPackedToString(lumo().ctx(), packed.data(), digits, text.data(),
                                                  static_cast<ZkU32>(text.size()), &length);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    FUZZ_CHECK((status == ZK_ERROR_INVALID_INPUT) == (signNibble <= 9));
    if (status != 0) {
        FUZZ_CHECK(length == 0);
        return;
    }
    bool negative = false;
    const std::string expected = modelText(packed, digits, &negative);
    FUZZ_CHECK(length == expected.size() && std::string(text.data()) == expected);

    std::vector<char> shortText(length + 1, '#');
    ZkU32 needed = 0;
    FUZZ_CHECK(QxintConvertPackedToString(lumo().ctx(), packed.data(), digits, shortText.data(), length, &needed) ==
               QJ_ERROR_BUFFER_TOO_SMALL);
    FUZZ_CHECK(needed == length);
    for (char c : shortText)
        FUZZ_CHECK(c == '#');

    // Decimal digit nibbles only: the text packs back to the same value.
    bool decimal = true;
    for (std::size_t i = negative ? 1 : 0; i < expected.size(); ++i)
        decimal = decimal && expected[i] <= '9';
    if (!decimal || (negative && sign == 0))
        return;
    Bytes back(packed.size() + 1, 0xEE);
    ZkU32 digitCount = 0;
    const char *message = nullptr;
    FUZZ_CHECK(QxintConvertStringToPacked(lumo().ctx(), expected.c_str(), length, sign,
                                          static_cast<ZkU32>(packed.size()), back.data(),
                                          static_cast<ZkU32>(packed.size()), &digitCount, &message) == 0);
    FUZZ_CHECK(digitCount / 2 + 1 == packed.size() && back.back() == 0xEE);
    Bytes want = packed;
    want.back() = static_cast<unsigned char>((want.back() & 0xF0u) | (sign == 0 ? 0xFu : negative ? 0xDu : 0xCu));
    if (evenDigits)
        want.front() &= 0x0Fu; // the padding nibble is written as 0
    FUZZ_CHECK(Bytes(back.begin(), back.end() - 1) == want);
}

void textToPacked(const std::string &text, int sign, std::uint32_t extraLength) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    bool valid = !digits.empty() && !(negative && sign == 0);
    for (char c : digits)
        valid = valid && c >= '0' && c <= '9';
    const std::uint32_t needed = static_cast<std::uint32_t>((digits.size() + 2) / 2);
    const std::uint32_t packedLen = needed + extraLength;
    Bytes packed(packedLen + 1, 0xEE);
    ZkU32 digitCount = 77;
    const char *message = nullptr;
    const int status = QxintConvertStringToPacked(lumo().ctx(), text.c_str(), static_cast<ZkU32>(text.size()), sign,
                                                  packedLen, packed.data(), packedLen, &digitCount, &message);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT});
    FUZZ_CHECK((status == 0) == valid);
    if (status != 0) {
        FUZZ_CHECK(message != nullptr && digitCount == 77);
        for (unsigned char b : packed)
            FUZZ_CHECK(b == 0xEE);
        return;
    }
    FUZZ_CHECK(packed.back() == 0xEE && digitCount / 2 + 1 == packedLen);
    // One byte short of the field: 22 and nothing written.
    if (packedLen > 1) {
        Bytes small(packedLen, 0xEE);
        FUZZ_CHECK(QxintConvertStringToPacked(lumo().ctx(), text.c_str(), static_cast<ZkU32>(text.size()), sign,
                                              packedLen, small.data(), packedLen - 1, &digitCount, &message) ==
                   QJ_ERROR_BUFFER_TOO_SMALL);
        for (unsigned char b : small)
            FUZZ_CHECK(b == 0xEE);
    }
    // Back to text: the digits, zero-filled to the digit count.
    std::vector<char> out(digitCount + 2);
    ZkU32 length = 0;
    packed.pop_back();
    FUZZ_CHECK(QxintConvertPackedToString(lumo().ctx(), packed.data(), digitCount, out.data(),
                                          static_cast<ZkU32>(out.size()), &length) == 0);
    const std::string expected =
        std::string(negative ? "-" : "") + std::string(digitCount - digits.size(), '0') + digits;
    FUZZ_CHECK(std::string(out.data(), length) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    static const int kSigns[4] = {-1, 0, 1, -1};
    const int sign = kSigns[(control >> 2) & 3];
    if (control & 1) {
        std::string text(reinterpret_cast<const char *>(input.rest()), input.restSize());
        textToPacked(text.substr(0, text.find('\0')), sign, control >> 4);
    } else if (input.restSize() != 0) {
        packedToText(Bytes(input.rest(), input.rest() + input.restSize()), (control & 2) != 0, sign);
    }
    qj_clearErrorStack(lumo().ctx());
    return 0;
}

} // namespace lumo_fpe_packed_fuzz
