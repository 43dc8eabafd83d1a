// charset_hook.h - the character-set conversion hook and string byte
// lengths, which every layer from the object model up passes text through.
#pragma once

#include <cstdint>

#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_string.h"

// The hook through which a name, identity or similar text passes between the
// application's character set and UTF-8.  This library converts nothing:
// *output is input itself, *outputLength its length (inputLength, or the
// string's length for -1) and *allocated NULL (free it when it is not).
// object is any toolkit object or a library context.  ZK_ERROR_NULL_ARG for a NULL input or
// out pointer; ZK_ERROR_INVALID_OBJ when object is not an object; ZK_ERROR_INVALID_INPUT_LENGTH for a
// negative length other than -1.
int CorxUTF8ConvertAlloc(const void *object, void *reserved, int direction, int reserved2, const char *input,
                         int inputLength, char **allocated, const char **output, std::uint32_t *outputLength);

// The byte length of a string in the context's (single-byte) character set.
using CorxStringByteLength = std::uint32_t (*)(ZkLibCtx *ctx, const char *string);
std::uint32_t CorxNormalStringByteLen(ZkLibCtx *ctx, const char *string);

// The shared body of the alternate character-set implementations.  No
// converter is available in this library: always ZK_ERROR_UNSUPPORTED,
// recorded, with *record untouched.
int CorxAltCharSetGeneral(ZkLibCtx *ctx, ZkAltCharSetRecord **record, std::uint32_t selector,
                          const char *converterName, std::uint32_t converterNameLength,
                          CorxStringByteLength byteLength);
