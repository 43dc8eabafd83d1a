// signed_write.cpp - the SignedData writer (RFC 2315 section 9):
//
//   SignedData ::= SEQUENCE { version 1, digestAlgorithms SET OF (one),
//     contentInfo (the inner writer's output), certificates [0] (always
//     written), signerInfos SET OF SignerInfo }
//
// with one or more DSA or ECDSA signers, each signing the digest of its
// authenticated attributes (contentType, signingTime, messageDigest).  The
// drivers write definite lengths only, so every SignerInfo is sized at
// WriteInit: the attributes have a fixed layout and each signature a fixed
// width, reached by signing again with a fresh nonce until the minimal DER
// signature has that width.
#include "qbr-core/ibe/pkcs7/signed.h"

#include <cstring>

#include "qbr-core/crypto/algorithms/ecdsa/ecdsa_key.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/pkcs7/p7getkeys.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/pkcs7/sign/writesign";

using qbr::ErrorSite;
using namespace qbr::p7;

// The algorithm rows.
struct AlgorithmRow {
    // The two algorithm identifiers are complete encoded elements, tag and length included. The
    // writers copy them unchanged and count their lengths straight into the enclosing sizes.
    const std::uint8_t *signatureAlgId;
    ZkU32 signatureAlgIdLength;
    const std::uint8_t *digestAlgId;
    ZkU32 digestAlgIdLength;
    // Passed to ZkSign with the attribute digest, so it has to name the same hash as digestImpl.
    ZkU32 digestId;
    // Fixes the attribute layout at WriteInit. The final step compares it with what the digest
    // object really returns. At most 32 in these tables, which the attribute buffer in writeStep
    // relies on.
    ZkU32 digestLength;
    ZkAlgorithmImpl digestImpl;
};

// The array sizes are taken with sizeof in the rows below, so an identifier can change length
// without any other constant being adjusted.
constexpr std::uint8_t kDsaWithSha1[] = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
constexpr std::uint8_t kEcdsaWithSha1[] = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
constexpr std::uint8_t kEcdsaWithSha224[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x01};
constexpr std::uint8_t kEcdsaWithSha256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr std::uint8_t kSha1[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
constexpr std::uint8_t kSha224[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                    0x03, 0x04, 0x02, 0x04, 0x05, 0x00};
constexpr std::uint8_t kSha256[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                    0x03, 0x04, 0x02, 0x01, 0x05, 0x00};

const AlgorithmRow kDsaRow{kDsaWithSha1, sizeof kDsaWithSha1, kSha1, sizeof kSha1, ZK_DIGEST_ID_SHA1, 20,
                           ZkAlgorithmImplSHA1};
const AlgorithmRow kEcdsaRows[] = {
    {kEcdsaWithSha1, sizeof kEcdsaWithSha1, kSha1, sizeof kSha1, ZK_DIGEST_ID_SHA1, 20, ZkAlgorithmImplSHA1},
    {kEcdsaWithSha224, sizeof kEcdsaWithSha224, kSha224, sizeof kSha224, ZK_DIGEST_ID_SHA224, 28,
     ZkAlgorithmImplSHA224},
    {kEcdsaWithSha256, sizeof kEcdsaWithSha256, kSha256, sizeof kSha256, ZK_DIGEST_ID_SHA256, 32,
     ZkAlgorithmImplSHA256},
};

// The row of an ECDSA security size, or NULL.
const AlgorithmRow *ecdsaRow(ZkU32 size) {
    // The result points into a static table, so nothing is freed. makeWriter uses the NULL answer
    // to refuse a size at creation, and writeInit uses it to refuse a key whose curve has no row.
    switch (size) {
    case ZK_ECDSA_P192: return &kEcdsaRows[0];
    case ZK_ECDSA_P224: return &kEcdsaRows[1];
    case ZK_ECDSA_P256: return &kEcdsaRows[2];
    default: return nullptr;
    }
}

// Tries this many signatures for one of the fixed width.
constexpr int kSignAttempts = 1000;

// Callers must already know that the object is a SignedData writer, because the cast checks
// nothing. The parameter entries establish this through writerParamEntry.
CorxP7SignWriteCtx *contextOf(ZkPkcs7Object *object) { return static_cast<CorxP7SignWriteCtx *>(object->contentCtx); }

// Writes a DER tag and a definite length in its shortest form. Below 128 the length is one octet;
// a length of 300 takes three octets, 82 01 2C, where the first gives the count of those that
// follow.
void putHeader(qbr::ByteBuilder &out, std::uint8_t tag, std::uint64_t length) {
    out.putU8(tag);
    const ZkU32 octets = lengthOctets(length);
    if (octets == 1) {
        out.putU8(static_cast<std::uint8_t>(length));
        return;
    }
    out.putU8(static_cast<std::uint8_t>(0x80 | (octets - 1)));
    out.putBigEndian(length, octets - 1);
}

// Drops what WriteInit built for a signer but keeps its key, certificate and identity, so that a
// failed WriteInit can be called again. The pointer and lengths are reset because destroyContext
// runs this once more on the same entry.
void freeSignerWork(ZkMemoryCtx *memory, CorxP7SignerEntry &entry) {
    ZkDestroyAlgorithmObject(&entry.signer);
    qbr::wipeFree(memory, entry.issuerSerial);
    entry.issuerSerial = nullptr;
    entry.issuerSerialLength = 0;
    entry.signatureLength = 0;
    entry.signerInfoLength = 0;
}

// Releases everything the context owns. It depends on the counts matching the filled entries,
// which holds because the setters raise a count only after the array has grown.
void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7SignWriteCtx *>(block);
    // Fetched before the loop and used to the end, since each block here came from this same
    // memory context.
    ZkMemoryCtx *memory = memoryOf(object);
    for (ZkU32 i = 0; i < context->signerCount; ++i) {
        CorxP7SignerEntry &entry = context->signers[i];
        freeSignerWork(memory, entry);
        ZkDestroyKeyObject(&entry.key);
        ZkDestroyIdentityObject(&entry.identity);
        qbr::wipeFree(memory, entry.certDer);
    }
    // The array goes after its entries, because the loop above reads the pointers out of it.
    qbr::wipeFree(memory, context->signers);
    for (ZkU32 i = 0; i < context->extraCount; ++i)
        qbr::wipeFree(memory, context->extraCerts[i].data);
    qbr::wipeFree(memory, context->extraCerts);
    ZkDestroyAlgorithmObject(&context->digest);
    qbr::wipeFree(memory, context);
}

