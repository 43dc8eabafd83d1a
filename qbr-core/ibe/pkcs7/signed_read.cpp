// signed_read.cpp - the SignedData reader (RFC 2315 section 9) as a
// stream: the inner content goes to a nested reader (made by the reader's
// DER coders for the inner content type) and is digested on the way; the
// certificates become certificate objects, CRLs are skipped, and the
// signer infos are kept for verification.
#include "qbr-core/ibe/pkcs7/signed.h"

#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/cert/certvfy.h"
#include "qbr-core/ibe/cert/vfylist.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/district/district_from_cert.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_policy.h"
#include "qbr-core/ibe/pkcs7/inner_content.h"
#include "qbr-core/ibe/pkcs7/stage_reader.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/sign/readsign";

using qbr::ByteReader;
using qbr::ErrorSite;
using namespace qbr::p7;

constexpr ZkU32 kVersion = 0x501001;
constexpr ZkU32 kDigestAlgorithms = 0x501002;
constexpr ZkU32 kContentType = 0x501003;
constexpr ZkU32 kInnerHeader = 0x501004;
constexpr ZkU32 kInnerContent = 0x501005;
constexpr ZkU32 kChoose = 0x501006;
constexpr ZkU32 kCertsHeader = 0x501007;
constexpr ZkU32 kCerts = 0x501008;
constexpr ZkU32 kAfterCerts = 0x501009;
constexpr ZkU32 kCrlsHeader = 0x50100A;
constexpr ZkU32 kCrls = 0x50100B;
constexpr ZkU32 kSignersHeader = 0x50100C;
constexpr ZkU32 kSigners = 0x50100D;
constexpr ZkU32 kComplete = 0x50100E;

CorxP7SignReadCtx *contextOf(ZkPkcs7Object *object) { return static_cast<CorxP7SignReadCtx *>(object->contentCtx); }

void freeSigners(ZkMemoryCtx *memory, CorxP7SignReadCtx *context) {
    for (ZkU32 i = 0; i < context->signerCount; ++i)
        qbr::wipeFree(memory, context->signers[i].der);
    qbr::wipeFree(memory, context->signers);
    context->signers = nullptr;
    context->signerCount = 0;
}

void freeCerts(ZkMemoryCtx *memory, CorxP7SignReadCtx *context) {
    for (ZkU32 i = 0; i < context->certCount; ++i)
        ZkDestroyCertObject(&context->certs[i]);
    qbr::tableFree(memory, context->certs);
    context->certs = nullptr;
    context->certCount = 0;
}

void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7SignReadCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    ZkDestroyAlgorithmObject(&context->digest);
    qbr::wipeFree(memory, context->digestAlgId);
    freeCerts(memory, context);
    freeSigners(memory, context);
    ZkDestroyIdentityList(&context->signerList);
    qbr::tableFree(memory, context->coders);
    qbr::tableFree(memory, context->decoders);
    qbr::wipeFree(memory, context);
}

template <typename T>
bool growByOne(ZkMemoryCtx *memory, T *&array, ZkU32 n) {
    if (n == 0xFFFFFFFFu)
        return false;
    auto *grown =
        static_cast<T *>(qbr::tableAlloc(memory, static_cast<ZkU32>(sizeof(T) * (n + 1ull)), 0, "growByOne", __LINE__));
    if (grown == nullptr)
        return false;
    if (n != 0)
        std::memcpy(static_cast<void *>(grown), array, sizeof(T) * n);
    std::memset(static_cast<void *>(grown + n), 0, sizeof(T));
    qbr::tableFree(memory, array);
    array = grown;
    return true;
}

int readInit(ZkPkcs7Object *object) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadSignedInit");
    if (object->state != kReaderCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a SignedData reader reads one message");
    CorxP7ReadInfoStruct *record = object->readInfo;
    record->contentRead = 0;
    record->stageBytes = 0;
    CorxResetDerElement(&record->element);
    object->state = kReaderStarted;
    return 0;
}

// The next element of in whose content lies inside it (definite lengths of
// up to 4 octets).
bool element(ByteReader &in, std::uint8_t &tag, ByteReader &content, const std::uint8_t **start = nullptr,
             ZkU32 *whole = nullptr) {
    qbr::der::TagAndLength header;
    ByteReader probe = in;
    const std::uint8_t *at = in.current();
    if (qbr::der::readTagAndLength(probe, 4, header) != 0 || header.length > probe.remaining())
        return false;
    if (!probe.readSub(static_cast<std::size_t>(header.length), content))
        return false;
    tag = header.tag;
    if (start != nullptr)
        *start = at;
    if (whole != nullptr)
        *whole = static_cast<ZkU32>(1 + header.lengthOctets + header.length);
    in = probe;
    return true;
}

