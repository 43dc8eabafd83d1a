/*
 * qx_data.hpp - QX::Data, the byte buffer of the QX classes.
 *
 * A QX::Data is a handle on a reference-counted body (QX::Data::Impl):
 * copies and assignments share the bytes instead of copying them.  A body
 * either owns its bytes (allocated by it, freed with it) or borrows the
 * caller's bytes, which it never frees.  A borrowing buffer is never shared:
 * copying it makes an owning copy of the bytes, so borrowed bytes are only
 * seen through the buffer that was set on them, and must outlive it.
 *
 * The empty buffer has no body: GetData() is NULL and GetLength() 0.
 *
 * Threads: the reference count is a plain integer.  A buffer and every copy
 * that shares its body belong to one thread at a time.
 *
 * Allocation failures leave as std::bad_alloc with the buffer unchanged.
 */
#ifndef QUIBLUMO_QX_DATA_HPP
#define QUIBLUMO_QX_DATA_HPP

#include <cstdint>

#include "qx_class_export.hpp"

namespace QX {

class QX_CLASS_EXPORT Data {
public:
    /* The shared body. */
    class QX_CLASS_EXPORT Impl {
    public:
        /* length uninitialised owned bytes; count 1. */
        explicit Impl(uint32_t length);
        /* copy true: an owned copy of length bytes of bytes; false: the body
         * refers to bytes itself.  Count 1. */
        Impl(unsigned char *bytes, uint32_t length, bool copy);
        /* Frees the bytes when the body owns them. */
        ~Impl();
        Impl(const Impl &) = delete;
        Impl &operator=(const Impl &) = delete;

        unsigned char *bytes;
        uint32_t length;
        int32_t refCount;
        bool owns;
    };

    /* Empty for 0; otherwise length uninitialised owned bytes. */
    explicit Data(uint32_t length = 0);
    /* Empty for length 0 (bytes not looked at); otherwise a body made from
     * the three values (copy false: borrows bytes). */
    Data(unsigned char *bytes, uint32_t length, bool copy);
    /* Shares other's body, or owns a copy when other borrows its bytes. */
    Data(const Data &other);
    /* Releases the body. */
    ~Data();
    /* Set(other); returns *this. */
    Data &operator=(const Data &other);

    /* Makes the new body (length not 0) before releasing the current one,
     * so a buffer may be set from its own bytes; length 0 empties it. */
    void Set(unsigned char *bytes, uint32_t length, bool copy);
    /* Shares other's body (nothing happens when already shared, the empty
     * buffer included); empties this one when other is empty; takes an
     * owned copy when other borrows its bytes. */
    void Set(const Data &other);
    /* Releases the body; the buffer is empty afterwards. */
    void Clear();
    /* Not longer than the body: the body's length becomes length in place
     * (every sharer sees it; 0 leaves a body of length 0, GetData() still
     * non-NULL).  Longer, or no body: a fresh owned body of length bytes
     * for this buffer only, the old bytes at its front and the rest
     * uninitialised (length 0 on the empty buffer changes nothing). */
    void SetLength(uint32_t length);

    /* The bytes, or NULL when empty. */
    unsigned char *GetData() const;
    /* The length, 0 when empty. */
    uint32_t GetLength() const;

private:
    void Release();

    Impl *body_;
};

} // namespace QX

#endif /* QUIBLUMO_QX_DATA_HPP */