// The authenticated attributes (the [0] IMPLICIT element) of a digest and
// a signing time; the layout depends on the year only.
bool putAttributes(qbr::ByteBuilder &out, const CorxP7SignWriteCtx &context, const std::uint8_t *digest) {
    // UTCTime has a two-digit year and by convention ends with 2049, so later years need
    // GeneralizedTime, which is two characters longer. putSignerInfo repeats this test for its
    // size and must stay in step with it.
    const bool utc = context.signingTime.year < 2050;
    const ZkU32 d = context.digestLength;
    // The content is 26 octets of contentType, 30 or 32 of signingTime and d + 17 of
    // messageDigest, giving d + 73 or d + 75. With d at most 32 this is at most 107, so the header
    // is always two octets; putSignerInfo and the tag replacement in writeStep count on that.
    putHeader(out, 0xA0, d + (utc ? 73 : 75));
    // contentType
    static const std::uint8_t kContentTypeHead[] = {0x30, 0x18, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                    0x0D, 0x01, 0x09, 0x03, 0x31, 0x0B, 0x06, 0x09};
    // The attributes go out in ascending order of their encodings, as DER asks of a SET OF. Their
    // length octets decide it: 24, then 28 or 30, then d + 15, which is at least 35.
    out.putBytes(kContentTypeHead, sizeof kContentTypeHead);
    out.putBytes(kPkcs7Arc, sizeof kPkcs7Arc);
    // The content type shares the arc written just before, so its last octet is the kind number of
    // the inner content.
    out.putU8(static_cast<std::uint8_t>(context.innerKind));
    // signingTime
    char text[16] = {};
    ZkU32 textLength = 0;
    if (utc) {
        static const std::uint8_t kHead[] = {0x30, 0x1C, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                             0x0D, 0x01, 0x09, 0x05, 0x31, 0x0F, 0x17, 0x0D};
        out.putBytes(kHead, sizeof kHead);
        textLength = CorxConvertZkTimeToUTC(&context.signingTime, text, nullptr, nullptr);
    } else {
        static const std::uint8_t kHead[] = {0x30, 0x1E, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                             0x0D, 0x01, 0x09, 0x05, 0x31, 0x11, 0x18, 0x0F};
        out.putBytes(kHead, sizeof kHead);
        textLength = CorxConvertZkTimeToGen(&context.signingTime, text);
    }
    // The lengths already written promise exactly 13 or 15 characters. A conversion that fails or
    // yields another length has to stop here, or the element would be malformed.
    if (textLength != (utc ? 13u : 15u))
        return false;
    out.putBytes(text, textLength);
    // messageDigest
    const std::uint8_t head[] = {0x30, static_cast<std::uint8_t>(d + 15), 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                 0x0D, 0x01, 0x09, 0x04, 0x31, static_cast<std::uint8_t>(d + 2), 0x04,
                                 static_cast<std::uint8_t>(d)};
    out.putBytes(head, sizeof head);
    out.putBytes(digest, d);
    return true;
}

// One SignerInfo: version 1, issuerAndSerialNumber, digestAlgorithm, the
// attributes, digestEncryptionAlgorithm, encryptedDigest.
bool putSignerInfo(qbr::ByteBuilder &out, const CorxP7SignWriteCtx &context, const CorxP7SignerEntry &entry,
                   const std::uint8_t *digest, const std::uint8_t *signature) {
    // The size of the whole attribute element: its two-octet header plus the content length that
    // putAttributes writes.
    const ZkU32 attributes = 2 + context.digestLength + (context.signingTime.year < 2050 ? 73 : 75);
    // The SEQUENCE header precedes its content, so the length is summed first. With a 100-octet
    // issuerSerial, SHA-1, DSA and a 48-octet signature before 2050 it is 3 + 100 + 11 + 95 + 11 +
    // 50 = 270, and the four-octet header makes the SignerInfo 274.
    const std::uint64_t content = 3 + entry.issuerSerialLength + context.digestAlgIdLength + attributes +
                                  context.signatureAlgIdLength + elementLength(entry.signatureLength);
    putHeader(out, 0x30, content);
    const std::uint8_t version[] = {0x02, 0x01, 0x01};
    out.putBytes(version, sizeof version);
    out.putBytes(entry.issuerSerial, entry.issuerSerialLength);
    out.putBytes(context.digestAlgId, context.digestAlgIdLength);
    if (!putAttributes(out, context, digest))
        return false;
    out.putBytes(context.signatureAlgId, context.signatureAlgIdLength);
    putHeader(out, 0x04, entry.signatureLength);
    // WriteInit passes no signature, because it only measures; zeros of the same width take its
    // place. The real pass in writeStep must produce the same number of octets.
    if (signature != nullptr)
        out.putBytes(signature, entry.signatureLength);
    else
        out.putFill(0, entry.signatureLength);
    return out.ok();
}

