/*
 * qx_fpe.cpp - QX::FPE, a long-lived Lumo FPE object.
 */
#include "quiblumo/qx_fpe_class.hpp"

#include <memory>

#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::authRecord;
using detail::kBufferTooSmall;
using detail::lumo;
using detail::OutBuffer;
using detail::rangeChecked;
using detail::wholeText;
using detail::wholeTextOrAbsent;

namespace {

/* The key-number queries offer this many entries and do not retry. */
constexpr uint32_t kKeyNumberCapacity = 500;
/* First sizes of the outputs. */
constexpr uint32_t kProtectExtra = 100;
constexpr uint32_t kFullIdentityFirstSize = 100;

/* QjGetKeyNumbers into a fresh array; keyNumbers (when given) receives the
 * numbers on success. */
QjGetKeyNumbersParams_v1 queryKeyNumbers(QxFPEObject *handle, std::vector<int> *keyNumbers)
{
    // The record's keyNumbers points into the local array, which is freed on return. Callers may
    // therefore read the counts and the current number from the returned copy, but must not follow
    // that pointer.
    QjGetKeyNumbersParams_v1 params = QjGetKeyNumbersParamsDefaults_v1;
    std::unique_ptr<ZkU32[]> array(new ZkU32[kKeyNumberCapacity]());
    params.keyNumbers = array.get();
    params.keyNumbersBufferSize = kKeyNumberCapacity;
    int status = lumo().QjGetKeyNumbers(handle, &params);
    if (status == 0 && keyNumbers != nullptr) {
        // The count comes from the library and is capped at the array's size: a count of 620
        // copies 500 entries, a count of 3 copies 3.
        const uint32_t count =
            params.keyNumbersCount < kKeyNumberCapacity ? params.keyNumbersCount : kKeyNumberCapacity;
        for (uint32_t i = 0; i < count; ++i)
            keyNumbers->push_back(static_cast<int>(array[i]));
    }
    CheckStatus(status);
    return params;
}

} // namespace

// An empty identity or options text is passed as NULL, while an empty format or authentication
// text is passed as an empty string. All of them are checked before the create call, so a NUL
// inside throws 17 with no object made.
FPE::FPE(const LibraryContext &context, unsigned int charset, const std::string &identity,
         const std::string &format, const std::string &options, int authMethod, const std::string &sharedSecret,
         const std::string &userName, const std::string &password, int mode)
    : handle_(nullptr)
{
    const char *who = wholeTextOrAbsent(identity);
    const char *form = wholeText(format);
    const char *opts = wholeTextOrAbsent(options);
    const QxAuthParams auth = authRecord(authMethod, sharedSecret, userName, password);
    QxFPEObject *made = nullptr;
    const int status = lumo().qxAuth_CreateFPEObject(context.GetLibCtx(), charset, who, form, opts, &auth,
                                                     static_cast<ZkU32>(mode), &made);
    adopt(status, made);
}

FPE::FPE(const LibraryContext &context, unsigned int charset, const std::string &identity,
         const std::string &format, const std::string &options, const std::string &authMethod,
         const std::string &authInfo, int mode)
    : handle_(nullptr)
{
    // The text rules match the other constructor's. Here the method and its information go to the
    // library as two strings instead of a record.
    const char *who = wholeTextOrAbsent(identity);
    const char *form = wholeText(format);
    const char *opts = wholeTextOrAbsent(options);
    const char *method = wholeText(authMethod);
    const char *info = wholeText(authInfo);
    QxFPEObject *made = nullptr;
    const int status = lumo().QxCreateFPEObject(context.GetLibCtx(), charset, who, form, opts, method, info,
                                                static_cast<ZkU32>(mode), &made);
    adopt(status, made);
}

// A throwing constructor never reaches ~FPE, so an object handed back with a failure must be
// destroyed here. handle_ changes only on success.
void FPE::adopt(int status, QxFPEObject *made)
{
    if (status != 0) {
        /* The Lumo API leaves nothing behind on failure; should it hand an
         * object back all the same, it goes now. */
        if (made != nullptr)
            lumo().QxDestroyFPEObject(&made);
        CheckStatus(status);
    }
    handle_ = made;
}

