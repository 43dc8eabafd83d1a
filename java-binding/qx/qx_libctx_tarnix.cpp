/*
 * qx_libctx_tarnix.cpp - QX::LibraryContext: secure files on disk, made,
 * read and listed through the Lumo API (qx_tarnix.h).
 */
#include "quiblumo/qx_library_context.hpp"

#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::authRecord;
using detail::firstTexts;
using detail::kBufferTooSmall;
using detail::lumo;
using detail::OutBuffer;
using detail::OutBufferList;
using detail::wholeText;
using detail::wholeTextOrAbsent;

namespace {

/* First size of the path and signer-report buffers. */
constexpr uint32_t kFirstTextSize = 100;
/* The listing: first entries and their size, then the size per entry of
 * the retry. */
constexpr uint32_t kFirstNameCount = 10;
// Room for one name in the first listing call, which thus uses 10 buffers of 256 bytes.
constexpr uint32_t kFirstNameSize = 256;
// The listing call reports a count but no name length, so the retry cannot derive this size and
// uses a fixed, larger one.
constexpr uint32_t kRetryNameSize = 512;

/* The read shape: two buffers (signer report, output path) of 100 bytes;
 * after 22 both replaced by buffers of their own reported length + 1 and
 * one more call.  attempt(signer, path) makes the call and stores the two
 * lengths.  The path comes first in the result. */
template <typename Attempt>
std::vector<std::string> readWithOneRetry(const uint32_t &signerLen, const uint32_t &pathLen, Attempt &&attempt)
{
    {
        // The inner scope frees both first buffers before the larger pair is made. The attempt
        // takes the signer first, while the result lists the path first; keep the two orders apart
        // when changing either.
        OutBuffer signer(kFirstTextSize), path(kFirstTextSize);
        const int status = attempt(signer, path);
        if (status == 0)
            return {path.text(), signer.text()};
        // Only 22 may reach the retry; CheckStatus has to leave by exception for other codes.
        if (status != kBufferTooSmall)
            CheckStatus(status);
    }
    // Both lengths are references to variables of the caller, filled by the failed attempt. Both
    // buffers are replaced even if one was large enough: lengths of 30 for the signer and 140 for
    // the path give 31 and 141 bytes. The sizes are used here before the next attempt overwrites
    // the lengths.
    OutBuffer signer(signerLen + 1), path(pathLen + 1);
    CheckStatus(attempt(signer, path));
    return {path.text(), signer.text()};
}

} // namespace

// Returns the path that the C call reports, which is read from its own output buffer and not taken
// from outputPath. The first buffer has 100 bytes, and a path that does not fit makes the whole
// create call run a second time with the same arguments.
std::string LibraryContext::CreateTarnix(unsigned int version, const std::string &inputPath,
                                         const std::string &outputPath, const std::vector<std::string> &recipients,
                                         unsigned int count, const std::string &sender,
                                         const std::string &authMethod, const std::string &authInfo)
{
    // The list borrows the recipients' texts and must live through both tries, as the lambda reads
    // it each time.
    const std::vector<const char *> list = firstTexts(recipients, count);
    const char *in = wholeText(inputPath);
    const char *out = wholeText(outputPath);
    const char *from = wholeText(sender);
    const char *method = wholeText(authMethod);
    const char *info = wholeText(authInfo);
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &path) {
        return lumo().QxCreateTarnix(handle_, version, in, out, list.data(), count, from, method, info, path.chars(),
                                     path.size(), &reported);
    };
    return detail::prefixWithOneRetry(kFirstTextSize, reported, attempt);
}

// Does the same work with an authentication record in place of the two method texts. Here an empty
// sender is passed as absent, while the overload above passes it as an empty text.
void LibraryContext::CreateTarnix(unsigned int version, const std::string &inputPath, const std::string &outputPath,
                                  const std::vector<std::string> &recipients, unsigned int count,
                                  const std::string &sender, int authMethod, const std::string &sharedSecret,
                                  const std::string &userName, const std::string &password)
{
    const std::vector<const char *> list = firstTexts(recipients, count);
    const char *in = wholeText(inputPath);
    const char *out = wholeText(outputPath);
    const char *from = wholeTextOrAbsent(sender);
    // The lambda passes the address of this record, so it has to stay in scope until the retry
    // helper returns.
    const QxAuthParams auth = authRecord(authMethod, sharedSecret, userName, password);
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &path) {
        return lumo().qxAuth_CreateTarnix(handle_, version, in, out, list.data(), count, from, &auth, path.chars(),
                                          path.size(), &reported);
    };
    // The path is not returned, but the call still needs a buffer for it, and the retry is still
    // needed when that buffer is too small.
    detail::prefixWithOneRetry(kFirstTextSize, reported, attempt);
}