// The IssuerAndSerialNumber of a certificate, in a new block.
int issuerSerialOf(ZkPkcs7Object *object, const CorxP7SignerEntry &entry, std::uint8_t **out, ZkU32 *length) {
    // On success the block belongs to the caller, which keeps it in the signer entry for
    // freeSignerWork to release. On failure the outputs are left as they were.
    ZkLibCtx *ctx = ctxOf(object);
    Asn1X509Cert *decoded = nullptr;
    if (int status = CorxDecodeX509CertCreate(ctx, entry.certDer, entry.certLength, &decoded); status != 0)
        return status;
    const Asn1Encoded *issuer = decoded->innerCert->issuer;
    // With a null output pointer i2d_ASN1_INTEGER just returns the encoded length, tag and header
    // included. The second call below does the writing.
    const int serialLength = i2d_ASN1_INTEGER(decoded->innerCert->serialNum, nullptr);
    int status = 0;
    std::uint8_t *block = nullptr;
    if (serialLength <= 0) {
        status = ZK_ERROR_INVALID_ENCODING;
    } else {
        const std::uint64_t content = static_cast<std::uint64_t>(issuer->length) + static_cast<ZkU32>(serialLength);
        const std::uint64_t whole = elementLength(content);
        // An element above 65535 octets is refused before anything is allocated. The status below
        // uses the same comparison to tell that case from a failed allocation.
        block = whole > 0xFFFF ? nullptr
                               : static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), static_cast<ZkU32>(whole),
                                                                             0, "issuerSerialOf", __LINE__));
        if (block == nullptr) {
            status = whole > 0xFFFF ? ZK_ERROR_INVALID_ENCODING : ZK_ERROR_MEMORY;
        } else {
            qbr::ByteBuilder builder(block, static_cast<std::size_t>(whole));
            putHeader(builder, 0x30, content);
            builder.putBytes(issuer->data, issuer->length);
            // The serial number is written behind the builder, straight into the block. There is
            // room for it because the size included serialLength. A separate pointer is passed
            // since i2d_ASN1_INTEGER advances it.
            unsigned char *at = block + builder.length();
            i2d_ASN1_INTEGER(decoded->innerCert->serialNum, &at);
            *out = block;
            *length = static_cast<ZkU32>(whole);
        }
    }
    // The issuer bytes were read from the decoded certificate, so it is released after the copy,
    // and on the failure paths as well.
    Asn1X509Cert_free(decoded);
    return status;
}

// The signature width of a key: 2 |n| + 8 octets (both integers one octet
// longer than the order, which needs their top bit set) when at least a
// quarter of the values below the order have their top bit set, else
// 2 |n| + 6.  OpenSSL reads only minimal DER integers, so a signature is
// made again until its minimal form has this width.
int signatureWidth(ZkKeyObject *key, ZkU32 ecdsaSize, ZkU32 *width) {
    // Both integers with a sign octet give the greatest width: 6 octets of headers plus 2 (n + 1).
    // That is 56 for P-192, 64 for P-224 and 72 for P-256. The body stays below 128, so the
    // lengths are single octets.
    if (ecdsaSize != 0) {
        // The orders of P-192, P-224 and P-256 all lie just below 2^|n|.
        const ZkU32 n = ecdsaSize == ZK_ECDSA_P192 ? 24 : ecdsaSize == ZK_ECDSA_P224 ? 28 : 32;
        *width = 2 * n + 8;
        return 0;
    }
    // A DSA subgroup order may lie anywhere in its octet range, so the width has to be chosen from
    // the value of q.
    void *out = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamDSAPublic, &out); status != 0)
        return status;
    const ZkItem &q = static_cast<const ZkDSAPublicKeyInfo *>(out)->q;
    const std::uint8_t *bytes = q.data;
    ZkU32 n = q.len;
    // Leading zeros would make the order look longer than it is and place the threshold test below
    // on the wrong octets.
    while (n > 0 && *bytes == 0) {
        ++bytes;
        --n;
    }
    // Three octets are read just below, hence the lower bound. The upper bound keeps the width at
    // 72 or less, within the 80-octet signature buffer of writeStep.
    if (n < 3 || n > 32)
        return ZK_ERROR_UNSUPPORTED;
    // q >= (2/3) 2^(8n): its top 24 bits reach 0xAAAAAB.
    const std::uint32_t top = (static_cast<std::uint32_t>(bytes[0]) << 16) | (bytes[1] << 8) | bytes[2];
    *width = top >= 0xAAAAABu ? 2 * n + 8 : 2 * n + 6;
    return 0;
}

