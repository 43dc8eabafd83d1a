// ibse_coders.cpp - the DER coders of the identity-bound ciphers' algorithm
// identifiers ({arc}.5.1.1 to .5.1.6) and the parameters they carry: the
// IV and the identity's application-identity text, so that a reader can
// rebuild the cipher and fetch the identity's key.
#include <array>
#include <cstring>
#include <memory>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/ibse.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/algorithms/cipher_algid.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ibse.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

using qbr::ErrorSite;
using qbr::der::CipherDecodeStart;
using qbr::der::installCipher;
using qbr::der::OwnedAlgorithm;
using qbr::der::startCipherDecode;
using qbr::der::TableBlock;

// Translates between identity-bound cipher objects and DER algorithm identifiers. The six exported
// coders pass a constant Coder row to ibseCoder, which routes a request to encode, decode or
// match, or answers whether an object fits. encode takes the parts lent by CorxIBSEPartsOf and has
// CorxEncodeFromIdParamsAlloc turn the IV and the identity's text into parameters. decode goes the
// other way through CorxDecodeFromIdParamsAlloc and builds a new cipher with ZkAlgorithmImplIBSE.
// The two parameter functions check their own arguments, so they can be called without a coder.
constexpr const char kSource[] = "qbr-core/providers/der/algorithms/ibseaesalgid";
constexpr const char kParamsSource[] = "qbr-core/ibe/identity/fromidparams";

// 0x30 is tag number 0x10 with the constructed bit 0x20 set; the three below are primitive, so
// their octet equals the tag number.
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagUtf8String = 0x0C;
constexpr std::uint8_t kTagNull = 0x05;
// Long-form lengths of up to four octets are read.
constexpr ZkU32 kMaxLengthOctets = 4;
// encode passes this one length for all six identifiers, so an identifier of another length could
// not join the tables without a change there.
constexpr ZkU32 kOidLength = 10;

// The object variant bytes of the two families (as ZkAlgorithmImplIBSE
// marks its objects).
constexpr std::uint8_t kVariantCbc = ZK_FEEDBACK_CBC | ZK_VARIANT_PKCS5_PADDING;
// Must equal the variant that build in ibse.cpp stores in the object, or isCoderCipher would
// refuse these ciphers.
constexpr std::uint8_t kVariantEmes = 0x38;

using Oid = qbr::der::CipherOid;

// One family: its variant byte and its identifiers by key size.
struct Family {
    std::uint8_t variant;
    const Oid *oids[3]; // 128, 192, 256
};
constexpr Family kCbc{kVariantCbc, {&qbr::oid::kIbseAes128Cbc, &qbr::oid::kIbseAes192Cbc, &qbr::oid::kIbseAes256Cbc}};
constexpr Family kEmes{kVariantEmes,
                       {&qbr::oid::kIbseAes128Emes, &qbr::oid::kIbseAes192Emes, &qbr::oid::kIbseAes256Emes}};

// What one exported coder hands to its family's coder.
struct Coder {
    const char *name;
    const Family &family;
    ZkU32 keyBits;
    ZkU32 typeCode;
};

// 128 names the first identifier, 192 the second, any other size the third.
const Oid &oidOf(const Coder &coder) {
    return *coder.family.oids[coder.keyBits == 128 ? 0 : coder.keyBits == 192 ? 1 : 2];
}

// An identity-bound cipher of the coder's family and key size.
bool isCoderCipher(const Coder &coder, void *object, CorxIBSEParts *parts) {
    // This test comes first because it proves that object is an algorithm object, which the cast
    // below takes for granted.
    if (!CorxIBSEPartsOf(object, parts))
        return false;
    return static_cast<ZkAlgorithmObject *>(object)->variant == coder.family.variant &&
           parts->keyBits == coder.keyBits;
}

struct IdentityRelease {
    void operator()(ZkIdentityObject *identity) const { ZkDestroyIdentityObject(&identity); }
};
using OwnedIdentity = std::unique_ptr<ZkIdentityObject, IdentityRelease>;

