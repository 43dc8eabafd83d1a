/*
 * qx_libctx_utils.cpp - QX::LibraryContext: digests and Base64.  These
 * methods size their output once and do not retry.
 */
#include "quiblumo/qx_library_context.hpp"

#include "java-binding/qx/qx_call_helpers.h"
#include "java-binding/qx/qx_lumo_calls.h"

namespace QX {

using detail::inputBytes;
using detail::lumo;
using detail::OutBuffer;

namespace {
/* Room for every digest the Lumo API makes (SHA-512: 64 bytes). */
constexpr uint32_t kDigestBufferSize = 70;
/* The FIPS 186 generator kind reads this many seed bytes, whatever the
 * buffer holds: a seed of another length is refused before the call. */
constexpr unsigned int kSha1GeneratorKind = 64;
constexpr uint32_t kSha1GeneratorSeedLength = 20;
constexpr int kInvalidInputLength = 18; /* QJ_ERROR_INVALID_INPUT_LENGTH */
} // namespace

Data LibraryContext::Digest(unsigned int kind, const Data &seed, const Data &input)
{
    if (kind == kSha1GeneratorKind && seed.GetLength() != kSha1GeneratorSeedLength)
        throw Exception(kInvalidInputLength, std::string());
    OutBuffer out(kDigestBufferSize);
    uint32_t reported = 0;
    CheckStatus(lumo().QxDigest(handle_, kind, seed.GetData(), inputBytes(input), input.GetLength(), out.bytes(),
                                out.size(), &reported));
    return out.data(reported);
}

Data LibraryContext::Base64Encode(unsigned int flags, const Data &input)
{
    OutBuffer out(2 * input.GetLength() + 6);
    uint32_t reported = 0;
    CheckStatus(lumo().QxBase64Encode(handle_, flags, inputBytes(input), input.GetLength(), out.chars(), out.size(),
                                      &reported));
    return out.data(reported);
}

Data LibraryContext::Base64Decode(unsigned int flags, const Data &input)
{
    OutBuffer out(input.GetLength() + 1);
    uint32_t reported = 0;
    CheckStatus(lumo().QxBase64Decode(handle_, flags, reinterpret_cast<const char *>(inputBytes(input)),
                                      input.GetLength(), out.bytes(), out.size(), &reported));
    return out.data(reported);
}

} // namespace QX