// An ECDSA signature (r, s) in its minimal DER form gives way to (r, n - s)
// when that one has the width wanted: it verifies wherever (r, s) does,
// being the signature that the nonce n - k makes (k G and (n - k) G share
// their x).  Whichever of s and n - s has its top bit set then serves, so a
// fixed width costs about two signatures instead of four.  DSA has no such
// symmetry.  False (signature untouched) when the form does not reach the
// width or the input is no signature of this curve.
bool negateToWidth(const qbr::ecdsa::CurveSpec &curve, std::uint8_t *signature, ZkU32 *length, ZkU32 wanted) {
    // The signature buffer must hold at least the wanted octets, since the new form is written in
    // place and may be longer than the old one.
    const std::size_t width = curve.length;
    qbr::ByteReader whole(signature, *length), body;
    std::uint8_t octet = 0, rLength = 0, sLength = 0;
    const std::uint8_t *r = nullptr, *sBytes = nullptr;
    // Parses SEQUENCE { r, s } strictly: single-octet lengths and nothing left over inside or
    // after. The pointers r and sBytes refer to the signature buffer itself.
    if (!whole.expectU8(0x30) || !whole.readU8(octet) || octet >= 0x80 || !whole.readSub(octet, body) ||
        !whole.empty() || !body.expectU8(0x02) || !body.readU8(rLength) || rLength >= 0x80 ||
        !body.readBytes(rLength, r) || !body.expectU8(0x02) || !body.readU8(sLength) || sLength >= 0x80 ||
        !body.readBytes(sLength, sBytes) || !body.empty())
        return false;
    // Removes the sign octet, so that the length test against the curve's width applies to the
    // value alone.
    while (sLength > 0 && *sBytes == 0) {
        ++sBytes;
        --sLength;
    }
    if (sLength == 0 || sLength > width)
        return false;
    // n - s, big-endian over the curve's width.
    std::uint8_t n[qbr::ecdsa::kMaxLength], negated[qbr::ecdsa::kMaxLength];
    for (std::size_t i = 0; i < width; ++i) {
        // The curve order is stored as hexadecimal text, two digits to an octet. Setting bit 0x20
        // folds upper case onto lower case, so that 'B' and 'b' both give 11.
        auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        n[i] = static_cast<std::uint8_t>(nibble(curve.n[2 * i]) << 4 | nibble(curve.n[2 * i + 1]));
    }
    int borrow = 0;
    // Schoolbook subtraction from the last octet to the first. A shorter s counts as having zeros
    // in front. For example 0x10 - 0x20 is -16, so 256 is added, 0xF0 is stored and one is
    // borrowed from the next octet.
    for (std::size_t i = width; i-- > 0;) {
        const std::size_t fromEnd = width - 1 - i;
        const int digit = fromEnd < sLength ? sBytes[sLength - 1 - fromEnd] : 0;
        int value = n[i] - digit - borrow;
        borrow = value < 0;
        negated[i] = static_cast<std::uint8_t>(value + (borrow << 8));
    }
    // DER wants the shortest integer, so leading zero octets of the difference are passed over
    // before its length is computed.
    std::size_t skip = 0;
    while (skip < width && negated[skip] == 0)
        ++skip;
    // A remaining borrow means s was greater than n, and an all-zero result means it was equal.
    // Neither is a valid signature value.
    if (borrow != 0 || skip == width)
        return false; // s was not below n
    // An integer whose top bit is set needs a zero octet in front to stay positive. On P-256 a
    // full-length n - s then takes 33 octets, and with a 33-octet r the total is 2 + 2 + 33 + 2 +
    // 33 = 72.
    const std::size_t pad = negated[skip] >> 7;
    const std::size_t negatedLength = width - skip + pad;
    const std::size_t bodyLength = 2 + rLength + 2 + negatedLength;
    // Tested before the first write, so a form of the wrong width leaves the caller's signature as
    // it was. When r itself lacks a sign octet no choice of s reaches the full width, and the
    // caller has to sign again.
    if (2 + bodyLength != wanted || bodyLength >= 0x80)
        return false;
    // r lies inside the buffer that is about to be rewritten, so it is copied out first. The extra
    // octet is for its sign padding.
    std::uint8_t rCopy[qbr::ecdsa::kMaxLength + 1];
    if (rLength > sizeof rCopy)
        return false;
    std::memcpy(rCopy, r, rLength);
    qbr::ByteBuilder out(signature, wanted);
    out.putU8(0x30);
    out.putU8(static_cast<std::uint8_t>(bodyLength));
    out.putU8(0x02);
    out.putU8(rLength);
    out.putBytes(rCopy, rLength);
    out.putU8(0x02);
    out.putU8(static_cast<std::uint8_t>(negatedLength));
    out.putFill(0, pad);
    out.putBytes(negated + skip, width - skip);
    if (!out.ok())
        return false;
    *length = wanted;
    return true;
}

// The key's kind: 0 for DSA, else its ECDSA security size; -1 for neither.
long keyKind(ZkKeyObject *key) {
    // writeInit compares these values across signers, so one number stands for both the algorithm
    // and the curve. A failed query counts as neither kind.
    const ZkU32 kind = key->typeWord & ZK_KEY_KIND_MASK;
    if (kind == ZK_KEY_KIND_DSA)
        return 0;
    if (kind != ZK_KEY_KIND_ECDSA)
        return -1;
    void *out = nullptr;
    if (ZkGetKeyParam(key, ZkKeyParamECDSASecuritySize, &out) != 0 || out == nullptr)
        return -1;
    return static_cast<long>(*static_cast<const std::int32_t *>(out));
}

// A copy of a certificate object's DER.
int copyCertDer(ZkPkcs7Object *object, void *cert, std::uint8_t **copy, ZkU32 *length) {
    // The copy makes the writer independent of the caller's certificate object. The new block
    // belongs to the caller of this function and is released with wipeFree.
    void *out = nullptr;
    if (cert == nullptr || ZkGetCertParam(static_cast<ZkCertObject *>(cert), ZkCertParamX509DerData, &out) != 0)
        return ZK_ERROR_INVALID_ASSOCIATED_INFO;
    const auto *der = static_cast<const ZkItem *>(out);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memoryOf(object), der->len, 0, "copyCertDer", __LINE__));
    if (block == nullptr)
        return ZK_ERROR_MEMORY;
    std::memcpy(block, der->data, der->len);
    *copy = block;
    *length = der->len;
    return 0;
}

// The key and certificate of a signer named by its identity: from the key
// store, else certified by the identity's key server.  The writer's own
// ECDSA size chooses the curve of a new key (an ECDSA writer), else DSA.
int obtainSigner(ZkPkcs7Object *object, CorxP7SignWriteCtx *context, CorxP7SignerEntry &entry, ZkPolicyCtx *policy,
                 ZkStorageCtx *storage, ZkTransportCtx *transport, ZkRandomObject *random) {
    // The callback structure lives in this frame and surrender points at it, so it has to stay in
    // scope until the key request below returns.
    ZkSurrenderCallback callback{};
    const ZkSurrenderCallback *surrender = nullptr;
    if (const ZkSurrenderCtx *given = object->header.surrender; given != nullptr) {
        callback = ZkSurrenderCallback{given->surrender, given->appData, given->copy, given->free};
        surrender = &callback;
    }
    ZkCertObject *cert = nullptr;
    ZkKeyObject *key = nullptr;
    // A size of 0 asks for a DSA key. The ECDSA size given at creation has its effect here;
    // signers that bring their own key are not changed by it.
    if (int status = CorxP7GetKeysAndCert(surrender, entry.identity, context->ecdsaWriter ? context->ecdsaSize : 0,
                                          random, policy, storage, transport, &cert, &key);
        status != 0)
        return status;
    std::uint8_t *der = nullptr;
    ZkU32 length = 0;
    // The DER is copied before the certificate object is destroyed. If the copy fails the key is
    // destroyed too, and the entry stays unchanged.
    int status = entry.certDer == nullptr ? copyCertDer(object, cert, &der, &length) : 0;
    ZkDestroyCertObject(&cert);
    if (status != 0) {
        ZkDestroyKeyObject(&key);
        return status;
    }
    // The entry takes over the key if it has none; otherwise the obtained one is released. A key
    // or certificate already present is thus never replaced.
    if (entry.key == nullptr)
        entry.key = key;
    else
        ZkDestroyKeyObject(&key);
    if (der != nullptr) {
        entry.certDer = der;
        entry.certLength = length;
    }
    return 0;
}