int encode(const Coder &coder, ErrorSite &err, const ZkDerEncodeForm &form) {
    if (form.outLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    CorxIBSEParts parts{};
    if (!isCoderCipher(coder, form.object, &parts))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "not an identity-bound cipher of this identifier");
    auto *cipher = static_cast<ZkAlgorithmObject *>(form.object);
    // The cipher can serve as error object and lend its context from here on, since isCoderCipher
    // has accepted it.
    err.setObject(cipher);
    // A coder may be called directly without a context: the cipher's serves.
    ZkLibCtx *ctx = qbr::isLibCtx(form.libCtx) ? form.libCtx : qbr::header(cipher)->libCtx;
    err.setContext(ctx);

    // The vector element is always written for a cipher: empty when it has
    // no IV.
    static constexpr std::uint8_t kNoVector = 0;
    // A non-NULL pointer with length 0 yields the element 04 00; NULL would leave the element out.
    const std::uint8_t *vector = parts.vector != nullptr ? parts.vector : &kNoVector;
    TableBlock params(ctx->memory);
    ZkU32 paramsLength = 0;
    if (int status = CorxEncodeFromIdParamsAlloc(ctx, cipher, parts.identity, vector, parts.vectorLength,
                                                 params.slot(), &paramsLength);
        status != 0)
        return err.pass(status, __LINE__);
    const Oid &oid = oidOf(coder);
    // With no buffer the size counts as 0, whatever the caller left in outSize, so the call
    // measures.
    const ZkU32 outSize = form.out == nullptr ? 0 : form.outSize;
    const int status =
        CorxEncodeAlgId(ctx, oid.data(), kOidLength, params.get(), paramsLength, 1, form.out, outSize, form.outLen);
    // Measuring is no failure.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return status;
    return err.pass(status, __LINE__);
}

// The parameters give the identity and the IV but no key, so the decoded cipher still has to be
// started through an Id call, which fetches the key or uses one from CorxIBSEGiveKey.
int decode(const Coder &coder, ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    CipherDecodeStart start;
    if (int status = startCipherDecode(err, form, object, oidOf(coder), &start); status != 0)
        return status;
    ZkLibCtx *ctx = start.ctx;
    ZkIdentityObject *identity = nullptr;
    TableBlock vector(ctx->memory);
    ZkU32 vectorLength = 0;
    const int read = CorxDecodeFromIdParamsAlloc(ctx, start.params, start.paramsLength, &identity, vector.slot(), &vectorLength);
    // Ownership is taken before the status is looked at, so the identity is released on each way
    // out.
    OwnedIdentity ownedIdentity(identity);
    if (read != 0)
        return err.pass(read, __LINE__);

    // The cipher follows the identity's algorithm and key size; the object
    // takes its own clone of the identity and copy of the vector.
    ZkIBSEInfo info{identity, vector.get(), vectorLength};
    ZkAlgorithmObject *created = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplIBSE, &info, &created); status != 0)
        return err.pass(status, __LINE__);
    // Owned until installCipher has dealt with it, so that a failed install does not leak the
    // cipher.
    OwnedAlgorithm fresh(created);
    return installCipher(err, start.slot, fresh);
}

int match(const Coder &coder, const ErrorSite &err, const ZkDerMatchForm &form, void *object) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::der::sameCipherOid(form.libCtx, form.oid, form.oidLen, oidOf(coder)))
        return ZK_ERROR_UNKNOWN_BER;
    *form.typeCode = coder.typeCode;
    // An optional output. The function is stored under a generic pointer type, so the caller must
    // cast it back to its real type before calling it.
    if (form.paramFn != nullptr)
        *form.paramFn = reinterpret_cast<ZkDerParamFunction>(ZkKeyParamAES);
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

