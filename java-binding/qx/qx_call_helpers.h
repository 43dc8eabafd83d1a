/*
 * qx_call_helpers.h - small helpers shared by the QX methods: the texts
 * handed to the Lumo API (whole, or absent when empty), range-checked list
 * access, the authentication record, and the owned output buffers of the
 * call-and-retry shape.
 */
#ifndef QUIBLUMO_JAVA_BINDING_QX_CALL_HELPERS_H
#define QUIBLUMO_JAVA_BINDING_QX_CALL_HELPERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "quiblumo/qx_auth.h"
#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"

namespace QX {
namespace detail {

/* The Lumo API's status for a short output buffer. */
constexpr int kBufferTooSmall = 22;

/* QJ_ERROR_INVALID_INPUT: a text that would reach the Lumo API cut short. */
constexpr int kInvalidInput = 17;

/* Element index of a list, or std::out_of_range with the text the Java
 * binding reports.  Thrown explicitly: the standard library's at() adds
 * the index and size to its text, which would change that message. */
template <typename T>
const T &rangeChecked(const std::vector<T> &list, std::size_t index)
{
    if (index >= list.size())
        throw std::out_of_range("vector::_M_range_check");
    return list[index];
}

/* The characters of a text for the Lumo API, which reads texts up to their
 * NUL: a NUL inside would make it another, shorter text (another secret,
 * identity or path), so it throws 17.  Callers take every text before the
 * first call or object. */
inline const char *wholeText(const std::string &text)
{
    if (text.find('\0') != std::string::npos)
        throw Exception(kInvalidInput, std::string());
    return text.c_str();
}

/* wholeText, NULL for an empty text ("absent when empty"). */
inline const char *wholeTextOrAbsent(const std::string &text)
{
    return text.empty() ? nullptr : wholeText(text);
}

/* The first count entries as the Lumo API's array of texts (never a NULL
 * array, also for count 0): std::out_of_range for a count above the
 * list's size (before any entry is looked at), 17 for an entry holding a
 * NUL. */
inline std::vector<const char *> firstTexts(const std::vector<std::string> &list, unsigned int count)
{
    if (count > list.size())
        rangeChecked(list, count);
    std::vector<const char *> out;
    out.reserve(count == 0 ? 1 : count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(wholeText(list[i]));
    if (count == 0)
        out.push_back(nullptr);
    return out;
}

/* An authentication record that lends the caller's texts (each whole, also
 * when empty); the Lumo API copies what it keeps. */
inline QxAuthParams authRecord(int method, const std::string &sharedSecret, const std::string &userName,
                               const std::string &password)
{
    QxAuthParams auth;
    auth.sharedSecret = const_cast<char *>(wholeText(sharedSecret));
    auth.userName = const_cast<char *>(wholeText(userName));
    auth.password = const_cast<char *>(wholeText(password));
    auth.method = static_cast<ZkU32>(method);
    return auth;
}

/* An output buffer of the methods: zero-filled heap bytes freed on every
 * path; a buffer that may receive plaintext is wiped first (wipeOnRelease). */
class OutBuffer {
public:
    explicit OutBuffer(uint32_t size) : bytes_(new unsigned char[size == 0 ? 1 : size]()), size_(size) {}
    OutBuffer(OutBuffer &&) = default;
    OutBuffer &operator=(OutBuffer &&) = delete;
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;
    ~OutBuffer()
    {
        if (wipe_ && bytes_)
            OPENSSL_cleanse(bytes_.get(), size_ == 0 ? 1 : size_);
    }
    void wipeOnRelease() { wipe_ = true; }
    unsigned char *bytes() { return bytes_.get(); }
    char *chars() { return reinterpret_cast<char *>(bytes_.get()); }
    uint32_t size() const { return size_; }
    /* The first length bytes (never more than the buffer holds). */
    std::string prefix(uint32_t length) const
    {
        return std::string(reinterpret_cast<const char *>(bytes_.get()), length < size_ ? length : size_);
    }
    /* The text up to its NUL, within the buffer. */
    std::string text() const
    {
        const char *chars = reinterpret_cast<const char *>(bytes_.get());
        return std::string(chars, strnlen(chars, size_));
    }
    /* An owning QX::Data of the first length bytes. */
    Data data(uint32_t length) const
    {
        return Data(bytes_.get(), length < size_ ? length : size_, true);
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    uint32_t size_;
    bool wipe_ = false;
};

/* The call-and-retry shape of the single-value methods: attempt with a
 * buffer of firstSize; after 22, once more at the reported length plus one
 * (no third call); any other status goes to CheckStatus.  Answers the
 * reported length's bytes.  attempt stores the length into reported. */
template <typename Attempt>
std::string prefixWithOneRetry(uint32_t firstSize, const uint32_t &reported, Attempt &&attempt)
{
    OutBuffer first(firstSize);
    const int status = attempt(first);
    if (status == 0)
        return first.prefix(reported);
    if (status != kBufferTooSmall)
        CheckStatus(status);
    OutBuffer second(reported + 1);
    CheckStatus(attempt(second));
    return second.prefix(reported);
}

/* prefixWithOneRetry's shape for byte results: an owning QX::Data of the
 * reported length.  wipe: the buffers are wiped before release (they may
 * hold plaintext). */
template <typename Attempt>
Data dataWithOneRetry(uint32_t firstSize, const uint32_t &reported, bool wipe, Attempt &&attempt)
{
    {
        OutBuffer first(firstSize);
        if (wipe)
            first.wipeOnRelease();
        const int status = attempt(first);
        if (status == 0)
            return first.data(reported);
        if (status != kBufferTooSmall)
            CheckStatus(status);
    }
    OutBuffer second(reported + 1);
    if (wipe)
        second.wipeOnRelease();
    CheckStatus(attempt(second));
    return second.data(reported);
}

/* count buffers of one size with the pointer array the list calls take
 * (never a NULL array, also for count 0). */
class OutBufferList {
public:
    OutBufferList(std::size_t count, uint32_t size)
    {
        buffers_.reserve(count);
        pointers_.reserve(count == 0 ? 1 : count);
        for (std::size_t i = 0; i < count; ++i) {
            buffers_.emplace_back(size);
            pointers_.push_back(buffers_.back().chars());
        }
        if (count == 0)
            pointers_.push_back(nullptr);
    }
    char **pointers() { return pointers_.data(); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        result.reserve(buffers_.size());
        for (const OutBuffer &buffer : buffers_)
            result.push_back(buffer.text());
        return result;
    }

private:
    std::vector<OutBuffer> buffers_;
    std::vector<char *> pointers_;
};

/* The bytes of an input buffer; an empty buffer gives a valid pointer to
 * no bytes (the C functions refuse NULL input even with length 0). */
inline const unsigned char *inputBytes(const Data &data)
{
    static const unsigned char kNoBytes[1] = {0};
    return data.GetData() != nullptr ? data.GetData() : kNoBytes;
}

} // namespace detail
} // namespace QX

#endif /* QUIBLUMO_JAVA_BINDING_QX_CALL_HELPERS_H */