// Collects keys and certificates, chooses the algorithms and fixes all sizes. The state advances
// on the last step, so after a failure the call may be repeated.
int writeInit(ZkPkcs7Object *object, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
              ZkRandomObject *random) {
    ErrorSite err(nullptr, object, kSource, "CorxP7SignWriteInit");
    CorxP7SignWriteCtx *context = contextOf(object);
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    if (object->state != (kSignedWriter | kCreated))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (context->signerCount == 0)
        return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "no signer");
    // Signers named by their identity get their key and certificate now.
    for (ZkU32 i = 0; i < context->signerCount; ++i) {
        CorxP7SignerEntry &entry = context->signers[i];
        // Signers given with key and certificate pass straight through. So do those obtained by an
        // earlier WriteInit that failed later on, which saves a second request.
        if (entry.key != nullptr && entry.certDer != nullptr)
            continue;
        if (int status = obtainSigner(object, context, entry, policy, storage, transport, random); status != 0)
            return err.pass(status, __LINE__);
    }
    // One digest and one signature algorithm serve every signer: the first
    // signer's key chooses them, and every other key must be of its kind
    // (and curve).
    const long kind = keyKind(context->signers[0].key);
    // The loop starts at 0 so that the first signer's own kind is tested for being negative too;
    // comparing it with itself would not show that.
    for (ZkU32 i = 0; i < context->signerCount; ++i)
        if (keyKind(context->signers[i].key) != kind || kind < 0)
            return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "signers of different key kinds or curves");
    const AlgorithmRow *row = kind == 0 ? &kDsaRow : ecdsaRow(static_cast<ZkU32>(kind));
    if (row == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "no algorithms for this curve");
    // The clock is read once, so all signers share one signing time and the attribute length
    // cannot change between sizing and writing.
    ZkTime now{};
    if (int status = ZkGetTime(ctx, &now); status != 0)
        return err.pass(status, __LINE__);

    // A digest object left by an earlier failed WriteInit is released here, before its pointer is
    // overwritten.
    ZkDestroyAlgorithmObject(&context->digest);
    if (int status = ZkCreateAlgorithmObject(ctx, row->digestImpl, nullptr, &context->digest); status != 0)
        return err.pass(status, __LINE__);
    context->signingTime = now;
    context->signatureAlgId = row->signatureAlgId;
    context->signatureAlgIdLength = row->signatureAlgIdLength;
    context->digestAlgId = row->digestAlgId;
    context->digestAlgIdLength = row->digestAlgIdLength;
    context->digestId = row->digestId;
    context->digestLength = row->digestLength;
    // Without a nested writer the content is plain data. The value ends up in the contentType
    // attribute, where it is signed along with the rest.
    context->innerKind = object->nested.object != nullptr ? object->nested.object->contentKind : ZK_PKCS7_DATA;

    std::uint64_t signerTotal = 0;
    std::uint64_t certTotal = 0;
    // Releases the work of all signers, including those the loop has not reached; their fields are
    // still empty. The digest object stays, for the next attempt or destroyContext to release.
    auto undo = [&](int status) {
        for (ZkU32 i = 0; i < context->signerCount; ++i)
            freeSignerWork(memory, context->signers[i]);
        return status;
    };
    for (ZkU32 i = 0; i < context->signerCount; ++i) {
        CorxP7SignerEntry &entry = context->signers[i];
        if (int status = issuerSerialOf(object, entry, &entry.issuerSerial, &entry.issuerSerialLength); status != 0)
            return undo(err.pass(status, __LINE__));
        if (int status = signatureWidth(entry.key, static_cast<ZkU32>(kind), &entry.signatureLength); status != 0)
            return undo(err.pass(status, __LINE__));
        // The DER form has to be requested, because the width calculation and negateToWidth both
        // assume a SEQUENCE of two integers.
        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        const ZkAlgorithmImpl impl = kind == 0 ? ZkAlgorithmImplDSASign : ZkAlgorithmImplECDSASignVerify;
        if (int status = ZkCreateAlgorithmObject(ctx, impl, &form, &entry.signer); status != 0)
            return undo(err.pass(status, __LINE__));
        if (const ZkSurrenderCtx *surrender = object->header.surrender; surrender != nullptr) {
            ZkSurrenderCallback callback{surrender->surrender, surrender->appData, surrender->copy, surrender->free};
            if (int status = ZkSetAlgorithmParam(entry.signer, ZkAlgorithmParamSurrenderCallback, &callback);
                status != 0)
                return undo(err.pass(status, __LINE__));
        }
        // A builder without a buffer serves to count. The zeros stand in for the message digest,
        // whose value does not affect the length; 64 octets cover the longest digest in the
        // tables.
        qbr::ByteBuilder measure;
        std::uint8_t zeros[64] = {};
        if (!putSignerInfo(measure, *context, entry, zeros, nullptr) || measure.length() > 0xFFFFFFFFu)
            return undo(err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "SignerInfo does not encode"));
        entry.signerInfoLength = static_cast<ZkU32>(measure.length());
        signerTotal += entry.signerInfoLength;
        certTotal += entry.certLength;
    }
    for (ZkU32 i = 0; i < context->extraCount; ++i)
        certTotal += context->extraCerts[i].len;
    // The sections must fit their 32-bit counts.
    if (signerTotal > 0xFFFFFF00u || certTotal > 0xFFFFFF00u)
        return undo(err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "certificates or signer infos too long"));
    context->signerInfoTotal = signerTotal;
    context->certTotal = certTotal;
    // The version takes 3 octets and the SET holds one digest identifier. For SHA-1 this is 3 + 13
    // = 16, for SHA-256 3 + 17 = 20.
    context->headerLength = static_cast<ZkU32>(3 + elementLength(row->digestAlgIdLength));
    // Everything that follows the content. It is known before any signature exists, which is what
    // makes the definite outer length possible.
    context->trailerLength = elementLength(certTotal) + elementLength(signerTotal);
    context->seen = 0;
    object->state = kSignedWriter | kInitRun;
    return 0;
}

