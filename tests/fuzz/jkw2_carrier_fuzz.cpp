// jkw2_carrier_fuzz.cpp - carrier text from outside: the message-tag finder
// (CorxJKW2FindMessageTag) and the split around "${MessageData}"
// (CorxJKW2FindMessageDataInTemplate).
//
// Input: a control octet, then (tag finder) the lowest and highest version
// octets, then the text.  Control bit 0: 0 the tag finder, 1 the split;
// bits 1-2 the tag pieces (the four block-tag pairs of zk_jkw2.h, or "<V>"
// and "</>" in the last case with bit 3 clear, "<V>" and no suffix with it
// set).  A highest-version octet of 255 stands for 2^32 - 1.
//
// Both functions are compared with a model written here from the form
// alone: a tag is the first place where the prefix (letters without regard
// to case) is followed by 1 to 9 decimal digits, or none (version 0), whose
// value lies in the range, and then the suffix; the split is at the first
// "${MessageData}" (letters without regard to case) anywhere in the text,
// the last possible place included.  None of the pieces can overlap itself,
// so the first such place is also the one a left-to-right scan reaches.
//   - The finder answers 1 exactly when the model finds a tag, with its
//     version and offsets, and leaves the outputs alone otherwise; it records
//     no error.  The tag found, formatted again by CorxJKW2FormatMessageTag
//     with the same version, is the found bytes when they carry no leading
//     zero.  The text cut just past the tag finds the same tag.
//   - The split answers 0 exactly when the model finds the variable, with
//     head and tail pointing into the text around it, and
//     ZK_ERROR_NO_MESSAGE_DATA_VAR otherwise, the outputs untouched.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "quiblumo/quiblumo.h"

