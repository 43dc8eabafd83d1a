/*
 * qx_exception.hpp - the exceptions of the QX classes and the checks that
 * turn a Lumo API status (qj_error_codes.h, 0 for success) into one.
 *
 * Every method of QX::LibraryContext, QX::FPE and QX::QjVersion passes the
 * final status of its Lumo call to QX::CheckStatus, so a failure arrives as
 * a QX::Exception carrying that status.  The methods retry a short output
 * buffer themselves: QX::BufferTooSmallException never leaves them; it is
 * offered, with CheckPointer and CheckExceptionalStatus, to callers that
 * drive the C functions directly.
 *
 * The exceptions are thrown by value and caught by reference.  They are not
 * derived from std::exception; a handler for QX::Exception also catches
 * QX::BufferTooSmallException.  Failing to allocate the description leaves
 * as std::bad_alloc.
 */
#ifndef QUIBLUMO_QX_EXCEPTION_HPP
#define QUIBLUMO_QX_EXCEPTION_HPP

#include <string>

#include "qx_class_export.hpp"

namespace QX {

/* A failure status of the Lumo API with its description. */
class QX_CLASS_EXPORT Exception {
public:
    /* Keeps status and a copy of description; an empty description is
     * replaced by the status's QJ_ERROR_... name, or "Unknown error" for a
     * status without a name, so the description is never empty. */
    Exception(int status, const std::string &description);
    ~Exception();

    /* The status that caused the exception. */
    int GetStatus() const { return status_; }
    /* The description: the caller's text or the status name. */
    const std::string &GetDescription() const { return description_; }

private:
    int status_;
    std::string description_;
};

/* Status 22 (QJ_ERROR_BUFFER_TOO_SMALL) with the length the call needs. */
class QX_CLASS_EXPORT BufferTooSmallException : public Exception {
public:
    /* Status 22, description "QJ_ERROR_BUFFER_TOO_SMALL". */
    explicit BufferTooSmallException(unsigned int requiredLength);
    ~BufferTooSmallException();

    /* The output length the Lumo API reported as needed. */
    unsigned int GetRequiredLength() const { return requiredLength_; }

private:
    unsigned int requiredLength_;
};

/* Returns for a non-null pointer; throws Exception(3, "") (description
 * "QJ_ERROR_MEMORY") for null. */
QX_CLASS_EXPORT void CheckPointer(void *pointer);

/* Returns for 0; throws Exception(status, "") otherwise. */
QX_CLASS_EXPORT void CheckStatus(int status);

/* Returns for 0 and for the statuses the Lumo API keeps out of its error
 * records: 22, 538, 577, 579 and 580; throws Exception(status, "") for any
 * other. */
QX_CLASS_EXPORT void CheckExceptionalStatus(int status);

/* Throws BufferTooSmallException(requiredLength) for 22; otherwise exactly
 * as CheckStatus(status). */
QX_CLASS_EXPORT void CheckBufferTooSmallStatus(int status, unsigned int requiredLength);

} // namespace QX

#endif /* QUIBLUMO_QX_EXCEPTION_HPP */