bool isPkcs9(const ByteReader &oid, std::uint8_t n) {
    return oid.remaining() == 9 && std::memcmp(oid.current(), kPkcs9Arc, 8) == 0 && oid.current()[8] == n;
}

// Reads a SignerInfo's fields into a signer record (pointing into der).
// ZK_ERROR_INVALID_ENCODING for a structure that does not decode or lacks
// its authenticated attributes; ZK_ERROR_INVALID_INPUT for a signing time
// in another form.
int parseSignerInfo(ZkLibCtx *ctx, CorxP7ReadSigner &signer) {
    ByteReader all(signer.der, signer.length);
    std::uint8_t tag = 0;
    ByteReader body, version, isn, issuer, serial, digestAlg, attributes, signatureAlg, signature;
    if (!element(all, tag, body) || tag != 0x30 || !all.empty())
        return ZK_ERROR_INVALID_ENCODING;
    if (!element(body, tag, version) || tag != 0x02)
        return ZK_ERROR_INVALID_ENCODING;
    if (!element(body, tag, isn) || tag != 0x30)
        return ZK_ERROR_INVALID_ENCODING;
    if (!element(isn, tag, issuer, &signer.issuer, &signer.issuerLength) || tag != 0x30 ||
        !element(isn, tag, serial) || tag != 0x02 || !isn.empty())
        return ZK_ERROR_INVALID_ENCODING;
    signer.serial = serial.current();
    signer.serialLength = static_cast<ZkU32>(serial.remaining());
    if (!element(body, tag, digestAlg, &signer.digestAlg, &signer.digestAlgLength) || tag != 0x30)
        return ZK_ERROR_INVALID_ENCODING;
    if (!element(body, tag, attributes, &signer.attributes, &signer.attributesLength) || tag != 0xA0)
        return ZK_ERROR_INVALID_ENCODING;
    if (!element(body, tag, signatureAlg, &signer.signatureAlg, &signer.signatureAlgLength) || tag != 0x30)
        return ZK_ERROR_INVALID_ENCODING;
    if (!element(body, tag, signature) || tag != 0x04)
        return ZK_ERROR_INVALID_ENCODING;
    signer.signature = signature.current();
    signer.signatureLength = static_cast<ZkU32>(signature.remaining());
    if (!body.empty()) {
        ByteReader unauthenticated;
        if (!element(body, tag, unauthenticated) || tag != 0xA1 || !body.empty())
            return ZK_ERROR_INVALID_ENCODING;
    }
    // Every attribute is SEQUENCE { OBJECT IDENTIFIER, SET OF value }; the
    // first signingTime gives the signer's time.
    bool timeSeen = false;
    while (!attributes.empty()) {
        ByteReader attribute, oid, values;
        if (!element(attributes, tag, attribute) || tag != 0x30 || !element(attribute, tag, oid) || tag != 0x06 ||
            !element(attribute, tag, values) || tag != 0x31 || !attribute.empty())
            return ZK_ERROR_INVALID_ENCODING;
        if (timeSeen || !isPkcs9(oid, kAttrSigningTime))
            continue;
        timeSeen = true;
        ByteReader text;
        if (!element(values, tag, text))
            return ZK_ERROR_INVALID_ENCODING;
        char copy[16] = {};
        const std::size_t n = text.remaining();
        ZkTime time{};
        if (tag == 0x17 && n == 13) {
            std::memcpy(copy, text.current(), n);
            if (CorxConvertUTCToZkTime(ctx, copy, &time) != 0)
                return ZK_ERROR_INVALID_INPUT;
        } else if (tag == 0x18 && n == 15) {
            std::memcpy(copy, text.current(), n);
            if (CorxConvertGenTimeToZkTime(ctx, copy, 15, &time) != 0)
                return ZK_ERROR_INVALID_INPUT;
        } else {
            return ZK_ERROR_INVALID_INPUT;
        }
        signer.signingTime = time;
    }
    return 0;
}

