// strings.cpp - string functions over a library context's memory table.
//
// Each function reaches Strlen, Memcmp, Memmove, Memset and Tolower through
// a TextOps view of the context.  A caller that hands in something that is
// not a library context still gets the right answer from the view's own byte
// loops: these functions have no status through which to refuse it.
#include "qbr-core/crypto/object/strings.h"

#include <climits>

#include "qbr-core/crypto/object/text_ops.h"

using qbr::TextOps;

char *CorxStrcpy(char *destination, const char *source, ZkLibCtx *ctx) {
    if (destination == nullptr || source == nullptr)
        return destination;
    const TextOps ops(ctx);
    ops.move(destination, source, ops.length(source) + 1);
    return destination;
}

char *CorxStrncpy(char *destination, const char *source, std::uint32_t n, ZkLibCtx *ctx) {
    if (destination == nullptr || source == nullptr || n == 0)
        return destination;
    const TextOps ops(ctx);
    // Never look past n bytes of the source: it need not be terminated
    // within them.
    std::uint32_t length = 0;
    while (length < n && source[length] != '\0')
        ++length;
    ops.move(destination, source, length);
    if (length < n)
        ops.fill(destination + length, 0, n - length);
    return destination;
}

char *CorxStrcat(char *destination, const char *source, ZkLibCtx *ctx) {
    if (destination == nullptr || source == nullptr)
        return destination;
    const TextOps ops(ctx);
    ops.move(destination + ops.length(destination), source, ops.length(source) + 1);
    return destination;
}

int CorxStrcmp(const char *first, const char *second, ZkLibCtx *ctx) {
    if (first == nullptr || second == nullptr)
        return first == second ? 0 : (first == nullptr ? -1 : 1);
    const TextOps ops(ctx);
    const std::uint32_t firstLength = ops.length(first);
    const std::uint32_t secondLength = ops.length(second);
    const std::uint32_t common = firstLength < secondLength ? firstLength : secondLength;
    if (const int order = ops.compare(first, second, common); order != 0)
        return order < 0 ? -1 : 1;
    if (firstLength == secondLength)
        return 0;
    return firstLength < secondLength ? -1 : 1;
}

int CorxCaseInsensitiveCompareBuffers(const char *first, std::uint32_t firstLength, const char *second,
                                      std::uint32_t secondLength, ZkLibCtx *ctx) {
    if (first == nullptr)
        firstLength = 0;
    if (second == nullptr)
        secondLength = 0;
    const TextOps ops(ctx);
    const std::uint32_t common = firstLength < secondLength ? firstLength : secondLength;
    for (std::uint32_t i = 0; i < common; ++i) {
        const int a = ops.lower(static_cast<unsigned char>(first[i]));
        const int b = ops.lower(static_cast<unsigned char>(second[i]));
        if (a != b)
            return a - b;
    }
    const long long difference = static_cast<long long>(firstLength) - static_cast<long long>(secondLength);
    if (difference > INT_MAX)
        return INT_MAX;
    if (difference < INT_MIN)
        return INT_MIN;
    return static_cast<int>(difference);
}

int CorxStricmp(const char *first, const char *second, ZkLibCtx *ctx) {
    const TextOps ops(ctx);
    const std::uint32_t firstLength = first != nullptr ? ops.length(first) : 0;
    const std::uint32_t secondLength = second != nullptr ? ops.length(second) : 0;
    return CorxCaseInsensitiveCompareBuffers(first, firstLength, second, secondLength, ctx);
}

namespace {

// The first position at which pattern occurs in text, comparing bytes through
// equal(); NULL when there is none.
template <typename Equal>
const char *findPattern(const char *text, std::uint32_t textLength, const char *pattern,
                        std::uint32_t patternLength, Equal equal) {
    if (patternLength == 0)
        return text;
    if (patternLength > textLength)
        return nullptr;
    for (std::uint32_t start = 0; start <= textLength - patternLength; ++start) {
        std::uint32_t matched = 0;
        while (matched < patternLength && equal(text[start + matched], pattern[matched]))
            ++matched;
        if (matched == patternLength)
            return text + start;
    }
    return nullptr;
}

} // namespace

const char *CorxStrstr(const char *text, const char *pattern, ZkLibCtx *ctx) {
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    const TextOps ops(ctx);
    return findPattern(text, ops.length(text), pattern, ops.length(pattern),
                       [](char a, char b) { return a == b; });
}

const char *CorxStristr(const char *text, const char *pattern, ZkLibCtx *ctx) {
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    const TextOps ops(ctx);
    return findPattern(text, ops.length(text), pattern, ops.length(pattern), [&ops](char a, char b) {
        return ops.lower(static_cast<unsigned char>(a)) == ops.lower(static_cast<unsigned char>(b));
    });
}

const char *CorxStrchr(const char *text, std::uint32_t length, int character, ZkLibCtx *ctx) {
    if (text == nullptr)
        return nullptr;
    if (length == 0)
        length = TextOps(ctx).length(text);
    const char wanted = static_cast<char>(character);
    for (std::uint32_t i = 0; i < length; ++i)
        if (text[i] == wanted)
            return text + i;
    return nullptr;
}

namespace {

// The length of the initial run of text whose bytes are (or are not, when
// inSet is false) among the bytes of set.
std::uint32_t spanOf(const char *text, const char *set, bool inSet) {
    if (text == nullptr)
        return 0;
    bool member[UCHAR_MAX + 1] = {};
    if (set != nullptr)
        for (const char *p = set; *p != '\0'; ++p)
            member[static_cast<unsigned char>(*p)] = true;
    std::uint32_t length = 0;
    while (text[length] != '\0' && member[static_cast<unsigned char>(text[length])] == inSet)
        ++length;
    return length;
}

} // namespace

std::uint32_t CorxStrspn(const char *text, const char *accepted) { return spanOf(text, accepted, true); }

std::uint32_t CorxStrcspn(const char *text, const char *rejected) { return spanOf(text, rejected, false); }
