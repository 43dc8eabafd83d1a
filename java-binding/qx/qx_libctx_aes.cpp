/*
 * qx_libctx_aes.cpp - QX::LibraryContext: AES protection of single byte
 * strings and of lists, and the identity a message names.
 */
#include "quiblumo/qx_library_context.hpp"

#include "java-binding/qx/qx_aes_args.h"
#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::aesListLength;
using detail::aesVector;
using detail::inputBytes;
using detail::kBufferTooSmall;
using detail::lumo;
using detail::OutBuffer;
using detail::wholeText;

namespace {

/* Room a message needs beyond its plaintext on the first try. */
constexpr uint32_t kProtectExtra = 32;

/* count byte buffers of one size with the pointer array the list calls
 * take; wiped before release when they may hold plaintext. */
class ByteBufferList {
public:
    // Builds the buffers and, in step with them, an array of their addresses, so entry i of both
    // belongs together. Reserving first keeps emplace_back from moving earlier buffers after their
    // addresses were taken. The wipe mark is set on each buffer as soon as it exists, so a later
    // allocation that fails still finds it set.
    ByteBufferList(std::size_t count, uint32_t size, bool wipe) : wipe_(wipe)
    {
        buffers_.reserve(count);
        pointers_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            buffers_.emplace_back(size);
            if (wipe)
                buffers_.back().wipeOnRelease();
            pointers_.push_back(buffers_.back().bytes());
        }
    }
    // The array and the buffers it points to belong to this object, so the pointers are good just
    // as long as the list lives.
    unsigned char *const *pointers() const { return pointers_.data(); }
    /* One owning QX::Data of the first length bytes per buffer.  Should a
     * copy fail, the copies made so far are wiped before they go. */
    std::vector<Data> data(uint32_t length) const
    {
        std::vector<Data> result;
        try {
            // With the room reserved up front, push_back does not regrow the vector, and copies
            // already made are not moved to new storage while the loop runs.
            result.reserve(buffers_.size());
            for (const OutBuffer &buffer : buffers_)
                result.push_back(buffer.data(length));
        } catch (...) {
            // Only lists marked for wiping need this. A copy may have no bytes at all, hence the
            // null test before the cleanse.
            if (wipe_)
                for (Data &copy : result)
                    if (copy.GetData() != nullptr)
                        OPENSSL_cleanse(copy.GetData(), copy.GetLength());
            throw;
        }
        return result;
    }

private:
    std::vector<OutBuffer> buffers_;
    std::vector<unsigned char *> pointers_;
    bool wipe_;
};

/* The list shape: first buffers of the input length + 1, one retry after
 * 22 at the reported length + 1; attempt(buffers, size) makes the call. */
template <typename Attempt>
std::vector<Data> listWithOneRetry(std::size_t count, uint32_t inputLength, const uint32_t &reported, bool wipe,
                                   Attempt &&attempt)
{
    {
        // The inner scope releases the first set of buffers, wiping them where asked, before the
        // second set is allocated. With inputLength 16 each first buffer has 17 bytes.
        ByteBufferList first(count, inputLength + 1, wipe);
        const int status = attempt(first, inputLength + 1);
        if (status == 0)
            return first.data(reported);
        // Status 22 alone may go on to the retry. CheckStatus has to leave by exception for the
        // other codes, or the second round would run with a length that was not reported for it.
        if (status != kBufferTooSmall)
            CheckStatus(status);
    }
    // reported is a reference to the variable that attempt fills, so it now holds the length from
    // the failed call. If that is 48, the second buffers have 49 bytes. A further 22 is not
    // retried but goes to CheckStatus.
    ByteBufferList second(count, reported + 1, wipe);
    CheckStatus(attempt(second, reported + 1));
    return second.data(reported);
}

/* The three texts of the AES calls, each whole (17 for a NUL inside). */
struct AesTexts {
    // Stores plain pointers and owns no text, so the three strings must outlive this object. The
    // callers pass their own parameters, which last until the method returns.
    AesTexts(const std::string &identity, const std::string &authMethod, const std::string &authInfo)
        : who(wholeText(identity)), method(wholeText(authMethod)), info(wholeText(authInfo))
    {
    }
    const char *who;
    const char *method;
    const char *info;
};

/* The entries' bytes for the Lumo API. */
std::vector<const unsigned char *> entryPointers(const std::vector<Data> &entries)
{
    // The result borrows the entries' bytes, in the same order as the entries; the entries must
    // stay alive and unchanged while it is in use.
    std::vector<const unsigned char *> pointers;
    pointers.reserve(entries.size());
    for (const Data &entry : entries)
        pointers.push_back(inputBytes(entry));
    return pointers;
}

} // namespace