int addSigner(ZkPkcs7Object *object, CorxP7SignReadCtx *context, const std::uint8_t *der, ZkU32 length,
              const ErrorSite &err) {
    ZkMemoryCtx *memory = memoryOf(object);
    CorxP7ReadSigner signer{};
    signer.der = static_cast<std::uint8_t *>(qbr::tableAlloc(memory, length, 0, "addSigner", __LINE__));
    if (signer.der == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(signer.der, der, length);
    signer.length = length;
    if (int status = parseSignerInfo(ctxOf(object), signer); status != 0) {
        qbr::wipeFree(memory, signer.der);
        return err.raise(status, __LINE__, "SignerInfo does not decode");
    }
    if (!growByOne(memory, context->signers, context->signerCount)) {
        qbr::wipeFree(memory, signer.der);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    context->signers[context->signerCount++] = signer;
    return 0;
}

int addCert(ZkPkcs7Object *object, CorxP7SignReadCtx *context, const std::uint8_t *der, ZkU32 length,
            const ErrorSite &err) {
    ZkCertObject *cert = nullptr;
    if (int status = ZkCreateCertObject(ctxOf(object), ZkCertImplMpCtx, object->readInfo->mpCtx, &cert); status != 0)
        return err.pass(status, __LINE__);
    ZkCertDerInfo info{context->coders, context->coderCount, der, length};
    int status = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
    if (status == 0 && !growByOne(memoryOf(object), context->certs, context->certCount))
        status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (status != 0) {
        ZkDestroyCertObject(&cert);
        return err.pass(status, __LINE__);
    }
    context->certs[context->certCount++] = cert;
    return 0;
}

// Finishes the content digest.
int finishDigest(CorxP7SignReadCtx *context, const ErrorSite &err) {
    ZkU32 length = 0;
    if (int status = ZkDigestFinal(context->digest, nullptr, 0, context->contentDigest, sizeof context->contentDigest,
                                   &length);
        status != 0)
        return err.pass(status, __LINE__);
    context->contentDigestLength = length;
    return 0;
}

int readUpdate(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadSignedUpdate");
    CorxP7ReadInfoStruct *record = object->readInfo;
    CorxP7SignReadCtx *context = contextOf(object);
    CorxDerElement &element = record->element;
    ZkLibCtx *ctx = ctxOf(object);
    *outLength = 0;
    StageReader stage(object, record, context->stageLeft, input, length, consumed, err,
                      "element runs past the SignedData");
    // The section after the content or the certificates, by its tag.
    auto choose = [&](bool certificatesAllowed) {
        const std::uint8_t tag = input[0];
        stage.nextStage(tag == 0xA0 && certificatesAllowed ? kCertsHeader : tag == 0xA1 ? kCrlsHeader : kSignersHeader);
    };

    // One SEQUENCE of a section (the certificates, the signer infos): it must
    // end inside the section; add keeps it.  The state stays for the next one
    // until the section is used up, then moves to `after`.
    auto sectionElement = [&](auto add, const char *pastSection, ZkU32 after, int &status) {
        const std::uint64_t sectionBefore = context->sectionLeft;
        if (!stage.feed(0, 0x30, 1, status))
            return false;
        if (element.needed > sectionBefore) {
            status = err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, pastSection);
            return false;
        }
        if (status = add(object, context, element.buffer, element.have, err); status != 0)
            return false;
        context->sectionLeft = sectionBefore - element.needed;
        if (context->sectionLeft == 0)
            stage.nextStage(after);
        else
            stage.nextStage(object->state);
        return true;
    };

    if (object->state == kReaderContent)
        stage.nextStage(kVersion);
    while (length > 0 || object->state == kInnerContent) {
        int status = 0;
        switch (object->state) {
        case kVersion:
            if (!stage.feed(0, 0x02, 1, status))
                return status;
            if (element.valueLen != 1 || element.buffer[element.needed - 1] != 1)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "SignedData version is not 1");
            stage.nextStage(kDigestAlgorithms);
            break;
        case kDigestAlgorithms: {
            if (!stage.feed(0x31, 0x30, 1, status))
                return status;
            if (element.needed != element.outerValueLen)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "more than one digest algorithm");
            if (status = makeContentDigest(err, ctx, context->coders, context->coderCount, element,
                                           "digestAlgorithms names no digest", &context->digest);
                status != 0)
                return status;
            stage.nextStage(kContentType);
            break;
        }
        case kContentType: {
            const bool done = stage.feed(0x30, 0x06, 1, status);
            if (status != 0)
                return status;
            if (element.tag != 0 && element.valueLen != kOidContentLength)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "inner content type is no PKCS #7 identifier");
            if (!done)
                break;
            // Without [0] the content is detached: not read here.
            if (element.outerValueLen == element.needed)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "detached content");
            std::memcpy(context->innerOid, element.buffer + element.needed - kOidContentLength, kOidContentLength);
            context->innerLeft = element.outerValueLen - element.needed; // [0] and its content
            if (status = openNestedReader(object, context->innerOid, context->coders, context->coderCount);
                status != 0)
                return err.pass(status, __LINE__);
            stage.nextStage(kInnerHeader);
            break;
        }
        case kInnerHeader: {
            const ZkU32 innerTag = context->innerOid[8] == ZK_PKCS7_DATA ? 0x04 : 0x30;
            if (!stage.feed(0xA0, innerTag, 0, status))
                return status;
            const std::uint64_t l2 = element.outerValueLen;
            const std::uint64_t innerHeader = element.needed;
            const std::uint64_t inner = element.valueLen;
            if (l2 < innerHeader || l2 - innerHeader != inner || context->innerLeft != record->stageBytes + inner ||
                inner > stage.bodyLeft())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "inner content lengths disagree");
            if (status = beginInnerContent(err, object, context->innerOid[8], innerTag, inner, context->digest);
                status != 0)
                return status;
            context->innerLeft = inner;
            stage.nextStage(kInnerContent);
            break;
        }
        case kInnerContent: {
            // The inner reader gets the last of its content with its final
            // call, which hands out whatever it still holds (an inner
            // EnvelopedData the plaintext of its last block and what its own
            // inner reader held back) or answers 22 for all of it, taking
            // no content.  A call without input still asks it, so that an
            // inner reader waiting for its key answers 538 again, as the
            // decrypting readers' calls do.
            const ZkU32 n = context->innerLeft < length ? static_cast<ZkU32>(context->innerLeft) : length;
            const bool last = n == context->innerLeft;
            ZkU32 used = 0;
            const int nestedStatus =
                last ? ZkPkcs7ReadFinal(object->nested.object, n != 0 ? input : nullptr, n, &used, output, outputSize,
                                        outLength)
                     : ZkPkcs7ReadUpdate(object->nested.object, input, n, &used, output, outputSize, outLength);
            if (used != 0)
                if (status = ZkDigestUpdate(context->digest, input, used); status != 0)
                    return err.pass(status, __LINE__);
            stage.take(used);
            context->innerLeft -= used;
            if (nestedStatus != 0)
                return passNested(err, nestedStatus, __LINE__);
            if (!last || context->innerLeft != 0)
                return 0;
            if (status = finishDigest(context, err); status != 0)
                return status;
            stage.nextStage(kChoose);
            break;
        }
        case kChoose:
            choose(true);
            break;
        case kAfterCerts:
            choose(false);
            break;
        case kCertsHeader:
            if (!stage.feed(0, 0xA0, 0, status))
                return status;
            context->sectionLeft = element.valueLen;
            if (context->sectionLeft > stage.bodyLeft())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "certificates run past the SignedData");
            stage.nextStage(context->sectionLeft == 0 ? kAfterCerts : kCerts);
            break;
        case kCerts:
            if (!sectionElement(addCert, "certificate runs past the certificates", kAfterCerts, status))
                return status;
            break;
        case kCrlsHeader:
            if (!stage.feed(0, 0xA1, 0, status))
                return status;
            context->sectionLeft = element.valueLen;
            if (context->sectionLeft > stage.bodyLeft())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "CRLs run past the SignedData");
            stage.nextStage(kCrls);
            break;
        case kCrls: {
            const ZkU32 n = context->sectionLeft < length ? static_cast<ZkU32>(context->sectionLeft) : length;
            stage.take(n);
            context->sectionLeft -= n;
            if (context->sectionLeft == 0)
                stage.nextStage(kSignersHeader);
            break;
        }
        case kSignersHeader:
            // The signer infos end the content: while the parent still
            // counts padding in its length they wait, untaken, so that the
            // check meets the true length (they are held whole anyway).  A
            // tag other than theirs fails at once, as it does with the
            // length known: a fault in the content decides before the
            // parent's last block is judged.
            if (record->lengthPending != 0 && (length == 0 || input[0] == 0x31))
                return 0;
            if (!stage.feed(0, 0x31, 0, status))
                return status;
            context->sectionLeft = element.valueLen;
            if (context->sectionLeft != stage.bodyLeft())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "signer infos do not end the SignedData");
            stage.nextStage(context->sectionLeft == 0 ? kComplete : kSigners);
            break;
        case kSigners:
            if (!sectionElement(addSigner, "signer info runs past the signer infos", kComplete, status))
                return status;
            break;
        default:
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "input after the signer infos");
        }
    }
    return 0;
}