// Copies and digests the inner writer's output: the digest covers what
// follows the inner writer's own header (the content octets of its inner
// element).
int passContent(ZkPkcs7Object *object, CorxP7SignWriteCtx *context, const std::uint8_t *input, ZkU32 length,
                std::uint8_t *output) {
    // The test keeps memcpy from being called with pointers that may be null when there is nothing
    // to copy.
    if (length != 0)
        std::memcpy(output, input, length);
    const ZkU32 innerPrefix = object->nested.object != nullptr ? object->nested.object->writeInfo->prefixLen : 0;
    ZkU32 skip = 0;
    // The inner header may arrive split over several calls. With a prefix of 20 and 15 octets
    // seen, a step of 10 skips 5 and digests the other 5. PKCS #7 leaves the tag and length of the
    // content out of the message digest.
    if (context->seen < innerPrefix)
        skip = static_cast<ZkU32>(std::min<std::uint64_t>(innerPrefix - context->seen, length));
    context->seen += length;
    if (length > skip)
        return ZkDigestUpdate(context->digest, input + skip, length - skip);
    return 0;
}

// The output of an update or final step of `length` inner bytes.
std::uint64_t stepLength(ZkPkcs7Object *object, CorxP7SignWriteCtx *context, ZkU32 length, bool final) {
    // The header belongs to the first step and the trailer to the last. A message passed in a
    // single final call gets both.
    const bool first = object->writeInfo->received == 0;
    return static_cast<std::uint64_t>(length) + (first ? context->headerLength : 0) +
           (final ? context->trailerLength : 0);
}

int writeStep(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength, bool final, const ErrorSite &err) {
    // Shared by update and final. The output size is settled before the digest or the output is
    // touched, so a call refused for lack of space can be repeated with the same input.
    CorxP7SignWriteCtx *context = contextOf(object);
    CorxP7WriteInfoStruct *record = object->writeInfo;
    const bool first = record->received == 0;
    // A size query before the first data also records the full length of this layer, from the
    // announced data length.
    if (input == nullptr && first && !final && (object->state & kInitRun) != 0)
        record->totalLen = context->headerLength + record->dataLen + context->trailerLength;
    const std::uint64_t needed = stepLength(object, context, length, final);
    if (needed > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "output of one call passes 32 bits");
    *outLength = static_cast<ZkU32>(needed);
    // A null input is a size query and is answered like a short buffer. outLength already holds
    // the space needed.
    if (input == nullptr || outputSize < needed)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    std::uint8_t *at = output;
    if (first) {
        // Started with the first data rather than at WriteInit. passContent then feeds it through
        // the later steps.
        if (int status = ZkDigestInit(context->digest); status != 0)
            return err.pass(status, __LINE__);
        qbr::ByteBuilder head(at, context->headerLength);
        const std::uint8_t version[] = {0x02, 0x01, 0x01};
        head.putBytes(version, sizeof version);
        putHeader(head, 0x31, context->digestAlgIdLength);
        head.putBytes(context->digestAlgId, context->digestAlgIdLength);
        // The recorded total was computed from headerLength, so a header of another size would
        // make the outer lengths wrong.
        if (!head.ok() || head.length() != context->headerLength)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        at += context->headerLength;
    }
    if (int status = passContent(object, context, input, length, at); status != 0)
        return err.pass(status, __LINE__);
    at += length;
    if (!final)
        return 0;
    ZkU32 digestLength = 0;
    // The content digest is finished with no further input, because passContent has already fed it
    // the last octets. The value is saved in the context, which frees the digest object for the
    // attributes.
    if (int status = ZkDigestFinal(context->digest, nullptr, 0, context->digestValue, sizeof context->digestValue,
                                   &digestLength);
        status != 0)
        return err.pass(status, __LINE__);
    // The attribute headers were sized with the expected length, so a different one cannot be
    // encoded.
    if (digestLength != context->digestLength)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    qbr::ByteBuilder out(at, static_cast<std::size_t>(context->trailerLength));
    // The signers' certificates come first, then the extra ones, matching the sum made in
    // writeInit. Nothing is compared, so a certificate given twice is written twice.
    putHeader(out, 0xA0, context->certTotal);
    for (ZkU32 i = 0; i < context->signerCount; ++i)
        out.putBytes(context->signers[i].certDer, context->signers[i].certLength);
    for (ZkU32 i = 0; i < context->extraCount; ++i)
        out.putBytes(context->extraCerts[i].data, context->extraCerts[i].len);
    putHeader(out, 0x31, context->signerInfoTotal);
    for (ZkU32 i = 0; i < context->signerCount; ++i) {
        CorxP7SignerEntry &entry = context->signers[i];
        // The attributes as signed: the SET OF tag in place of [0].
        std::uint8_t attributes[2 + 32 + 75];
        qbr::ByteBuilder attributeOut(attributes, sizeof attributes);
        if (!putAttributes(attributeOut, *context, context->digestValue) || !attributeOut.ok())
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "signing time has no place in the attributes");
        // The signature covers the attributes under their real SET OF tag, while the message
        // carries them with the implicit [0]. Only the tag octet differs, so replacing it is
        // enough.
        attributes[0] = 0x31;
        ZkU32 attributeDigestLength = 0;
        std::uint8_t attributeDigest[64];
        if (int status = ZkDigestInit(context->digest); status != 0)
            return err.pass(status, __LINE__);
        // Initialises, absorbs and finishes in one go. The object is left finished, which is why
        // the next signer starts with ZkDigestInit again.
        if (int status = ZkDigestFinal(context->digest, attributes, static_cast<ZkU32>(attributeOut.length()),
                                       attributeDigest, sizeof attributeDigest, &attributeDigestLength);
            status != 0)
            return err.pass(status, __LINE__);
        // The widest signature allowed by signatureWidth is 72 octets, so this also serves as the
        // buffer that negateToWidth rewrites.
        std::uint8_t signature[80];
        ZkU32 signatureLength = 0;
        const long kind = keyKind(entry.key);
        // Stays null for DSA, which turns the negation step off in the loop below.
        const qbr::ecdsa::CurveSpec *curve =
            kind > 0 ? qbr::ecdsa::findCurve(static_cast<std::int32_t>(kind)) : nullptr;
        int attempt = 0;
        // Each round signs afresh with new random input. In the least favourable case about one
        // signature in 16 fits, so running through all the attempts is practically excluded.
        for (; attempt < kSignAttempts; ++attempt) {
            if (int status = ZkSign(entry.signer, entry.key, random, context->digestId, attributeDigest,
                                    attributeDigestLength, signature, sizeof signature, &signatureLength);
                status != 0)
                return err.pass(status, __LINE__);
            // The length alone decides. A signature of another width would contradict the
            // SignerInfo length and the outer length already written.
            if (signatureLength == entry.signatureLength)
                break;
            if (curve != nullptr && negateToWidth(*curve, signature, &signatureLength, entry.signatureLength))
                break;
        }
        // Reached with this count only if no round left the loop early, so the signature buffer
        // then holds nothing usable.
        if (attempt == kSignAttempts)
            return err.raise(ZK_ERROR_SIGNATURE_COMPUTATION, __LINE__, "no signature of the fixed width");
        // The octets added by this signer are compared with the measurement from WriteInit, so a
        // disagreement between the two passes is found at the signer that caused it.
        const std::size_t before = out.length();
        if (!putSignerInfo(out, *context, entry, context->digestValue, signature) ||
            out.length() - before != entry.signerInfoLength)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "SignerInfo does not encode");
    }
    // Confirms that certificates and signer infos together fill exactly the space that was
    // reported to the caller.
    if (!out.ok() || out.length() != context->trailerLength)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    return 0;
}