// Gives two strings, the output path first and the signer report second. The lambda stores the two
// lengths in the variables that readWithOneRetry holds by reference, which is how the retry learns
// its sizes.
std::vector<std::string> LibraryContext::ReadTarnix(unsigned int version, const std::string &inputPath,
                                                    const std::string &outputPath, const std::string &reader,
                                                    unsigned int option, const std::string &authMethod,
                                                    const std::string &authInfo)
{
    const char *in = wholeText(inputPath);
    const char *out = wholeText(outputPath);
    const char *who = wholeText(reader);
    const char *method = wholeText(authMethod);
    const char *info = wholeText(authInfo);
    uint32_t signerLen = 0, pathLen = 0;
    auto attempt = [&](OutBuffer &signer, OutBuffer &path) {
        return lumo().QxReadTarnix(handle_, version, in, out, who, option, method, info, signer.chars(),
                                   signer.size(), &signerLen, path.chars(), path.size(), &pathLen);
    };
    return readWithOneRetry(signerLen, pathLen, attempt);
}

// Differs from the overload above in how the caller authenticates: a record built from four values
// replaces the two texts. Buffers, retry and order of the result are the same.
std::vector<std::string> LibraryContext::ReadTarnix(unsigned int version, const std::string &inputPath,
                                                    const std::string &outputPath, const std::string &reader,
                                                    unsigned int option, int authMethod,
                                                    const std::string &sharedSecret, const std::string &userName,
                                                    const std::string &password)
{
    const char *in = wholeText(inputPath);
    const char *out = wholeText(outputPath);
    const char *who = wholeText(reader);
    const QxAuthParams auth = authRecord(authMethod, sharedSecret, userName, password);
    uint32_t signerLen = 0, pathLen = 0;
    auto attempt = [&](OutBuffer &signer, OutBuffer &path) {
        return lumo().qxAuth_ReadTarnix(handle_, version, in, out, who, option, &auth, signer.chars(),
                                        signer.size(), &signerLen, path.chars(), path.size(), &pathLen);
    };
    return readWithOneRetry(signerLen, pathLen, attempt);
}

// Lists names with a first try of 10 entries and, after 22, one retry with as many entries as the
// first call reported. Unused entries are cut off, so the result has no padding strings.
std::vector<std::string> LibraryContext::GetTarnixAccessList(unsigned int version, const std::string &path)
{
    const char *in = wholeText(path);
    uint32_t count = 0;
    {
        OutBufferList names(kFirstNameCount, kFirstNameSize);
        const int status =
            lumo().QxGetTarnixAccessList(handle_, version, in, names.pointers(), kFirstNameCount, kFirstNameSize,
                                         &count);
        if (status == 0) {
            std::vector<std::string> all = names.texts();
            // texts() covers all 10 buffers, so the result is cut to the reported count: 3 names
            // leave 3 strings. The upper bound of 10 keeps resize from adding empty strings should
            // the count be larger.
            all.resize(count < kFirstNameCount ? count : kFirstNameCount);
            return all;
        }
        if (status != kBufferTooSmall)
            CheckStatus(status);
    }
    // The second call overwrites count, so the number of buffers actually made is kept apart. With
    // 25 reported first and 24 afterwards, 24 names are returned; a count of 26 is held at 25.
    const uint32_t entries = count;
    OutBufferList names(entries, kRetryNameSize);
    CheckStatus(lumo().QxGetTarnixAccessList(handle_, version, in, names.pointers(), entries, kRetryNameSize,
                                             &count));
    std::vector<std::string> all = names.texts();
    all.resize(count < entries ? count : entries);
    return all;
}

} // namespace QX