int readFinal(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadSignedFinal");
    *consumed = 0;
    *outLength = 0;
    if (length != 0 || object->state == kReaderContent || object->state == kInnerContent) {
        const int status = readUpdate(object, input, length, consumed, output, outputSize, outLength);
        if (status != 0)
            return status;
    }
    if (object->state != kComplete)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "SignedData ends early");
    object->state = kReaderFinished;
    return 0;
}

// ---------------------------------------------------------------------------
// Verification.

// The first attribute of kind n: it must hold exactly one value with the
// expected tag and bytes; otherwise the flag goes and the reason is added.
int findAuthAttribute(const CorxP7ReadSigner &signer, std::uint8_t n, std::uint8_t valueTag,
                      const std::uint8_t *expected, ZkU32 expectedLength, ZkVerifyFailureList *failures, ZkU32 reason,
                      bool &flag) {
    ByteReader all(signer.attributes, signer.attributesLength);
    std::uint8_t tag = 0;
    ByteReader attributes;
    bool matches = false;
    if (element(all, tag, attributes)) {
        while (!attributes.empty()) {
            ByteReader attribute, oid, values, value;
            if (!element(attributes, tag, attribute) || !element(attribute, tag, oid) ||
                !element(attribute, tag, values))
                break;
            if (!isPkcs9(oid, n))
                continue;
            matches = element(values, tag, value) && values.empty() && tag == valueTag &&
                      value.remaining() == expectedLength &&
                      CRYPTO_memcmp(value.current(), expected, expectedLength) == 0;
            break;
        }
    }
    if (matches)
        return 0;
    flag = false;
    return CorxAddVerifyListEntry(failures, reason, nullptr);
}