// Update and final differ just in the flag and in the function name that errors are recorded
// under.
int writeUpdate(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
                std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7SignWriteUpdate");
    return writeStep(object, random, input, length, output, outputSize, outLength, false, err);
}

// Accepts a last piece of content along with the closing step, so the output may hold content and
// trailer together.
int writeFinal(ZkPkcs7Object *object, ZkRandomObject *random, const std::uint8_t *input, ZkU32 length,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7SignWriteFinal");
    return writeStep(object, random, input, length, output, outputSize, outLength, true, err);
}

// Grows an array of n elements of T to n + 1 (the new one zeroed).
template <typename T>
bool growByOne(ZkMemoryCtx *memory, T *&array, ZkU32 n) {
    // Builds the larger array beside the old one. If the allocation fails the old array and its
    // count remain valid. The caller raises the count after storing the new element.
    auto *grown =
        static_cast<T *>(qbr::tableAlloc(memory, static_cast<ZkU32>(sizeof(T) * (n + 1)), 0, "growByOne", __LINE__));
    if (grown == nullptr)
        return false;
    if (n != 0)
        std::memcpy(static_cast<void *>(grown), array, sizeof(T) * n);
    std::memset(static_cast<void *>(grown + n), 0, sizeof(T));
    qbr::tableFree(memory, array);
    array = grown;
    return true;
}

// The entry of the writer parameters: set only, on a SignedData writer
// that has not been started.
qbr::Entry writerParamEntry(const char *function, ZkPkcs7Object *object, ZkU32 selector) {
    // Changes are accepted just in the created state, because WriteInit fixes the sizes of
    // certificates and signer infos. The tests that read the object are passed as lambdas, while
    // the plain selector comparisons are evaluated at once.
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .check(selector != ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return isWriter(object) && object->contentKind == ZK_PKCS7_SIGNED_DATA &&
                           object->contentCtx != nullptr; },
              ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return object->state == (kSignedWriter | kCreated); }, ZK_ERROR_INVALID_CALL_ORDER);
    return entry;
}

int makeWriter(const char *function, ZkPkcs7Object **object, void *info, ZkU32 selector, bool ecdsa) {
    return implEntry(kSource, function, object, selector)
        .rule([&] {
            // A DSA writer takes no associated information. An ECDSA writer takes a security size
            // that has a row, or null for the default of P-224.
            if (!ecdsa)
                return info == nullptr;
            if (info == nullptr)
                return true;
            const ZkU32 size = *static_cast<const ZkU32 *>(info);
            return ecdsaRow(size) != nullptr;
        }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            auto *context = static_cast<CorxP7SignWriteCtx *>(
                qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7SignWriteCtx), 0, function, __LINE__));
            if (context == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Zeroed counts and pointers are the empty state that the setters grow from and
            // destroyContext walks through.
            std::memset(static_cast<void *>(context), 0, sizeof *context);
            context->ecdsaWriter = ecdsa;
            context->ecdsaSize = ecdsa ? (info == nullptr ? ZK_ECDSA_P224 : *static_cast<const ZkU32 *>(info)) : 0;
            // The context is not yet attached to the object at this point, so a failure has to
            // free it here.
            if (int status = CorxMakeWriteInfoStruct(p7, writeInit, writeUpdate, writeFinal); status != 0) {
                qbr::tableFree(memoryOf(p7), context);
                return err.pass(status, __LINE__);
            }
            // From here on the object owns the context. The state and content kind set below are
            // what writerParamEntry looks for.
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            p7->state = kSignedWriter | kCreated;
            p7->contentKind = ZK_PKCS7_SIGNED_DATA;
            return 0;
        });
}

} // namespace