Data LibraryContext::AESProtect(const std::string &identity, const std::string &authMethod,
                                const std::string &authInfo, unsigned int algorithm, const Data &iv,
                                const Data &plaintext)
{
    const AesTexts texts(identity, authMethod, authInfo);
    const unsigned char *vector = aesVector(iv);
    uint32_t reported = 0;
    // The lambda captures by reference, so it writes the length into the same reported that the
    // retry helper reads. It takes the size from the buffer it is given and can therefore serve
    // both tries.
    auto attempt = [&](OutBuffer &out) {
        return lumo().QxAESProtect(handle_, texts.who, texts.method, texts.info, algorithm, vector,
                                   inputBytes(plaintext), plaintext.GetLength(), out.bytes(), out.size(), &reported);
    };
    // A plaintext of 16 bytes gets a first buffer of 48. The false means no wiping, as the output
    // is ciphertext.
    return detail::dataWithOneRetry(plaintext.GetLength() + kProtectExtra, reported, false, attempt);
}

Data LibraryContext::AESAccess(const std::string &identity, const std::string &authMethod,
                               const std::string &authInfo, unsigned int algorithm, const Data &ciphertext)
{
    const AesTexts texts(identity, authMethod, authInfo);
    uint32_t reported = 0;
    auto attempt = [&](OutBuffer &out) {
        return lumo().QxAESAccess(handle_, texts.who, texts.method, texts.info, algorithm,
                                  inputBytes(ciphertext), ciphertext.GetLength(), out.bytes(), out.size(),
                                  &reported);
    };
    // The first buffer is as large as the ciphertext. The true asks for wiping, because here the
    // output buffer receives plaintext.
    return detail::dataWithOneRetry(ciphertext.GetLength(), reported, true, attempt);
}

std::vector<Data> LibraryContext::AESProtectList(const std::string &identity, const std::string &authMethod,
                                                 const std::string &authInfo, unsigned int algorithm,
                                                 const Data &iv, const std::vector<Data> &plaintexts)
{
    const AesTexts texts(identity, authMethod, authInfo);
    const unsigned char *vector = aesVector(iv);
    // The C call takes one length for the whole list, so the entries have to share it;
    // aesListLength supplies that length before pointers to them are collected.
    const uint32_t length = aesListLength(plaintexts);
    const std::vector<const unsigned char *> inputs = entryPointers(plaintexts);
    const uint32_t count = static_cast<uint32_t>(plaintexts.size());
    uint32_t reported = 0;
    auto attempt = [&](const ByteBufferList &outs, uint32_t size) {
        return lumo().QxAESProtectList(handle_, texts.who, texts.method, texts.info, algorithm, vector,
                                       inputs.data(), count, length, outs.pointers(), size, &reported);
    };
    // Protected output is not wiped; the access call below passes true for its plaintext.
    return listWithOneRetry(plaintexts.size(), length, reported, false, attempt);
}

std::vector<Data> LibraryContext::AESAccessList(const std::string &identity, const std::string &authMethod,
                                                const std::string &authInfo, unsigned int algorithm,
                                                const std::vector<Data> &ciphertexts)
{
    const AesTexts texts(identity, authMethod, authInfo);
    const uint32_t length = aesListLength(ciphertexts);
    const std::vector<const unsigned char *> inputs = entryPointers(ciphertexts);
    const uint32_t count = static_cast<uint32_t>(ciphertexts.size());
    uint32_t reported = 0;
    auto attempt = [&](const ByteBufferList &outs, uint32_t size) {
        return lumo().QxAESAccessList(handle_, texts.who, texts.method, texts.info, algorithm,
                                      inputs.data(), count, length, outs.pointers(), size, &reported);
    };
    // Both the buffers and, if copying them out fails, the finished copies are wiped, since they
    // hold plaintext.
    return listWithOneRetry(ciphertexts.size(), length, reported, true, attempt);
}

// Asks for the size first and then fetches the text into a buffer of just that size, so there is
// no first guess as in the methods above. Status 0 from the size query means there was nothing to
// fetch and gives an empty string; 22 is the normal answer and leads to the second call.
std::string LibraryContext::AESGetCiphertextIdentity(const Data &ciphertext)
{
    /* The size query: no buffer; the reported length counts the NUL. */
    uint32_t reported = 0;
    const int status = lumo().QxAESGetCiphertextIdentity(handle_, inputBytes(ciphertext), ciphertext.GetLength(),
                                                         nullptr, 0, &reported);
    if (status == 0)
        return std::string();
    if (status != kBufferTooSmall)
        CheckStatus(status);
    // The reported length already counts the NUL, so no byte is added here. The second call writes
    // reported again, and prefix works with that newer value.
    OutBuffer out(reported);
    CheckStatus(lumo().QxAESGetCiphertextIdentity(handle_, inputBytes(ciphertext), ciphertext.GetLength(),
                                                  out.chars(), out.size(), &reported));
    return out.prefix(reported);
}

} // namespace QX