// What the trust in a signer's certificate is decided with.
struct SignerTrust {
    ZkPolicyCtx *policy;
    ZkStorageCtx *storage;
    ZkTransportCtx *transport;
    ZkCertVerifyCtx *certVerify;
    const ZkCertVerifyInfo *checkInfo;
    ZkVerifyFailureList *failures;
};

// Certificate objects of a district's trusted certificates; NULL entries
// for those that do not read.
struct DistrictCerts {
    ZkCertObject **certs = nullptr;
    ZkU32 count = 0;
    ZkMemoryCtx *memory = nullptr;
    ~DistrictCerts() {
        for (ZkU32 i = 0; i < count; ++i)
            ZkDestroyCertObject(&certs[i]);
        qbr::tableFree(memory, certs);
    }
};

int readDistrictCerts(ZkLibCtx *ctx, ZkMpIntCtx *mp, ZkDerCoder *coders, ZkU32 coderCount,
                      const ZkDistrictCertList *list, DistrictCerts &out) {
    out.memory = ctx->memory;
    if (list == nullptr || list->count == 0 || list->certificates == nullptr)
        return 0;
    out.certs = static_cast<ZkCertObject **>(qbr::tableAlloc(
        ctx->memory, static_cast<ZkU32>(list->count * sizeof(ZkCertObject *)), 0, "CorxP7VerifySignerInfo", __LINE__));
    if (out.certs == nullptr)
        return ZK_ERROR_MEMORY;
    std::memset(out.certs, 0, list->count * sizeof(ZkCertObject *));
    out.count = list->count;
    for (ZkU32 i = 0; i < list->count; ++i) {
        ZkCertObject *cert = nullptr;
        if (int status = ZkCreateCertObject(ctx, ZkCertImplMpCtx, mp, &cert); status != 0)
            return status;
        ZkCertDerInfo info{coders, coderCount, list->certificates[i].data, list->certificates[i].len};
        const int set = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
        if (set == ZK_ERROR_MEMORY) {
            ZkDestroyCertObject(&cert);
            return set;
        }
        if (set != 0)
            ZkDestroyCertObject(&cert); // a certificate that does not read is no anchor
        out.certs[i] = cert;
    }
    // Close the gaps left by certificates that did not read.
    ZkU32 kept = 0;
    for (ZkU32 i = 0; i < out.count; ++i)
        if (out.certs[i] != nullptr)
            out.certs[kept++] = out.certs[i];
    out.count = kept;
    return 0;
}