// One request to a coder.  A refusal (ZK_ERROR_UNKNOWN_BER) is recorded only
// for a decode: the walkers of a list ask every coder in turn.
int ibseCoder(const Coder &coder, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, coder.name).run([&](ErrorSite &err) {
        return qbr::der::routeCipherCoder(
            err, info, object, selector, [&](const ZkDerEncodeForm &form) { return encode(coder, err, form); },
            [&](const ZkDerDecodeForm &form) { return decode(coder, err, form, object); },
            [&](const ZkDerMatchForm &form) { return match(coder, err, form, object); },
            [&] {
                if (selector != ZK_SEL_DER_ACCEPTS)
                    return int{ZK_ERROR_UNKNOWN_BER};
                CorxIBSEParts parts{};
                return isCoderCipher(coder, object, &parts) ? 0 : int{ZK_ERROR_UNKNOWN_BER};
            });
    });
}

// The identity's application-identity text, or NULL when it has none to
// give (the identity's status).
int identityText(const ErrorSite &err, ZkIdentityObject *identity, const char **text) {
    void *out = nullptr;
    // The text is not copied: *text points into what the identity hands out, so it is to be used
    // while the identity stays unchanged.
    if (int status = ZkGetIdentityParam(identity, CorxIdentityParamAppIdString, &out); status != 0)
        return err.pass(status, __LINE__);
    const auto *stringInfo = static_cast<const ZkAppIdStringInfo *>(out);
    *text = stringInfo != nullptr ? stringInfo->text : nullptr;
    return 0;
}

// The parameters' elements as read.
struct ReadParams {
    // vector and text point into the input buffer, which must therefore outlive this struct.
    const std::uint8_t *vector = nullptr;
    std::size_t vectorLength = 0;
    // Kept apart from the length: an empty OCTET STRING counts as seen with length 0, and a second
    // one is still refused.
    bool hasVector = false;
    const std::uint8_t *text = nullptr;
    std::size_t textLength = 0;
    bool hasText = false;
};

// One OCTET STRING or UTF8String whose header was read; each kind once.
int takeElement(const ErrorSite &err, qbr::ByteReader &in, const qbr::der::TagAndLength &header, ReadParams &read) {
    const std::uint8_t *content = nullptr;
    // The length is compared with what is left before the cast, so an encoded length such as 84 FF
    // FF FF FF is refused instead of being read past the end.
    if (header.length > in.remaining() || !in.readBytes(static_cast<std::size_t>(header.length), content))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "element runs past the parameters");
    if (header.tag == kTagOctetString && !read.hasVector) {
        read.hasVector = true;
        read.vector = content;
        read.vectorLength = static_cast<std::size_t>(header.length);
        return 0;
    }
    if (header.tag == kTagUtf8String && !read.hasText) {
        read.hasText = true;
        read.text = content;
        read.textLength = static_cast<std::size_t>(header.length);
        return 0;
    }
    return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "unexpected or repeated element");
}

int readParams(const ErrorSite &err, const std::uint8_t *params, ZkU32 len, ReadParams &read) {
    // Traced with a 16-octet vector and a 20-octet text: the input 30 28 04 10 .. 0C 14 .. has 42
    // octets. After the first header 40 remain, which equals 0x28, so the SEQUENCE is entered; the
    // loop then takes 18 and 22 octets and finds content empty. One octet more at the end would
    // leave 41 and be refused.
    qbr::ByteReader in(params, len);
    qbr::der::TagAndLength first;
    if (int status = qbr::der::readTagAndLength(in, kMaxLengthOctets, first); status != 0)
        return err.raise(status, __LINE__);
    qbr::ByteReader content;
    if (first.tag == kTagSequence) {
        // The SEQUENCE spans the whole input.
        if (first.length != in.remaining() || !in.readSub(in.remaining(), content))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "SEQUENCE not of the whole length");
    } else if (first.tag == kTagOctetString || first.tag == kTagUtf8String) {
        if (int status = takeElement(err, in, first, read); status != 0)
            return status;
        // The bare form: takeElement has moved in past the first element, so the loop goes on with
        // whatever follows it, such as a text after a vector.
        content = in;
    } else {
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "parameters start with another element");
    }
    while (!content.empty()) {
        // At most two elements can be taken, so bytes left after both are refused before a further
        // header is read.
        if (read.hasVector && read.hasText)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "bytes after the last element");
        qbr::der::TagAndLength header;
        if (int status = qbr::der::readTagAndLength(content, kMaxLengthOctets, header); status != 0)
            return err.raise(status, __LINE__);
        if (int status = takeElement(err, content, header, read); status != 0)
            return status;
    }
    return 0;
}