namespace jkw2_carrier_fuzz {

namespace {

using namespace qbr::fuzz;

struct Pieces {
    const char *prefix;
    const char *suffix;
};

Pieces piecesOf(std::uint8_t control) {
    switch ((control >> 1) & 3) {
    case 0: return {CorxJKW2MessageBlockStartTagPrefix, CorxJKW2MessageBlockStartTagSuffix};
    case 1: return {CorxJKW2MessageBlockEndTagPrefix, CorxJKW2MessageBlockEndTagSuffix};
    case 2: return {CorxJKW2SecureBlockStartTagPrefix, CorxJKW2SecureBlockStartTagSuffix};
    default: return (control & 8) != 0 ? Pieces{"<V>", ""} : Pieces{"<V>", "</>"};
    }
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool sameAt(const std::string &text, std::size_t at, const std::string &piece) {
    if (at + piece.size() > text.size())
        return false;
    for (std::size_t i = 0; i < piece.size(); ++i)
        if (lower(text[at + i]) != lower(piece[i]))
            return false;
    return true;
}

struct ModelTag {
    bool found = false;
    std::uint32_t version = 0, start = 0, end = 0;
};

ZkU32 recordedErrors(ZkLibCtx *ctx) {
    void *errors = nullptr;
    ZkU32 count = 0;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        FUZZ_CHECK(ZkGetErrorCtxCount(static_cast<ZkErrorCtx *>(errors), &count) == 0);
    return count;
}

ModelTag modelFind(const std::string &text, const std::string &prefix, const std::string &suffix,
                   std::uint32_t lowest, std::uint32_t highest) {
    ModelTag tag;
    for (std::size_t at = 0; at + prefix.size() <= text.size(); ++at) {
        if (!sameAt(text, at, prefix))
            continue;
        std::size_t digits = at + prefix.size();
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        const std::size_t count = digits - (at + prefix.size());
        if (count > 9)
            continue;
        const std::uint32_t version = count == 0 ? 0 : std::uint32_t(std::stoul(text.substr(at + prefix.size(), count)));
        if (version < lowest || version > highest || !sameAt(text, digits, suffix))
            continue;
        tag.found = true;
        tag.version = version;
        tag.start = std::uint32_t(at);
        tag.end = std::uint32_t(digits + suffix.size());
        return tag;
    }
    return tag;
}

void checkTagFinder(ZkLibCtx *ctx, std::uint8_t control, Input &in) {
    const std::uint32_t lowest = in.byte();
    const std::uint8_t high = in.byte();
    const std::uint32_t highest = high == 255 ? 0xFFFFFFFFu : high;
    const Pieces pieces = piecesOf(control);
    const Exact text(in.rest(), in.restSize());
    const std::string copy(reinterpret_cast<const char *>(in.rest()), in.restSize());
    const ModelTag model = modelFind(copy, pieces.prefix, pieces.suffix, lowest, highest);

    ZkU32 version = 0xA5A5A5A5, start = 0xA5A5A5A5, end = 0xA5A5A5A5;
    const int found = CorxJKW2FindMessageTag(ctx, pieces.prefix, pieces.suffix, reinterpret_cast<const char *>(text.data()),
                                             ZkU32(text.size()), lowest, highest, &version, &start, &end);
    FUZZ_CHECK(found == 0 || found == 1);
    FUZZ_CHECK(found == (model.found ? 1 : 0));
    FUZZ_CHECK(recordedErrors(ctx) == 0);
    if (found == 0) {
        FUZZ_CHECK(version == 0xA5A5A5A5 && start == 0xA5A5A5A5 && end == 0xA5A5A5A5);
        return;
    }
    FUZZ_CHECK(version == model.version && start == model.start && end == model.end);
    // Cut just past the tag, the text holds the same first tag.
    ZkU32 v2 = 0, s2 = 0, e2 = 0;
    FUZZ_CHECK(CorxJKW2FindMessageTag(ctx, pieces.prefix, pieces.suffix, reinterpret_cast<const char *>(text.data()),
                                      end, lowest, highest, &v2, &s2, &e2) == 1);
    FUZZ_CHECK(v2 == version && s2 == start && e2 == end);
    // Written again, the tag is the bytes found (without regard to case),
    // unless its digits carry a leading zero.
    char *formatted = nullptr;
    FUZZ_CHECK(CorxJKW2FormatMessageTag(ctx, pieces.prefix, pieces.suffix, nullptr, version, 0, &formatted) == 0);
    const std::string again(formatted);
    void *block = formatted;
    ZkFree(ctx, &block);
    const std::string tag = copy.substr(start, end - start);
    const std::size_t prefixLength = std::char_traits<char>::length(pieces.prefix);
    const std::size_t suffixLength = std::char_traits<char>::length(pieces.suffix);
    const std::string digits = tag.substr(prefixLength, tag.size() - prefixLength - suffixLength);
    if (!digits.empty() && (digits[0] != '0' || digits.size() == 1)) {
        FUZZ_CHECK(again.size() == tag.size());
        FUZZ_CHECK(sameAt(tag, 0, again));
    }
}

void checkSplit(ZkLibCtx *ctx, Input &in) {
    const Exact text(in.rest(), in.restSize());
    const std::string copy(reinterpret_cast<const char *>(in.rest()), in.restSize());
    std::size_t model = std::string::npos;
    for (std::size_t at = 0; at + 14 <= copy.size(); ++at)
        if (sameAt(copy, at, "${MessageData}")) {
            model = at;
            break;
        }
    const char *carrier = reinterpret_cast<const char *>(text.data());
    const char *head = nullptr, *tail = nullptr;
    ZkU32 headLength = 0xA5A5A5A5, tailLength = 0xA5A5A5A5;
    const int status =
        CorxJKW2FindMessageDataInTemplate(ctx, carrier, ZkU32(text.size()), &head, &headLength, &tail, &tailLength);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_NO_MESSAGE_DATA_VAR});
    FUZZ_CHECK((status == 0) == (model != std::string::npos));
    if (status != 0) {
        FUZZ_CHECK(head == nullptr && tail == nullptr && headLength == 0xA5A5A5A5 && tailLength == 0xA5A5A5A5);
        return;
    }
    FUZZ_CHECK(head == carrier && headLength == model);
    FUZZ_CHECK(tail == carrier + model + 14 && tailLength == text.size() - model - 14);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 65536)
        return 0;
    ZkLibCtx *ctx = context();
    void *errors = nullptr;
    if (ZkGetLibCtxParam(ctx, ZkLibCtxParamErrorCtx, &errors) == 0 && errors != nullptr)
        ZkClearErrorCtx(static_cast<ZkErrorCtx *>(errors));
    Input in(data, size);
    const std::uint8_t control = in.byte();
    if ((control & 1) == 0)
        checkTagFinder(ctx, control, in);
    else
        checkSplit(ctx, in);
    return 0;
}

} // namespace jkw2_carrier_fuzz