bool sameText(const char *a, ZkU32 aLength, const char *b, ZkU32 bLength) {
    return a != nullptr && b != nullptr && aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

// The signer's district (from the identity its certificate carries), the
// three match flags that decide whether the district's certificates are
// anchors, and the verification of the certificate.  No host is asked
// about the e-mail domain of the certificate: the certificate is not
// trusted yet.
int trustCertificate(const ErrorSite &err, ZkPkcs7Object *object, CorxP7SignReadCtx *context, ZkCertObject *cert,
                     const SignerTrust &trust, bool &trusted, ZkU32 &pendingUnavailable, ZkU32 &pendingUntrusted) {
    ZkLibCtx *ctx = ctxOf(object);
    trusted = false;
    ZkCertIdentityInfo identity{};
    ZkDistrictObject *district = nullptr;
    ZkU32 flags = 0;
    if (CorxDistrictObjectFromCert(ctx, cert, trust.policy, trust.storage, trust.transport, context->decoders,
                                   context->decoderCount, &identity, &district) == 0 &&
        district != nullptr) {
        if (sameText(identity.subjectCommonName, identity.subjectCommonNameLength, identity.encodedCommonName,
                     identity.encodedCommonNameLength))
            flags |= 1;
        if (identity.issuerCommonName != nullptr && identity.qualifiedName != nullptr &&
            identity.issuerCommonNameLength == identity.qualifiedNameLength + 2 &&
            std::memcmp(identity.issuerCommonName, identity.qualifiedName, identity.qualifiedNameLength) == 0)
            flags |= 2;
        if (identity.qualifiedName != nullptr && identity.subjectDomain != nullptr &&
            identity.qualifiedNameLength > identity.subjectDomainLength &&
            std::memcmp(identity.qualifiedName, identity.subjectDomain, identity.subjectDomainLength) == 0 &&
            identity.qualifiedName[identity.subjectDomainLength] == '#')
            flags |= 4;
        if ((flags & 4) == 0 && trust.policy != nullptr) {
            void *answer = nullptr;
            if (int status = CorxPolicyGetInfoAlloc(trust.policy, ZK_POLICY_INFO_IS_DISTRICT_TRUSTED, district, &answer);
                status != 0) {
                ZkDestroyDistrictObject(&district);
                return err.pass(status, __LINE__);
            }
            if (answer != nullptr && *static_cast<const std::uint32_t *>(answer) != 0)
                flags |= 4;
            CorxPolicyGetInfoFree(trust.policy, answer);
        }
    } else {
        ZkDestroyDistrictObject(&district);
    }
    if (identity.state == ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE)
        pendingUnavailable = ZK_VFY_FAIL_REASON_DIST_UNAVAILABLE;

    // The district's trusted certificates: anchors when all three flags
    // hold, else only the pool in place of the message's certificates.
    DistrictCerts districtCerts;
    int status = 0;
    if (district != nullptr) {
        void *list = nullptr;
        if (ZkGetDistrictParam(district, ZkDistrictParamTrustedCerts, &list) == 0 && list != nullptr)
            status = readDistrictCerts(ctx, object->readInfo->mpCtx, context->coders, context->coderCount,
                                       static_cast<const ZkDistrictCertList *>(list), districtCerts);
    }
    ZkDestroyDistrictObject(&district);
    if (status != 0)
        return err.raise(status, __LINE__);
    const ZkCertList message{context->certCount, context->certs};
    const ZkCertList fromDistrict{districtCerts.count, districtCerts.certs};
    const ZkCertList *anchors = nullptr;
    const ZkCertList *pool = &message;
    if (districtCerts.count != 0) {
        if (flags == 7) {
            anchors = &fromDistrict;
            pendingUntrusted = 0;
        } else {
            pool = &fromDistrict;
        }
    }

    // Without a verification context no certificate is trusted.
    ZkCertVerifyCtx *certVerify = trust.certVerify;
    if (certVerify == nullptr)
        certVerify = static_cast<ZkCertVerifyCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::CertVerifyCtx)));
    if (certVerify == nullptr)
        return 0;
    ZkCertVerifyInfo now{};
    const ZkCertVerifyInfo *checkInfo = trust.checkInfo;
    if (checkInfo == nullptr) {
        // Valid now, for signing.
        now.requiredUsage = 0x8000;
        checkInfo = &now;
    }
    int verified = 0;
    if (status = ZkVerifyCert(cert, certVerify, checkInfo, context->coders, context->coderCount, anchors, pool,
                              trust.storage, trust.failures, &verified);
        status != 0)
        return err.pass(status, __LINE__);
    trusted = verified == 1;
    return 0;
}

