// blockalgid.cpp - the shared block-cipher identifier coder.
//
// Encode writes the identifier of an AES, DES or triple-DES object with the
// IV (and, for CFB, the segment size) the object holds; decode builds such
// an object from an identifier; match names the identifier; accepts tells
// ZkFindDerCoder whether the object is of this identifier's cipher, mode,
// padding and (when the object has been keyed) key size.
#include "qbr-core/providers/der/source/blockalgid.h"

#include <cstring>
#include <memory>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

ASN1_SEQUENCE(Asn1CFBParams) = {
    ASN1_SIMPLE(Asn1CFBParams, iv, ASN1_OCTET_STRING),
    ASN1_SIMPLE(Asn1CFBParams, transfer, ASN1_INTEGER),
} ASN1_SEQUENCE_END(Asn1CFBParams)

IMPLEMENT_ASN1_FUNCTIONS(Asn1CFBParams)

namespace {

constexpr const char *kSource = "qbr-core/providers/der/source/blockalgid";
constexpr const char *kFunction = "CorxDerCoderBlockCipher";

constexpr std::uint8_t kTagOctetString = 0x04;

// The block length of each cipher the descriptors name.
constexpr ZkU32 blockLengthOf(ZkU32 cipherCode) { return cipherCode == ZK_CIPHER_SUBTYPE_AES ? 16u : 8u; }

constexpr ZkU32 modeOf(ZkU32 modeCode) { return modeCode & ZK_VARIANT_FEEDBACK_MASK; }

bool isSegmentSize(std::uint64_t bits, ZkU32 blockLength) {
    return bits == 1 || bits == 8 || bits == 8u * blockLength;
}

// Identifiers compare with the library context's compare function when there
// is one; lengths first, so that a short identifier is never read past its
// end.
bool sameOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const CorxBlockCipherDescriptor &d) {
    if (oid == nullptr || oidLen != d.oidLen)
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(oid, d.oid, oidLen, ctx->memory) == 0;
    return std::memcmp(oid, d.oid, oidLen) == 0;
}

// An algorithm object of the descriptor's class, cipher and mode.
bool isDescribedObject(ZkAlgorithmObject *object, const CorxBlockCipherDescriptor &d) {
    return object->algClass == ZK_ALG_CLASS_BLOCK_CIPHER && object->subtype == d.cipherCode &&
           object->variant == d.modeCode && qbr::block::classOf(object) != nullptr;
}

// A parameter buffer from the object's memory table, freed on every path.
class ParamBuffer {
public:
    explicit ParamBuffer(ZkMemoryCtx *memory) : memory_(memory) {}
    ~ParamBuffer() { qbr::tableFree(memory_, data_); }
    ParamBuffer(const ParamBuffer &) = delete;
    ParamBuffer &operator=(const ParamBuffer &) = delete;

    std::uint8_t *allocate(ZkU32 size) {
        data_ = static_cast<std::uint8_t *>(qbr::tableAlloc(memory_, size, 0, kFunction, __LINE__));
        length_ = data_ == nullptr ? 0 : size;
        return data_;
    }
    const std::uint8_t *data() const { return data_; }
    ZkU32 length() const { return length_; }

private:
    ZkMemoryCtx *memory_;
    std::uint8_t *data_ = nullptr;
    ZkU32 length_ = 0;
};

struct CfbParamsDeleter {
    void operator()(Asn1CFBParams *p) const { Asn1CFBParams_free(p); }
};
struct AlgorithmDeleter {
    void operator()(ZkAlgorithmObject *p) const { ZkDestroyAlgorithmObject(&p); }
};

// The IV the object holds: the block length exactly (which the feedback
// set-up enforces), so that it always fits a one-octet DER length.
int objectVector(ZkAlgorithmObject *object, const CorxBlockCipherDescriptor &d, const qbr::ErrorSite &err,
                 const std::uint8_t **vector, ZkU32 *length) {
    const CorxBlockClassCtx *block = qbr::block::classOf(object);
    const ZkU32 blockLength = blockLengthOf(d.cipherCode);
    if (block->cls.vector == nullptr || block->cls.vectorLength != blockLength)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no IV of the block length");
    *vector = block->cls.vector;
    *length = blockLength;
    return 0;
}

