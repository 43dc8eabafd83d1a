/*
 * qx_data.cpp - QX::Data, a reference-counted byte buffer that owns or
 * borrows its bytes.
 */
#include "quiblumo/qx_data.hpp"

#include <cstring>

namespace QX {

// The bytes are left uninitialised, and the count of 1 stands for the Data that creates the body.
Data::Impl::Impl(uint32_t length) : bytes(new unsigned char[length]), length(length), refCount(1), owns(true) {}

// Without copy the body only points at the caller's bytes and never frees them, so the caller must
// keep them alive as long as the body is used.
Data::Impl::Impl(unsigned char *source, uint32_t length, bool copy)
    : bytes(copy ? new unsigned char[length] : source), length(length), refCount(1), owns(copy)
{
    if (copy && length != 0)
        std::memcpy(bytes, source, length);
}

Data::Impl::~Impl()
{
    if (owns)
        delete[] bytes;
}

// Length 0 gets no body at all, so GetData answers nullptr and GetLength 0.
Data::Data(uint32_t length) : body_(length == 0 ? nullptr : new Impl(length)) {}

Data::Data(unsigned char *bytes, uint32_t length, bool copy)
    : body_(length == 0 ? nullptr : new Impl(bytes, length, copy))
{
}

// body_ must be null before Set runs, because Set compares it and releases it.
Data::Data(const Data &other) : body_(nullptr)
{
    Set(other);
}

Data::~Data()
{
    Release();
}

Data &Data::operator=(const Data &other)
{
    Set(other);
    return *this;
}

void Data::Release()
{
    if (body_ == nullptr)
        return;
    if (--body_->refCount == 0)
        delete body_;
    body_ = nullptr;
}

void Data::Set(unsigned char *bytes, uint32_t length, bool copy)
{
    /* The new body first: bytes may lie in the current one. */
    Impl *fresh = length == 0 ? nullptr : new Impl(bytes, length, copy);
    Release();
    body_ = fresh;
}

void Data::Set(const Data &other)
{
    if (body_ == other.body_)
        return;
    if (other.body_ == nullptr) {
        Release();
        return;
    }
    // Borrowed bytes may vanish before the new holder does, so they are copied into an owning
    // body. Only owning bodies are shared by count.
    if (!other.body_->owns) {
        Set(other.body_->bytes, other.body_->length, true);
        return;
    }
    Impl *shared = other.body_;
    ++shared->refCount;
    Release();
    body_ = shared;
}

void Data::Clear()
{
    Set(nullptr, 0, true);
}

void Data::SetLength(uint32_t length)
{
    if (body_ != nullptr && body_->length >= length) {
        body_->length = length;
        return;
    }
    if (length == 0)
        return;
    // Growing from 10 to 16 copies the 10 old bytes and leaves the last 6 uninitialised. The new
    // body owns its bytes even if the old one borrowed them.
    Impl *fresh = new Impl(length);
    if (body_ != nullptr && body_->length != 0)
        std::memcpy(fresh->bytes, body_->bytes, body_->length);
    Release();
    body_ = fresh;
}

unsigned char *Data::GetData() const
{
    return body_ != nullptr ? body_->bytes : nullptr;
}

uint32_t Data::GetLength() const
{
    return body_ != nullptr ? body_->length : 0;
}

} // namespace QX