// The two-octet forms that carry nothing.
bool isEmptyForm(const std::uint8_t *params) {
    // Reads two octets without a length test; the caller has made sure that len is 2.
    return params[1] == 0 && (params[0] == kTagNull || params[0] == kTagSequence || params[0] == kTagOctetString ||
                              params[0] == kTagUtf8String);
}

// The rows tie exported name, family, key size and type code together. The size decides both the
// identifier written and the ciphers accepted, so a wrong entry would put one cipher under
// another's identifier.
constexpr Coder kAes128Cbc{"ZkDerCoderIBSEAES128CBC", kCbc, 128, ZK_DER_TYPE_IBSE_AES128_CBC};
constexpr Coder kAes192Cbc{"ZkDerCoderIBSEAES192CBC", kCbc, 192, ZK_DER_TYPE_IBSE_AES192_CBC};
constexpr Coder kAes256Cbc{"ZkDerCoderIBSEAES256CBC", kCbc, 256, ZK_DER_TYPE_IBSE_AES256_CBC};
constexpr Coder kAes128Emes{"ZkDerCoderIBSEAES128EMES", kEmes, 128, ZK_DER_TYPE_IBSE_AES128_EMES};
constexpr Coder kAes192Emes{"ZkDerCoderIBSEAES192EMES", kEmes, 192, ZK_DER_TYPE_IBSE_AES192_EMES};
constexpr Coder kAes256Emes{"ZkDerCoderIBSEAES256EMES", kEmes, 256, ZK_DER_TYPE_IBSE_AES256_EMES};

} // namespace

