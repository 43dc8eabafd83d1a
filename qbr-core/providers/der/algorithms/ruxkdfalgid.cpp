// ruxkdfalgid.cpp - the DER coder of the RUX-KDF key identifier
// ({arc}.6.1.1), and the body shared with the DUKPT BDK coder.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/algorithms/kdfkeyalgid.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/oids.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_kdf_keys.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace qbr::der {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint32_t kOidLength = 10;
constexpr std::uint32_t kEncodedLength = 4 + kOidLength; // 30 0C 06 0A + identifier

// The memory table of a library context the caller may not have given.
ZkMemoryCtx *memoryOf(ZkLibCtx *ctx) { return qbr::isLibCtx(ctx) ? ctx->memory : nullptr; }

// For a decode request the library context comes from the object being
// decoded into, when there is one: the algorithm object in the caller's slot
// (kind 807) or the key or parameter object itself (808 to 811).  Anything
// else is never dereferenced.
const ZkObject *decodeTarget(const ZkDerCoderInfo *info, void *object) {
    if (info == nullptr || object == nullptr)
        return nullptr;
    const ZkU32 kind = info->decode.kind;
    const ZkObject *candidate = nullptr;
    if (kind == ZK_DER_DECODE_ALGORITHM_ID)
        candidate = *static_cast<ZkObject *const *>(object);
    else if (kind >= ZK_DER_DECODE_PUBLIC_KEY && kind <= ZK_DER_DECODE_PARAMETERS)
        candidate = object;
    return qbr::isObject(candidate) ? candidate : nullptr;
}

int encode(const KdfKeyCoderTraits &traits, ZkDerEncodeForm &form, void *object, const ErrorSite &err) {
    if (object != nullptr || form.outLen == nullptr || form.object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    *form.outLen = kEncodedLength;
    if (form.out == nullptr || form.outSize < kEncodedLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    std::array<std::uint8_t, kEncodedLength> der{};
    ByteBuilder builder(der.data(), der.size());
    if (!putElement(builder, kSequence, [&](ByteBuilder &content) {
            return putElement(content, kObjectId, traits.oid->data(), kOidLength);
        }) ||
        builder.length() != kEncodedLength)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (ZkMemoryCtx *memory = memoryOf(form.libCtx); memory != nullptr)
        memory->Memcpy(form.out, der.data(), kEncodedLength, memory);
    else
        std::memcpy(form.out, der.data(), kEncodedLength);
    return 0;
}

int match(const KdfKeyCoderTraits &traits, ZkDerMatchForm &form, void *object, const ErrorSite &err) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (form.oidLen != kOidLength)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    ZkMemoryCtx *memory = memoryOf(form.libCtx);
    const int difference = memory != nullptr ? memory->Memcmp(form.oid, traits.oid->data(), kOidLength, memory)
                                             : std::memcmp(form.oid, traits.oid->data(), kOidLength);
    if (difference != 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *form.typeCode = traits.typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = reinterpret_cast<ZkDerParamFunction>(traits.keyParam);
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

} // namespace

int kdfKeyCoder(const KdfKeyCoderTraits &traits, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    // Each selector checks its own arguments (the coder protocol).
    return Entry(traits.sourceFile, traits.function).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(info->encode.libCtx);
            return encode(traits, info->encode, object, err);
        case ZK_SEL_DER_MATCH:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(info->match.libCtx);
            return match(traits, info->match, object, err);
        case ZK_SEL_DER_DECODE:
            // Nothing is ever built from these identifiers: the walk goes on.
            err.setObject(decodeTarget(info, object));
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        default:
            // Accepts (804) included: a fixed identifier never claims an object.
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

} // namespace qbr::der

extern "C" ZK_EXPORT int ZkDerCoderRUXKDF(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    static constexpr qbr::der::KdfKeyCoderTraits kTraits{&qbr::oid::kRuxKdfKey, ZK_DER_TYPE_RUX_KDF_KEY,
                                                         ZkKeyParamRUXKDF,
                                                         "qbr-core/providers/der/algorithms/ruxkdfalgid",
                                                         "ZkDerCoderRUXKDF"};
    return qbr::der::kdfKeyCoder(kTraits, info, object, selector);
}