FPE::~FPE()
{
    // The handle stays null if the library reports success without giving an object, and then
    // there is nothing to destroy.
    if (handle_ != nullptr)
        lumo().QxDestroyFPEObject(&handle_);
}

// Fills the list that GetKeyNumber reads, so it has to be called first. The old numbers are
// cleared before the query and the new ones swapped in after it, so a failed query leaves an empty
// list and not stale numbers.
int FPE::PrepGetKeyNumbers()
{
    keyNumbers_.clear();
    std::vector<int> numbers;
    QjGetKeyNumbersParams_v1 params = queryKeyNumbers(handle_, &numbers);
    keyNumbers_.swap(numbers);
    return static_cast<int>(params.keyNumbersCount);
}

int FPE::GetKeyNumber(int index)
{
    // A negative index is refused before the cast to an unsigned type, with the same error text as
    // an index past the end. Before any successful PrepGetKeyNumbers each index is out of range.
    if (index < 0)
        throw std::out_of_range("vector::_M_range_check");
    return rangeChecked(keyNumbers_, static_cast<std::size_t>(index));
}

int FPE::GetCurrentKeyNumber()
{
    // The nullptr skips collecting the list, since only the current number in the record is
    // wanted.
    return static_cast<int>(queryKeyNumbers(handle_, nullptr).currentKeyNumber);
}

// The value goes with its length, so a NUL inside is passed on and not refused as in Access. A
// 16-byte value gets a first buffer of 116 bytes, and after status 22 there is one more try at the
// reported length plus one.
std::string FPE::Protect__(const std::string &value, int keyNumber)
{
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &out) {
        return lumo().QxintFPEObjectProtectWithLength_withKeyNum(
            handle_, static_cast<ZkU32>(keyNumber), reinterpret_cast<const unsigned char *>(value.c_str()),
            static_cast<ZkU32>(value.size()), out.bytes(), out.size(), &reported);
    };
    return detail::prefixWithOneRetry(static_cast<uint32_t>(value.size()) + kProtectExtra, reported, attempt);
}

std::string FPE::Protect(const std::string &value)
{
    return Protect__(value, 0);
}

std::string FPE::Access(const std::string &value)
{
    // This call takes no input length and reads up to the NUL, so a value with a NUL inside throws
    // 17 instead of being cut short.
    const char *in = wholeText(value);
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &out) {
        return lumo().QxFPEObjectAccess(handle_, in, out.chars(), out.size(), &reported);
    };
    // The extra byte leaves room for a terminating NUL: 16 characters give a first buffer of 17.
    return detail::prefixWithOneRetry(static_cast<uint32_t>(value.size()) + 1, reported, attempt);
}

std::string FPE::GetFullIdentity()
{
    /* The reported length counts the terminating NUL, on success and on
     * 22 alike: the second buffer is exactly that long. */
    uint32_t reported = 0;
    OutBuffer first(kFullIdentityFirstSize);
    int status = lumo().QxintFPEObjectGetFullIdentity(handle_, first.chars(), first.size(), &reported);
    // A reported 12 gives 11 characters, dropping the NUL. The test for 0 keeps the unsigned
    // subtraction from wrapping to a huge length.
    if (status == 0)
        return first.prefix(reported == 0 ? 0 : reported - 1);
    if (status != kBufferTooSmall)
        CheckStatus(status);
    // No byte is added here, unlike in prefixWithOneRetry, because the NUL is already counted: a
    // reported 101 gives a buffer of 101 and a string of 100.
    OutBuffer second(reported);
    CheckStatus(lumo().QxintFPEObjectGetFullIdentity(handle_, second.chars(), second.size(), &reported));
    return second.prefix(reported == 0 ? 0 : reported - 1);
}

} // namespace QX
