/*
 * qx_libctx_fpe.cpp - QX::LibraryContext: format-preserving protection of
 * single values, lists and one value under every key number.
 */
#include <algorithm>

#include "quiblumo/qx_library_context.hpp"

#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::firstTexts;
using detail::kBufferTooSmall;
using detail::lumo;
using detail::OutBuffer;
using detail::OutBufferList;
using detail::wholeText;
using detail::wholeTextOrAbsent;

namespace {

using OneCall = decltype(&::QxFPEProtect); /* QxFPEAccess has the same shape */
using ListCall = decltype(&::QxFPEProtectList);

/* The five texts of the FPE calls: identity and options absent when
 * empty; each whole (17 for a NUL inside). */
struct FpeTexts {
    // Format, method and info go through wholeText, so an empty one is still passed as a text,
    // whereas an empty identity or options becomes absent. Just pointers are kept, so the strings
    // must outlive this object.
    FpeTexts(const std::string &identity, const std::string &format, const std::string &options,
             const std::string &authMethod, const std::string &authInfo)
        : who(wholeTextOrAbsent(identity)), form(wholeText(format)), opts(wholeTextOrAbsent(options)),
          method(wholeText(authMethod)), info(wholeText(authInfo))
    {
    }
    const char *who;
    const char *form;
    const char *opts;
    const char *method;
    const char *info;
};

// Shared body of FPEProtect and FPEAccess, which differ just in the function pointer they pass as
// call. The lambda makes one try with the buffer it is given and leaves the length in reported for
// the retry helper.
std::string oneValue(OneCall call, QjLibCtx *ctx, const std::string &identity, const std::string &format,
                     const std::string &options, const std::string &authMethod, const std::string &authInfo,
                     const std::string &value)
{
    const FpeTexts texts(identity, format, options, authMethod, authInfo);
    const char *in = wholeText(value);
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &out) {
        return call(ctx, texts.who, texts.form, texts.opts, texts.method, texts.info, in, out.chars(), out.size(),
                    &reported);
    };
    // Format-preserving output is usually as long as its input, so the first buffer is the value
    // plus its NUL: 6 bytes for \"12345\". A longer result is left to the retry.
    return detail::prefixWithOneRetry(static_cast<uint32_t>(value.size()) + 1, reported, attempt);
}

// Shared body of the two list methods. It sizes all outputs alike, tries once with a size taken
// from the inputs and, after 22, once more with the reported size. Only the first count values
// take part.
std::vector<std::string> valueList(ListCall call, QjLibCtx *ctx, const std::string &identity,
                                   const std::string &format, const std::string &options,
                                   const std::string &authMethod, const std::string &authInfo,
                                   const std::vector<std::string> &values, unsigned int count)
{
    const std::vector<const char *> entries = firstTexts(values, count);
    // The C call wants an array of const void pointers. An array of const char pointers is a
    // different type, so the entries are converted one by one into a second vector, which must
    // live through both tries.
    const std::vector<const void *> inputs(entries.begin(), entries.end());
    const FpeTexts texts(identity, format, options, authMethod, authInfo);
    std::size_t longest = 0;
    // This indexes values directly, so count must not exceed values.size(). With count 0 the loop
    // is skipped, longest stays 0 and the first size is 1.
    for (unsigned int i = 0; i < count; ++i)
        longest = std::max(longest, values[i].size());

    uint32_t reported = 0;
    auto attempt = [&](OutBufferList &outs, uint32_t size) {
        return call(ctx, texts.who, texts.form, texts.opts, texts.method, texts.info, inputs.data(), count,
                    reinterpret_cast<void *const *>(outs.pointers()), size, &reported);
    };
    // One size serves every output, so it follows the longest input: values of 4, 9 and 6
    // characters give buffers of 10 bytes.
    const uint32_t firstSize = static_cast<uint32_t>(longest) + 1;
    {
        OutBufferList first(count, firstSize);
        // The size is passed beside the list because the C call takes one size for all its
        // outputs.
        int status = attempt(first, firstSize);
        if (status == 0)
            return first.texts();
        // Status 22 falls through to the retry, after the first buffers are released at the end of
        // this scope. Other codes must leave through CheckStatus.
        if (status != kBufferTooSmall)
            CheckStatus(status);
    }
    // The size is saved before the second attempt, which writes to reported again. A reported
    // length of 20 gives 21 bytes per buffer. Another 22 ends in CheckStatus, not in a third try.
    const uint32_t secondSize = reported + 1;
    OutBufferList second(count, secondSize);
    CheckStatus(attempt(second, secondSize));
    return second.texts();
}

} // namespace