int verifySigner(ZkPkcs7Object *object, ZkU32 index, void *policyCtx, void *storageCtx, void *transportCtx,
                 void *certVerify, void *checkInfo, void *failureList, ZkU32 *verified) {
    ErrorSite err(nullptr, object, kSource, "CorxP7VerifySignerInfo");
    auto *failures = static_cast<ZkVerifyFailureList *>(failureList);
    *verified = 0;
    CorxP7SignReadCtx *context = contextOf(object);
    if (object->contentKind != kSignedKind || context == nullptr || index >= context->signerCount)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
    const CorxP7ReadSigner &signer = context->signers[index];
    ZkLibCtx *ctx = ctxOf(object);

    // The signer's certificate among the message's.
    const ZkCertList list{context->certCount, context->certs};
    ZkCertObject *cert = nullptr;
    if (CorxFindCertByReference(ctx, kFindByIssuerSerial, signer.issuer, signer.issuerLength, signer.serial,
                                signer.serialLength, nullptr, &list, &cert) != 0)
        return err.pass(CorxAddVerifyListEntry(failures, ZK_VFY_FAIL_REASON_NO_CERT, nullptr), __LINE__);

    ZkKeyObject *key = nullptr;
    ZkAlgorithmObject *verifier = nullptr;
    int status = err.pass(ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, object->readInfo->mpCtx, &key), __LINE__);
    if (status == 0) {
        ZkCertDerInfo info{context->coders, context->coderCount, cert->der.data, cert->der.len};
        status = err.pass(ZkSetKeyParam(key, ZkKeyParamX509Cert, &info), __LINE__);
    }
    if (status == 0) {
        ZkBerInfo ber{context->coders, context->coderCount, signer.signatureAlg, signer.signatureAlgLength};
        status = err.pass(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, &verifier), __LINE__);
    }
    if (status == 0 && object->header.surrender != nullptr) {
        const ZkSurrenderCtx *surrender = object->header.surrender;
        ZkSurrenderCallback callback{surrender->surrender, surrender->appData, surrender->copy, surrender->free};
        status = err.pass(ZkSetAlgorithmParam(verifier, ZkAlgorithmParamSurrenderCallback, &callback), __LINE__);
    }
    // The digest of the attributes with the SET OF tag in place of [0].
    std::uint8_t attributeDigest[64];
    ZkU32 attributeDigestLength = 0;
    if (status == 0) {
        static const std::uint8_t kSetTag = 0x31;
        status = ZkDigestInit(context->digest);
        if (status == 0)
            status = ZkDigestUpdate(context->digest, &kSetTag, 1);
        if (status == 0)
            status = ZkDigestFinal(context->digest, signer.attributes + 1, signer.attributesLength - 1,
                                   attributeDigest, sizeof attributeDigest, &attributeDigestLength);
        if (status != 0)
            status = err.pass(status, __LINE__);
    }
    bool attributesGood = true;
    if (status == 0)
        status = findAuthAttribute(signer, kAttrMessageDigest, 0x04, context->contentDigest,
                                   context->contentDigestLength, failures, ZK_VFY_FAIL_REASON_P7_ATTR_DIGEST,
                                   attributesGood);
    if (status == 0)
        status = findAuthAttribute(signer, kAttrContentType, 0x06, context->innerOid, kOidContentLength, failures,
                                   ZK_VFY_FAIL_REASON_P7_ATTR_CONTENT_TYPE, attributesGood);
    int signatureGood = 0;
    if (status == 0) {
        const ZkU32 digestId = static_cast<const CorxDigestClassCtx *>(context->digest->classCtx)->digestId;
        status = err.pass(ZkVerifySignature(verifier, key, nullptr, digestId, attributeDigest, attributeDigestLength,
                                            signer.signature, signer.signatureLength, &signatureGood),
                          __LINE__);
        if (status == 0 && signatureGood != 1)
            status = CorxAddVerifyListEntry(failures, ZK_VFY_FAIL_REASON_MSG_SIGNATURE, nullptr);
    }
    // The signer's district and its trusted certificates decide the trust
    // in the certificate.
    bool certificateTrusted = false;
    ZkU32 pendingUnavailable = 0, pendingUntrusted = ZK_VFY_FAIL_REASON_DIST_UNTRUSTED;
    if (status == 0) {
        SignerTrust trust{static_cast<ZkPolicyCtx *>(policyCtx), static_cast<ZkStorageCtx *>(storageCtx),
                          static_cast<ZkTransportCtx *>(transportCtx), static_cast<ZkCertVerifyCtx *>(certVerify),
                          static_cast<const ZkCertVerifyInfo *>(checkInfo), failures};
        status = trustCertificate(err, object, context, cert, trust, certificateTrusted, pendingUnavailable,
                                  pendingUntrusted);
    }
    if (status == 0) {
        if (attributesGood && signatureGood == 1 && certificateTrusted) {
            *verified = 1;
        } else {
            status = CorxAddVerifyListEntry(failures, pendingUnavailable, nullptr);
            if (status == 0)
                status = CorxAddVerifyListEntry(failures, pendingUntrusted, nullptr);
        }
    }
    ZkDestroyAlgorithmObject(&verifier);
    ZkDestroyKeyObject(&key);
    OPENSSL_cleanse(attributeDigest, sizeof attributeDigest);
    return status;
}

// The content types a SignedData may hold, after the caller's coders.
constexpr ZkDerCoder kContentCoders[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7EnvelopedData, ZkDerCoderPkcs7SignedData,
                                         ZkDerCoderPkcs7DigestedData};

CorxP7SignReadCtx *finishedSignedReader(ZkPkcs7Object *object) {
    if (object->contentKind != kSignedKind || object->state != kReaderFinished)
        return nullptr;
    return contextOf(object);
}

} // namespace

int CorxGetSignerInfoCount(ZkPkcs7Object *object, ZkU32 *count) {
    if (object->contentKind != kSignedKind || !isReader(object) || object->contentCtx == nullptr)
        return ZK_ERROR_INVALID_P7_OBJ;
    if (object->state != kReaderFinished)
        return ZK_ERROR_INVALID_CALL_ORDER;
    *count = contextOf(object)->signerCount;
    return 0;
}

extern "C" ZK_EXPORT int ZkPkcs7ImplReadSignedData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplReadSignedData", object, selector)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            auto *context = static_cast<CorxP7SignReadCtx *>(
                qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7SignReadCtx), 0, "ZkPkcs7ImplReadSignedData", __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(static_cast<void *>(context), 0, sizeof *context);
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            const auto *given = static_cast<const ZkPkcs7ReadInfo *>(info);
            if (int status = buildReaderLists(ctxOf(p7), given, kContentCoders, 4, context); status != 0)
                return err.raise(status, __LINE__);
            ZkMpIntCtx *mp = nullptr;
            if (int status = readerMpCtx(ctxOf(p7), given, &mp); status != 0)
                return err.raise(status, __LINE__);
            if (int status = installReader(p7, ReaderSlots{readInit, readUpdate, readFinal, verifySigner}, mp,
                                           context, kSignedKind);
                status != 0)
                return err.pass(status, __LINE__);
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDerCoderPkcs7SignedData(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return makeContentReader("ZkDerCoderPkcs7SignedData", info, object, selector, ZK_PKCS7_SIGNED_DATA,
                             ZkPkcs7ImplReadSignedData);
}

