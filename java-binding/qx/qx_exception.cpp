/*
 * qx_exception.cpp - QX::Exception, QX::BufferTooSmallException and the
 * status checks.
 */
#include "quiblumo/qx_exception.hpp"

#include "quiblumo/qj_errors.h"

namespace QX {

// An empty description is replaced by the library's text for the status, which is why the checks
// below pass an empty string.
Exception::Exception(int status, const std::string &description) : status_(status), description_(description)
{
    if (description_.empty())
        description_ = qj_GetLumoAPIErrorCodeString(status);
}

Exception::~Exception() = default;

BufferTooSmallException::BufferTooSmallException(unsigned int requiredLength)
    : Exception(22, std::string()), requiredLength_(requiredLength)
{
}

BufferTooSmallException::~BufferTooSmallException() = default;

// A null pointer is reported as status 3, and any other pointer passes.
void CheckPointer(void *pointer)
{
    if (pointer == nullptr)
        throw Exception(3, std::string());
}

void CheckStatus(int status)
{
    if (status != 0)
        throw Exception(status, std::string());
}

// The listed statuses return normally, so the caller must still look at the status to tell them
// from success. Status 577 returns, for example, while 17 throws.
void CheckExceptionalStatus(int status)
{
    switch (status) {
    case 0:
    case 22:  /* QJ_ERROR_BUFFER_TOO_SMALL */
    case 538: /* QJ_ERROR_CHOOSE_RECIPIENT */
    case 577: /* QJ_ERROR_ASYNC_DOWNLOAD */
    case 579: /* QJ_ERROR_DOWNLOAD_PENDING */
    case 580: /* QJ_ERROR_DOWNLOAD_PREVIOUS */
        return;
    default:
        throw Exception(status, std::string());
    }
}

void CheckBufferTooSmallStatus(int status, unsigned int requiredLength)
{
    // Status 22 has to be caught before CheckStatus, which would throw a plain Exception without
    // the required length.
    if (status == 22)
        throw BufferTooSmallException(requiredLength);
    CheckStatus(status);
}

} // namespace QX
