/*
 * qx_aes_args.h - the argument checks the AES methods make before calling
 * the Lumo API, which reads lengths it is never given: 16 vector bytes
 * from a non-NULL vector, and every list entry at the first entry's
 * length.
 */
#ifndef QUIBLUMO_JAVA_BINDING_QX_AES_ARGS_H
#define QUIBLUMO_JAVA_BINDING_QX_AES_ARGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "quiblumo/qx_data.hpp"
#include "quiblumo/qx_exception.hpp"
#include "java-binding/qx/qx_call_helpers.h"

namespace QX {
namespace detail {

constexpr uint32_t kAesBlockLength = 16;
constexpr int kInvalidInputLength = 18; /* QJ_ERROR_INVALID_INPUT_LENGTH */

/* The vector for the Lumo API: NULL when empty, its bytes when exactly 16
 * long; any other length throws 18. */
inline const unsigned char *aesVector(const Data &iv)
{
    if (iv.GetLength() == 0)
        return nullptr;
    if (iv.GetLength() != kAesBlockLength)
        throw Exception(kInvalidInputLength, std::string());
    return iv.GetData();
}

/* The one input length of a list: the first entry's (std::out_of_range
 * for an empty list); an entry of another length throws 18. */
inline uint32_t aesListLength(const std::vector<Data> &entries)
{
    const uint32_t length = rangeChecked(entries, 0).GetLength();
    for (const Data &entry : entries)
        if (entry.GetLength() != length)
            throw Exception(kInvalidInputLength, std::string());
    return length;
}

} // namespace detail
} // namespace QX

#endif /* QUIBLUMO_JAVA_BINDING_QX_AES_ARGS_H */