extern "C" ZK_EXPORT int ZkPkcs7ParamSigningTime(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkPkcs7ParamSigningTime")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .check(selector != ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] {
            const CorxP7SignReadCtx *context = finishedSignedReader(object);
            return context != nullptr && context->signerCount != 0;
        }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &) {
            *static_cast<ZkTime **>(info) = &contextOf(object)->signers[0].signingTime;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkPkcs7ParamSignerList(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkPkcs7ParamSignerList")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .check(selector != ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(selector == ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_TYPE)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return finishedSignedReader(object) != nullptr; }, ZK_ERROR_GET_INFO_UNAVAILABLE)
        .run([&](ErrorSite &err) {
            CorxP7SignReadCtx *context = contextOf(object);
            ZkLibCtx *ctx = ctxOf(object);
            if (context->signerList == nullptr) {
                ZkIdentityList *list = nullptr;
                if (int status = ZkCreateIdentityList(ctx, ZkIdentityListImplMpCtx, object->readInfo->mpCtx, &list);
                    status != 0)
                    return err.pass(status, __LINE__);
                const ZkCertList certs{context->certCount, context->certs};
                for (ZkU32 i = 0; i < context->signerCount; ++i) {
                    const CorxP7ReadSigner &signer = context->signers[i];
                    ZkCertObject *cert = nullptr;
                    if (CorxFindCertByReference(ctx, kFindByIssuerSerial, signer.issuer, signer.issuerLength,
                                                signer.serial, signer.serialLength, nullptr, &certs, &cert) != 0)
                        continue;
                    ZkU32 length = 0;
                    const int probe = CorxGetEncodedIdFromCert(cert, nullptr, 0, &length);
                    if (probe != ZK_ERROR_BUFFER_TOO_SMALL && probe != 0)
                        continue;
                    ZkIdentityObject *identity = nullptr;
                    if (ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, object->readInfo->mpCtx, &identity) != 0)
                        continue;
                    ZkU32 index = 0;
                    if (ZkDecodeIdentity(cert->encodedId, cert->encodedIdLength, context->decoders,
                                         context->decoderCount, &index, identity) == 0)
                        ZkAddIdObjectToIdentityList(list, identity, &index);
                    ZkDestroyIdentityObject(&identity);
                }
                context->signerList = list;
            }
            *static_cast<ZkIdentityList **>(info) = context->signerList;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkPkcs7VerifyAll(ZkPkcs7Object *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                          ZkTransportCtx *transport, void *certVerify, void *checkInfo,
                                          ZkVerifyFailureList *failures, ZkU32 *allVerified) {
    return qbr::Entry(kSource, "ZkPkcs7VerifyAll")
        .recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object, allVerified)
        .clear(allVerified)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            ZkU32 count = 0;
            if (int status = CorxGetSignerInfoCount(object, &count); status != 0)
                return err.raise(status, __LINE__);
            ZkLibCtx *ctx = ctxOf(object);
            if (failures == nullptr)
                failures = static_cast<ZkVerifyFailureList *>(
                    CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::VerifyFailureList)));
            else if (!qbr::isKind(failures, qbr::ObjectKind::VerifyFailureList))
                return err.raise(ZK_ERROR_INVALID_VERIFY_FAIL_LIST, __LINE__);
            auto *vctx = static_cast<ZkCertVerifyCtx *>(certVerify);
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, &vctx, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            certVerify = vctx;
            if (failures != nullptr)
                if (int status = ZkClearVerifyFailureList(failures); status != 0)
                    return err.pass(status, __LINE__);
            // A message without a signer is not a signed message: answered as
            // for a signer without its certificate.
            if (count == 0)
                return err.pass(CorxAddVerifyListEntry(failures, ZK_VFY_FAIL_REASON_NO_CERT, nullptr), __LINE__);
            *allVerified = 1;
            for (ZkU32 i = 0; i < count; ++i) {
                ZkU32 verified = 0;
                if (int status = object->readInfo->verifySignerInfo(object, i, policy, storage, transport, certVerify,
                                                                    checkInfo, failures, &verified);
                    status != 0) {
                    *allVerified = 0;
                    return err.pass(status, __LINE__);
                }
                if (verified != 1)
                    *allVerified = 0;
            }
            return 0;
        });
}