int CorxEncodeFromIdParamsAlloc(ZkLibCtx *ctx, const void *owner, ZkIdentityObject *identity,
                                const std::uint8_t *vector, ZkU32 vectorLen, std::uint8_t **out, ZkU32 *outLen) {
    ErrorSite err(nullptr, qbr::isObject(static_cast<const ZkObject *>(owner)) ? owner : nullptr, kParamsSource,
                  "CorxEncodeFromIdParamsAlloc");
    if (ctx == nullptr || out == nullptr || outLen == nullptr || (vector == nullptr && vectorLen != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    *out = nullptr;
    *outLen = 0;
    const char *text = nullptr;
    if (identity != nullptr) {
        if (int status = identityText(err, identity, &text); status != 0)
            return status;
    }
    const std::size_t textLength = text != nullptr ? std::strlen(text) : 0;
    if (vector == nullptr && textLength == 0)
        return 0;

    // Run twice, first to count and then to write, so it must produce the same octets both times.
    // A 16-octet vector and a 20-octet text give 18 + 22 = 40 octets of content, and 42 with the
    // SEQUENCE header.
    auto fill = [&](qbr::ByteBuilder &builder) {
        return qbr::der::putElement(builder, kTagSequence, [&](qbr::ByteBuilder &content) {
            if (vector != nullptr && !qbr::der::putElement(content, kTagOctetString, vector, vectorLen))
                return false;
            return textLength == 0 || qbr::der::putElement(content, kTagUtf8String, text, textLength);
        });
    };
    qbr::ByteBuilder measure;
    // The total goes out as a 32-bit length, so a larger one is refused before the narrowing
    // below.
    if (!fill(measure) || !measure.ok() || measure.length() > UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "parameters too long");
    const auto total = static_cast<ZkU32>(measure.length());
    TableBlock block(ctx->memory);
    *block.slot() = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, total, 0, err.function(), __LINE__));
    if (block.get() == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::ByteBuilder write(block.get(), total);
    // The count and the written length must agree; on a mismatch the block is not handed out.
    if (!fill(write) || !write.ok() || write.length() != total)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    *out = block.release();
    *outLen = total;
    return 0;
}

int CorxDecodeFromIdParamsAlloc(ZkLibCtx *ctx, const std::uint8_t *params, ZkU32 len, ZkIdentityObject **identity,
                                std::uint8_t **vector, ZkU32 *vectorLen) {
    ErrorSite err(nullptr, nullptr, kParamsSource, "CorxDecodeFromIdParamsAlloc");
    if (ctx == nullptr || identity == nullptr || vector == nullptr || vectorLen == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    *identity = nullptr;
    *vector = nullptr;
    *vectorLen = 0;
    if (params == nullptr || len == 0)
        return 0;
    // Handled apart because readParams knows no NULL element and would refuse 05 00.
    if (len == 2 && isEmptyForm(params))
        return 0;

    ReadParams read;
    if (int status = readParams(err, params, len, read); status != 0)
        return status;
    // A zero octet would end the text early: the identity would not be the
    // one the parameters name.
    if (read.textLength > 0 && std::memchr(read.text, 0, read.textLength) != nullptr)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "identity text holds a zero octet");

    TableBlock copy(ctx->memory);
    // An empty vector leaves *vector NULL with length 0. decode then passes no IV on: an EMES
    // identity can do without one, while a CBC identity is refused by build.
    if (read.vectorLength > 0) {
        *copy.slot() = static_cast<std::uint8_t *>(
            qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(read.vectorLength), 0, err.function(), __LINE__));
        if (copy.get() == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memcpy(copy.get(), read.vector, read.vectorLength);
    }
    // made and copy hold the results until the end, so an error return frees them and leaves the
    // outputs empty.
    OwnedIdentity made;
    if (read.textLength > 0) {
        TableBlock text(ctx->memory);
        *text.slot() = static_cast<std::uint8_t *>(qbr::tableAlloc(
            ctx->memory, static_cast<std::uint32_t>(read.textLength + 1), 0, err.function(), __LINE__));
        if (text.get() == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // The input text has no terminator, so one is added: 20 octets take a block of 21 with the
        // zero at index 20. The size cannot overflow 32 bits, because the element's header takes
        // at least two octets of an input whose length itself fits in 32 bits.
        std::memcpy(text.get(), read.text, read.textLength);
        text.get()[read.textLength] = 0;
        ZkIdentityObject *fresh = nullptr;
        if (int status = ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &fresh); status != 0)
            return err.pass(status, __LINE__);
        // Owned before the text is set, so that a text refused below does not leak the identity.
        made.reset(fresh);
        ZkAppIdStringInfo info{};
        info.text = reinterpret_cast<const char *>(text.get());
        if (int status = ZkSetIdentityParam(fresh, CorxIdentityParamAppIdString, &info); status != 0)
            return err.pass(status, __LINE__);
    }
    *identity = made.release();
    *vectorLen = static_cast<ZkU32>(read.vectorLength);
    *vector = copy.release();
    return 0;
}

// The exported functions add their row and nothing else; errors are recorded under the name in the
// row, which has to match the function's own.
extern "C" ZK_EXPORT int ZkDerCoderIBSEAES128CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return ibseCoder(kAes128Cbc, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderIBSEAES192CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return ibseCoder(kAes192Cbc, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderIBSEAES256CBC(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return ibseCoder(kAes256Cbc, info, object, selector);
}
// The same path as for CBC; the kEmes family makes the difference, so a CBC cipher of 128 bits is
// not accepted here.
extern "C" ZK_EXPORT int ZkDerCoderIBSEAES128EMES(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return ibseCoder(kAes128Emes, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderIBSEAES192EMES(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return ibseCoder(kAes192Emes, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderIBSEAES256EMES(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return ibseCoder(kAes256Emes, info, object, selector);
}