// The signature algorithm is settled by the first signer's key at WriteInit. Choosing this writer
// means that keys obtained by identity are requested as DSA keys.
extern "C" ZK_EXPORT int ZkPkcs7ImplWriteSignedDSA(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return makeWriter("ZkPkcs7ImplWriteSignedDSA", object, info, selector, false);
}

// The associated size picks the curve for keys obtained by identity. Keys supplied by the caller
// bring their own curve, and all signers must agree on it.
extern "C" ZK_EXPORT int ZkPkcs7ImplWriteSignedECDSA(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return makeWriter("ZkPkcs7ImplWriteSignedECDSA", object, info, selector, true);
}

// Adds a signer that brings its own private key and certificate. WriteInit then has nothing to
// request for it.
extern "C" ZK_EXPORT int ZkPkcs7ParamSignerInfo(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    const auto *signer = static_cast<const ZkPkcs7SignerInfo *>(info);
    return writerParamEntry("ZkPkcs7ParamSignerInfo", object, selector)
        .rule([&] {
            // The key is tested before its type word is read. It must contain the private part and
            // be DSA or ECDSA, since it is used for signing.
            if (signer == nullptr || !qbr::isKind(signer->key, qbr::ObjectKind::Key))
                return false;
            const ZkU32 word = signer->key->typeWord;
            const ZkU32 kind = word & ZK_KEY_KIND_MASK;
            return (word & ZK_KEY_PRIVATE_PART) != 0 && (kind == ZK_KEY_KIND_DSA || kind == ZK_KEY_KIND_ECDSA);
        }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return qbr::cert::isCert(signer->cert); }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            CorxP7SignWriteCtx *context = contextOf(object);
            ZkMemoryCtx *memory = memoryOf(object);
            // Built as a local entry and stored at the very end, so a failure part way leaves the
            // context unchanged.
            CorxP7SignerEntry entry{};
            if (int status = copyCertDer(object, signer->cert, &entry.certDer, &entry.certLength); status != 0)
                return err.raise(status, __LINE__);
            // The key is shared through a reference instead of being copied. It enters the entry
            // only once the reference is held, so the cleanup below cannot release one that was
            // never taken.
            int status = err.pass(ZkAcquireObjectReference(signer->key), __LINE__);
            if (status == 0)
                entry.key = signer->key;
            // The identity is optional. A pointer that is not an identity object is ignored rather
            // than refused.
            if (status == 0 && signer->identity != nullptr &&
                qbr::isKind(signer->identity, qbr::ObjectKind::Identity)) {
                ZkObject *clone = nullptr;
                status = err.pass(ZkCloneObject(signer->identity, &clone), __LINE__);
                entry.identity = static_cast<ZkIdentityObject *>(clone);
            }
            if (status == 0 && !growByOne(memory, context->signers, context->signerCount))
                status = err.raise(ZK_ERROR_MEMORY, __LINE__);
            // Undoes whatever was acquired. Fields of steps that were not reached are still null
            // from the initialisation above.
            if (status != 0) {
                ZkDestroyKeyObject(&entry.key);
                ZkDestroyIdentityObject(&entry.identity);
                qbr::wipeFree(memory, entry.certDer);
                return status;
            }
            // The structure copy hands the key reference, the clone and the DER block to the
            // context, so the local entry must not release them.
            context->signers[context->signerCount++] = entry;
            return 0;
        });
}

// Adds a certificate that goes into the message without belonging to a signer, such as one of an
// issuing authority.
extern "C" ZK_EXPORT int ZkPkcs7ParamCert(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return writerParamEntry("ZkPkcs7ParamCert", object, selector)
        .rule([&] { return qbr::cert::isCert(info); }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            CorxP7SignWriteCtx *context = contextOf(object);
            std::uint8_t *copy = nullptr;
            ZkU32 length = 0;
            if (int status = copyCertDer(object, info, &copy, &length); status != 0)
                return err.raise(status, __LINE__);
            // Until the array has room the copy has no other owner, so it is released here on
            // failure.
            if (!growByOne(memoryOf(object), context->extraCerts, context->extraCount)) {
                qbr::wipeFree(memoryOf(object), copy);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            context->extraCerts[context->extraCount++] = ZkItem{copy, length};
            return 0;
        });
}

// Names a signer by identity alone. obtainSigner supplies the key and certificate during
// WriteInit, so a failed lookup appears there and not in this call.
extern "C" ZK_EXPORT int ZkPkcs7ParamSignerId(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return writerParamEntry("ZkPkcs7ParamSignerId", object, selector)
        .rule([&] { return qbr::isKind(info, qbr::ObjectKind::Identity); }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            CorxP7SignWriteCtx *context = contextOf(object);
            ZkObject *clone = nullptr;
            if (int status = ZkCloneObject(static_cast<ZkObject *>(info), &clone); status != 0)
                return err.pass(status, __LINE__);
            // The null key and certificate are what writeInit recognises as a signer still to be
            // obtained.
            CorxP7SignerEntry entry{};
            entry.identity = static_cast<ZkIdentityObject *>(clone);
            if (!growByOne(memoryOf(object), context->signers, context->signerCount)) {
                ZkDestroyIdentityObject(&entry.identity);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            context->signers[context->signerCount++] = entry;
            return 0;
        });
}