std::string LibraryContext::FPEProtect(const std::string &identity, const std::string &format,
                                       const std::string &options, const std::string &authMethod,
                                       const std::string &authInfo, const std::string &value)
{
    // The function is taken from the table in use at the moment of the call, so a table installed
    // for a test takes effect here too.
    return oneValue(lumo().QxFPEProtect, handle_, identity, format, options, authMethod, authInfo, value);
}

std::string LibraryContext::FPEAccess(const std::string &identity, const std::string &format,
                                      const std::string &options, const std::string &authMethod,
                                      const std::string &authInfo, const std::string &value)
{
    return oneValue(lumo().QxFPEAccess, handle_, identity, format, options, authMethod, authInfo, value);
}

std::vector<std::string> LibraryContext::FPEProtectList(const std::string &identity, const std::string &format,
                                                        const std::string &options, const std::string &authMethod,
                                                        const std::string &authInfo,
                                                        const std::vector<std::string> &values, unsigned int count)
{
    return valueList(lumo().QxFPEProtectList, handle_, identity, format, options, authMethod, authInfo, values,
                     count);
}

std::vector<std::string> LibraryContext::FPEAccessList(const std::string &identity, const std::string &format,
                                                       const std::string &options, const std::string &authMethod,
                                                       const std::string &authInfo,
                                                       const std::vector<std::string> &values, unsigned int count)
{
    return valueList(lumo().QxFPEAccessList, handle_, identity, format, options, authMethod, authInfo, values,
                     count);
}

// Takes two calls: the first learns how many results there are and how long the longest is, the
// second fills the buffers. Unlike the single-value methods, it passes an empty identity as an
// empty text and not as absent.
std::vector<std::string> LibraryContext::FPEProtectWithAllKeys(const std::string &identity,
                                                               const std::string &format,
                                                               const std::string &authMethod,
                                                               const std::string &authInfo,
                                                               const std::string &plaintext)
{
    const char *who = wholeText(identity);
    const char *form = wholeText(format);
    const char *method = wholeText(authMethod);
    const char *info = wholeText(authInfo);
    const char *in = wholeText(plaintext);
    uint32_t count = 0;
    uint32_t longest = 0;
    /* The size query: no outputs, so the answer is 22 with the two sizes. */
    int status = lumo().QxFPEProtectWithAllKeys(handle_, who, form, method, info, in, nullptr, nullptr, 0, 0,
                                                &count, &longest);
    // A status of 0 would pass CheckStatus unnoticed and let the code go on as if the sizes had
    // been answered, so it is turned into 1. The expected 22 skips the check.
    if (status != kBufferTooSmall)
        CheckStatus(status == 0 ? 1 /* QJ_ERROR_GENERAL: a query cannot succeed */ : status);

    OutBufferList outs(count, longest + 1);
    // count and longest go in by value and also by address, so the call gets the sizes of the
    // query while it may store new ones.
    CheckStatus(lumo().QxFPEProtectWithAllKeys(handle_, who, form, method, info, in, nullptr, outs.pointers(),
                                               count, longest, &count, &longest));
    return outs.texts();
}

} // namespace QX