int encodeOctetStringParams(ZkAlgorithmObject *object, const CorxBlockCipherDescriptor &d,
                            const qbr::ErrorSite &err, ParamBuffer &params) {
    const std::uint8_t *vector = nullptr;
    ZkU32 length = 0;
    if (int status = objectVector(object, d, err, &vector, &length); status != 0)
        return status;
    std::uint8_t *out = params.allocate(length + 2);
    if (out == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::ByteBuilder builder(out, length + 2);
    if (!qbr::der::putElement(builder, kTagOctetString, vector, length))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

int encodeCfbParams(ZkAlgorithmObject *object, const CorxBlockCipherDescriptor &d, const qbr::ErrorSite &err,
                    ParamBuffer &params) {
    const std::uint8_t *vector = nullptr;
    ZkU32 length = 0;
    if (int status = objectVector(object, d, err, &vector, &length); status != 0)
        return status;
    const std::uint32_t bits = qbr::block::feedbackBitsOf(object);
    if (!isSegmentSize(bits, length))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no CFB segment size recorded");
    std::unique_ptr<Asn1CFBParams, CfbParamsDeleter> cfb(Asn1CFBParams_new());
    if (!cfb)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (ASN1_OCTET_STRING_set(cfb->iv, vector, static_cast<int>(length)) != 1 ||
        ASN1_INTEGER_set_uint64(cfb->transfer, bits) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const int measured = i2d_Asn1CFBParams(cfb.get(), nullptr);
    if (measured <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    unsigned char *out = params.allocate(static_cast<ZkU32>(measured));
    if (out == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (i2d_Asn1CFBParams(cfb.get(), &out) != measured)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

int encode(ZkDerEncodeForm &form, const CorxBlockCipherDescriptor &d, qbr::ErrorSite &err) {
    if (form.object == nullptr || form.outLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(form.object))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    auto *object = qbr::asAlgorithm(form.object);
    err.setObject(object);
    if (!isDescribedObject(object, d))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "object of another cipher or mode");
    // An identifier that names another key size than the one the object has
    // been keyed with would make the receiver fail (or pick another cipher).
    if (const std::uint32_t keyBits = qbr::block::keyBitsOf(object); keyBits != 0 && keyBits != d.keyBits)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "object keyed for another key size");
    ParamBuffer params(qbr::memoryOf(object));
    switch (modeOf(d.modeCode)) {
    case ZK_FEEDBACK_NONE:
        break;
    case ZK_FEEDBACK_CBC:
    case ZK_FEEDBACK_OFB:
        if (int status = encodeOctetStringParams(object, d, err, params); status != 0)
            return status;
        break;
    case ZK_FEEDBACK_CFB:
        if (int status = encodeCfbParams(object, d, err, params); status != 0)
            return status;
        break;
    default:
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    const ZkU32 outSize = form.out == nullptr ? 0 : form.outSize;
    // A coder may be called directly without a context: the object's serves.
    ZkLibCtx *ctx = qbr::isLibCtx(form.libCtx) ? form.libCtx : qbr::header(object)->libCtx;
    int status = CorxEncodeAlgId(ctx, d.oid, d.oidLen, params.data(), params.length(), 1, form.out,
                                 outSize, form.outLen);
    // 22 is the measuring answer, not a failure worth a record.
    return status == ZK_ERROR_BUFFER_TOO_SMALL ? status : err.pass(status, __LINE__);
}

// CBC and OFB parameters: exactly 04, the block length, the IV.  Anything
// else (absent, another tag, a long-form length, another IV length,
// trailing octets) is not this coder's to read.
bool readOctetStringParams(const Asn1Encoded *params, ZkU32 blockLength, ZkFeedbackInfo *feedback) {
    if (params == nullptr || params->data == nullptr || params->length != blockLength + 2)
        return false;
    qbr::ByteReader in(params->data, params->length);
    const std::uint8_t *vector = nullptr;
    if (!in.expectU8(kTagOctetString) || !in.expectU8(static_cast<std::uint8_t>(blockLength)) ||
        !in.readBytes(blockLength, vector))
        return false;
    feedback->vector.data = const_cast<std::uint8_t *>(vector);
    feedback->vector.len = blockLength;
    return true;
}

// CFB parameters: the whole of the parameter octets must be one
// SEQUENCE { OCTET STRING of the block length, INTEGER 1, 8 or 8 * block }.
// cfb keeps the IV alive for the caller.
int readCfbParams(const Asn1Encoded *params, ZkU32 blockLength, const qbr::ErrorSite &err,
                  std::unique_ptr<Asn1CFBParams, CfbParamsDeleter> &cfb, ZkFeedbackInfo *feedback) {
    if (params == nullptr || params->data == nullptr || params->length == 0 || params->length > 0x7FFFFFFFu)
        return ZK_ERROR_UNKNOWN_BER;
    cfb.reset(Asn1CFBParams_new());
    if (!cfb)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const unsigned char *cursor = params->data;
    Asn1CFBParams *slot = cfb.get();
    if (d2i_Asn1CFBParams(&slot, &cursor, static_cast<long>(params->length)) == nullptr) {
        cfb.release(); // d2i frees the structure it was handed when it fails
        return ZK_ERROR_UNKNOWN_BER;
    }
    if (cursor != params->data + params->length)
        return ZK_ERROR_UNKNOWN_BER;
    if (ASN1_STRING_length(cfb->iv) != static_cast<int>(blockLength))
        return ZK_ERROR_UNKNOWN_BER;
    // Negative values and values beyond 64 bits fail here.
    std::uint64_t bits = 0;
    if (ASN1_INTEGER_get_uint64(&bits, cfb->transfer) != 1 || !isSegmentSize(bits, blockLength))
        return ZK_ERROR_UNKNOWN_BER;
    feedback->vector.data = const_cast<unsigned char *>(ASN1_STRING_get0_data(cfb->iv));
    feedback->vector.len = blockLength;
    feedback->feedbackBits = static_cast<ZkU32>(bits);
    return 0;
}

ZkAlgorithmParam feedbackFor(ZkU32 mode) {
    switch (mode) {
    case ZK_FEEDBACK_CBC: return ZkFeedbackCBC;
    case ZK_FEEDBACK_CFB: return ZkFeedbackCFB;
    case ZK_FEEDBACK_OFB: return ZkFeedbackOFB;
    default: return nullptr;
    }
}

int decode(ZkDerDecodeForm &form, void *slotArgument, const CorxBlockCipherDescriptor &d, qbr::ErrorSite &err) {
    // The kind is checked before the argument is read as a slot: for the
    // key and parameter kinds the argument is the object itself.
    if (slotArgument == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID)
        return ZK_ERROR_UNKNOWN_BER;
    auto **slot = static_cast<ZkAlgorithmObject **>(slotArgument);
    if (*slot == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const auto *identifier = static_cast<const Asn1AlgorithmId *>(form.decoded);
    if (identifier == nullptr || identifier->oid == nullptr)
        return ZK_ERROR_UNKNOWN_BER;
    if (!qbr::isAlgorithmObject(*slot))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    err.setContext(ctx);
    if (!sameOid(ctx, identifier->oid->data, identifier->oid->length, d))
        return ZK_ERROR_UNKNOWN_BER;

    const ZkU32 blockLength = blockLengthOf(d.cipherCode);
    const ZkU32 mode = modeOf(d.modeCode);
    ZkFeedbackInfo feedback{};
    std::unique_ptr<Asn1CFBParams, CfbParamsDeleter> cfb;
    switch (mode) {
    case ZK_FEEDBACK_NONE:
        break;
    case ZK_FEEDBACK_CBC:
    case ZK_FEEDBACK_OFB:
        if (!readOctetStringParams(identifier->params, blockLength, &feedback))
            return ZK_ERROR_UNKNOWN_BER;
        break;
    case ZK_FEEDBACK_CFB:
        if (int status = readCfbParams(identifier->params, blockLength, err, cfb, &feedback); status != 0)
            return status;
        break;
    default:
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }

    ZkBlockCipherInfo info{};
    info.feedback = feedbackFor(mode);
    info.feedbackInfo = info.feedback == nullptr ? nullptr : &feedback;
    info.padding = (d.modeCode & ZK_VARIANT_PKCS5_PADDING) != 0 ? ZkPaddingPkcs5 : nullptr;

    ZkAlgorithmObject *created = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, d.impl, &info, &created); status != 0)
        return err.pass(status, __LINE__);
    std::unique_ptr<ZkAlgorithmObject, AlgorithmDeleter> fresh(created);
    int status = CorxLoadSpecial(fresh.get(), CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
    if (status != 0 && status != ZK_ERROR_SPECIAL_SETUP_NOT_NEEDED)
        return err.pass(status, __LINE__);
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh.release();
    return 0;
}

int match(ZkDerMatchForm &form, void *object, const CorxBlockCipherDescriptor &d, qbr::ErrorSite &err) {
    err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (!sameOid(form.libCtx, form.oid, form.oidLen, d))
        return ZK_ERROR_UNKNOWN_BER;
    *form.typeCode = d.typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = reinterpret_cast<ZkDerParamFunction>(d.keyParam);
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

int accepts(void *object, const CorxBlockCipherDescriptor &d) {
    if (!qbr::isAlgorithmObject(object))
        return ZK_ERROR_UNKNOWN_BER;
    auto *algorithm = qbr::asAlgorithm(object);
    if (!isDescribedObject(algorithm, d))
        return ZK_ERROR_UNKNOWN_BER;
    const std::uint32_t keyBits = qbr::block::keyBitsOf(algorithm);
    return keyBits == 0 || keyBits == d.keyBits ? 0 : ZK_ERROR_UNKNOWN_BER;
}

} // namespace

int CorxDerCoderBlockCipher(ZkU32 selector, void *object, ZkDerCoderInfo *info,
                            const CorxBlockCipherDescriptor *descriptor) {
    qbr::ErrorSite err(nullptr, nullptr, kSource, kFunction);
    if (descriptor == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    switch (selector) {
    case ZK_SEL_DER_ENCODE:
        if (info != nullptr)
            err.setContext(qbr::isLibCtx(info->encode.libCtx) ? info->encode.libCtx : nullptr);
        if (object != nullptr)
            return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        return encode(info->encode, *descriptor, err);
    case ZK_SEL_DER_DECODE:
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        return decode(info->decode, object, *descriptor, err);
    case ZK_SEL_DER_MATCH:
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        return match(info->match, object, *descriptor, err);
    case ZK_SEL_DER_ACCEPTS:
        return accepts(object, *descriptor);
    default:
        return ZK_ERROR_UNKNOWN_BER;
    }
}

namespace qbr::der {

namespace {

// The context a failure of this request belongs to, when one can be found.
ZkLibCtx *contextOf(ZkU32 selector, void *object, const ZkDerCoderInfo *info) {
    if (selector == ZK_SEL_DER_ENCODE && info != nullptr && qbr::isLibCtx(info->encode.libCtx))
        return info->encode.libCtx;
    if (selector == ZK_SEL_DER_MATCH && info != nullptr && qbr::isLibCtx(info->match.libCtx))
        return info->match.libCtx;
    if (selector == ZK_SEL_DER_DECODE && object != nullptr) {
        ZkAlgorithmObject *held = *static_cast<ZkAlgorithmObject **>(object);
        if (qbr::isAlgorithmObject(held))
            return qbr::header(held)->libCtx;
    }
    return nullptr;
}

} // namespace

int runBlockCipherCoder(const char *coderName, const CorxBlockCipherDescriptor &descriptor, ZkDerCoderInfo *info,
                        void *object, ZkU32 selector) {
    // Each selector checks its own arguments (the coder protocol).
    return qbr::Entry(kSource, coderName).run([&](qbr::ErrorSite &err) {
        const int status = CorxDerCoderBlockCipher(selector, object, info, &descriptor);
        if (status == 0 || status == ZK_ERROR_UNKNOWN_BER || status == ZK_ERROR_BUFFER_TOO_SMALL)
            return status;
        err.setContext(contextOf(selector, object, info));
        return err.pass(status, __LINE__);
    });
}

} // namespace qbr::der
