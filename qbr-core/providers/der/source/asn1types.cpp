// asn1types.cpp - the library's own ASN.1 leaf types as OpenSSL extern items:
// raw OBJECT IDENTIFIER content octets, raw DER elements (ANY), EC points in
// the SEC 1 octet-string form, and OCTET STRINGs encrypted on encode and
// decrypted on decode through a cipher algorithm object.
//
// The callbacks answer in OpenSSL's terms: encode returns the length (0 for
// nothing written, -1 for a failure, which fails the whole encoding instead
// of silently leaving the field out); decode returns 1 (decoded), -1
// (OPTIONAL field absent) or 0 (error).
//
// OpenSSL's template decoder caches the header it peeked at while probing an
// absent OPTIONAL field (ASN1_TLC) and reuses it at the next field's tag
// check; only a matching tag check inside OpenSSL clears it.  An extern
// decoder that consumed its element on its own would leave that cache stale,
// and the field after it would be decoded from the wrong header.  So every
// decoder here first checks and measures its element itself (bounds, one
// octet tags, at most four length octets), and then lets OpenSSL consume
// exactly that element through ASN1_item_ex_d2i on a primitive carrier item
// with the element's own tag: OpenSSL's matching tag check clears the cache.
#include "qbr-core/providers/der/source/asn1types.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_status.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned kTagOctetString = 0x04;
constexpr unsigned kTagObjectId = 0x06;
constexpr unsigned kConstructedBit = 0x20;
constexpr unsigned kClassBits = 0xC0;
constexpr unsigned kTagNumberBits = 0x1F;
constexpr unsigned kNoIdentifier = 0x100;  // a field tag that one octet cannot carry

constexpr ZkU32 kNibbleMask = 0x0F;
constexpr ZkU32 kStateSet = 1;
constexpr ZkU32 kStateEncrypting = 2;
constexpr ZkU32 kStateDecrypting = 4;
constexpr ZkU32 kStateOwnsAlgorithm = 0x40;
constexpr ZkU32 kStateOwnsKey = 0x80;

// ---------------------------------------------------------------------------
// Bytes owned or borrowed by a value.

bool isBorrowed(const Asn1CommonValue &common) { return (common.flags & kAsn1FlagBorrowed) != 0; }

// Wipes and frees bytes the value owns; borrowed bytes are only forgotten.
void releaseBytes(std::uint8_t *&bytes, ZkU32 length, bool borrowed) {
    if (bytes != nullptr && !borrowed)
        OPENSSL_clear_free(bytes, length);
    bytes = nullptr;
}

// Points at src (borrowed) or copies it into a new buffer.  false when the
// copy cannot be allocated.
bool takeBytes(std::uint8_t *&dst, const std::uint8_t *src, ZkU32 length, bool borrowed) {
    dst = nullptr;
    if (src == nullptr || length == 0)
        return true;
    if (borrowed) {
        dst = const_cast<std::uint8_t *>(src);
        return true;
    }
    auto *copy = static_cast<std::uint8_t *>(OPENSSL_malloc(length));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, src, length);
    dst = copy;
    return true;
}

void clearCommonBytes(Asn1CommonValue &common) {
    releaseBytes(common.data, common.length, isBorrowed(common));
    common.length = 0;
}

// ---------------------------------------------------------------------------
// Identifier octets and element headers.

// The identifier octet a field expects: the type's own, or the IMPLICIT tag
// of the template (tag number OR class bits).
unsigned fieldIdentifier(unsigned ownIdentifier, int tag, int aclass) {
    if (tag == -1)
        return ownIdentifier;
    if (tag < 0 || tag >= static_cast<int>(kTagNumberBits))
        return kNoIdentifier;
    return static_cast<unsigned>(tag) | (static_cast<unsigned>(aclass) & kClassBits);
}

// One complete element in the input, checked to lie within it.
struct Element {
    const unsigned char *start = nullptr;  // where OpenSSL is to consume it
    unsigned identifier = 0;
    std::size_t headerLength = 0;
    qbr::ByteReader content;  // exactly the content octets

    std::size_t contentLength() const { return content.remaining(); }
    std::size_t total() const { return headerLength + contentLength(); }
    // The content octets, for copying or borrowing whole.
    const unsigned char *contentOctets() const { return content.current(); }
};

// The identifier octet at the front of the input, without moving.
bool peekIdentifier(const unsigned char *p, long available, unsigned *identifier) {
    std::uint8_t first = 0;
    if (p == nullptr || available < 1 || !qbr::ByteReader(p, static_cast<std::size_t>(available)).peek(first))
        return false;
    *identifier = first;
    return true;
}

// Reads the header at p (available bytes) with at most four length octets.
// false for a malformed header, a multi-octet tag, or an element that runs
// past the available bytes.
bool readElement(const unsigned char *p, long available, Element *element) {
    if (p == nullptr || available < 2)
        return false;
    qbr::ByteReader in(p, static_cast<std::size_t>(available));
    std::uint8_t first = 0;
    if (!in.peek(first) || (first & kTagNumberBits) == kTagNumberBits)
        return false;
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(in, 4, header) != 0)
        return false;
    if (!in.readSub(static_cast<std::size_t>(header.length), element->content))
        return false;
    element->start = p;
    element->identifier = header.tag;
    element->headerLength = 1u + header.lengthOctets;
    return true;
}

// Lets OpenSSL consume exactly the element at *in, so that its header cache
// is used and cleared as after any of its own fields (see the top of this
// file).  The carrier keeps primitive content as an OCTET STRING and
// constructed content in encoded form; what it decoded is thrown away.
// Advances *in past the element; false if OpenSSL disagrees about it.
bool consumeThroughTemplateDecoder(const unsigned char **in, const Element &element, ASN1_TLC *ctx) {
    const ASN1_ITEM *carrier = (element.identifier & kConstructedBit) != 0 ? ASN1_ITEM_rptr(ASN1_SEQUENCE)
                                                                           : ASN1_ITEM_rptr(ASN1_OCTET_STRING);
    ASN1_VALUE *scratch = nullptr;
    const unsigned char *p = element.start;
    const int status = ASN1_item_ex_d2i(&scratch, &p, static_cast<long>(element.total()), carrier,
                                        static_cast<int>(element.identifier & kTagNumberBits),
                                        static_cast<int>(element.identifier & kClassBits), 0, ctx);
    // Both carriers hold an ASN1_STRING; its copy is wiped like every other
    // buffer here.
    if (scratch != nullptr)
        ASN1_STRING_clear_free(reinterpret_cast<ASN1_STRING *>(scratch));
    if (status != 1 || p != element.start + element.total())
        return false;
    *in = p;
    return true;
}

// Octets of a whole element with this much content; 0 when that does not
// fit an int (OpenSSL's length type).
int elementLength(std::size_t contentLength) {
    if (contentLength > 0x7FFFFF00u)
        return 0;
    const std::size_t total = 1u + qbr::der::lengthFieldSize(contentLength) + contentLength;
    return static_cast<int>(total);
}

// OpenSSL's i2d protocol over an element of total octets (elementLength):
// *out is the room OpenSSL measured, and moves past the element once the
// fill has put all of it.  -1 when *out is NULL or the fill fails.
template <typename Fill>
int writeElement(unsigned char **out, int total, Fill &&fill) {
    if (*out == nullptr)
        return -1;
    qbr::ByteBuilder builder(*out, static_cast<std::size_t>(total));
    if (!fill(builder) || !builder.ok() || builder.length() != static_cast<std::size_t>(total))
        return -1;
    *out += total;
    return total;
}

// The new, clear and free hooks of an extern type whose value is a T,
// allocated zeroed by OpenSSL, emptied by clearValue (which accepts NULL)
// and wiped when freed.
template <typename T, void (*clearValue)(T *)>
struct ExternHooks {
    static int create(ASN1_VALUE **pval, const ASN1_ITEM *) {
        auto *value = static_cast<T *>(OPENSSL_zalloc(sizeof(T)));
        *pval = reinterpret_cast<ASN1_VALUE *>(value);
        return value != nullptr ? 1 : 0;
    }
    static void clear(ASN1_VALUE **pval, const ASN1_ITEM *) {
        if (pval != nullptr)
            clearValue(reinterpret_cast<T *>(*pval));
    }
    static void destroy(ASN1_VALUE **pval, const ASN1_ITEM *it) {
        if (pval == nullptr || *pval == nullptr)
            return;
        clear(pval, it);
        OPENSSL_clear_free(*pval, sizeof(T));
        *pval = nullptr;
    }
};

// ---------------------------------------------------------------------------
// Asn1ObjectId and Asn1Encoded.

void clearCommon(Asn1CommonValue *value) {
    if (value != nullptr)
        clearCommonBytes(*value);
}

using CommonHooks = ExternHooks<Asn1CommonValue, clearCommon>;

enum class CommonKind { ObjectId, Encoded };

int commonDecode(CommonKind kind, ASN1_VALUE **pval, const unsigned char **in, long len, int tag, int aclass,
                 char opt, ASN1_TLC *ctx) {
    if (pval == nullptr || in == nullptr || *in == nullptr || len < 1)
        return 0;
    auto *value = reinterpret_cast<Asn1CommonValue *>(*pval);
    clearCommon(value);

    // An Asn1Encoded takes any element, unless the template tags it; a tagged
    // ANY may be primitive or constructed.
    unsigned first = 0;
    if (!peekIdentifier(*in, len, &first))
        return 0;
    if (kind == CommonKind::ObjectId) {
        if (first != fieldIdentifier(kTagObjectId, tag, aclass))
            return opt != 0 ? -1 : 0;
    } else if (tag != -1 && (first & ~kConstructedBit) != fieldIdentifier(0, tag, aclass)) {
        return opt != 0 ? -1 : 0;
    }

    Element element;
    if (!readElement(*in, len, &element))
        return 0;
    const unsigned char *bytes = kind == CommonKind::ObjectId ? element.contentOctets() : element.start;
    const std::size_t count = kind == CommonKind::ObjectId ? element.contentLength() : element.total();

    const bool created = value == nullptr;
    if (created) {
        value = static_cast<Asn1CommonValue *>(OPENSSL_zalloc(sizeof(Asn1CommonValue)));
        if (value == nullptr)
            return 0;
    }
    if (!takeBytes(value->data, bytes, static_cast<ZkU32>(count), isBorrowed(*value)) ||
        !consumeThroughTemplateDecoder(in, element, ctx)) {
        clearCommonBytes(*value);
        if (created)
            OPENSSL_free(value);
        return 0;
    }
    value->length = static_cast<ZkU32>(count);
    value->flags |= kAsn1FlagLocked;
    *pval = reinterpret_cast<ASN1_VALUE *>(value);
    return 1;
}

int objectIdDecode(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *, int tag, int aclass,
                   char opt, ASN1_TLC *ctx) {
    return commonDecode(CommonKind::ObjectId, pval, in, len, tag, aclass, opt, ctx);
}

int encodedDecode(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *, int tag, int aclass,
                  char opt, ASN1_TLC *ctx) {
    return commonDecode(CommonKind::Encoded, pval, in, len, tag, aclass, opt, ctx);
}

int objectIdEncode(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *, int tag, int aclass) {
    if (pval == nullptr || *pval == nullptr)
        return -1;
    auto *value = reinterpret_cast<Asn1CommonValue *>(const_cast<ASN1_VALUE *>(*pval));
    const unsigned identifier = fieldIdentifier(kTagObjectId, tag, aclass);
    if (identifier == kNoIdentifier)
        return -1;
    value->flags |= kAsn1FlagLocked;
    const int total = elementLength(value->length);
    if (total == 0)
        return -1;
    if (out == nullptr)
        return total;
    return writeElement(out, total, [&](qbr::ByteBuilder &builder) {
        return qbr::der::putElement(builder, static_cast<std::uint8_t>(identifier), value->data, value->length);
    });
}

// The stored element goes out as it is; a template's tag is already in it.
int encodedEncode(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *, int, int) {
    if (pval == nullptr || *pval == nullptr)
        return -1;
    auto *value = reinterpret_cast<Asn1CommonValue *>(const_cast<ASN1_VALUE *>(*pval));
    value->flags |= kAsn1FlagLocked;
    if (value->length > 0x7FFFFFFFu)
        return -1;
    const int total = static_cast<int>(value->length);
    if (out == nullptr || total == 0)
        return total;
    if (*out == nullptr)
        return -1;
    std::memcpy(*out, value->data, value->length);
    *out += total;
    return total;
}

const ASN1_EXTERN_FUNCS kObjectIdFuncs = {nullptr, CommonHooks::create, CommonHooks::destroy, CommonHooks::clear,
                                          objectIdDecode, objectIdEncode, nullptr, nullptr, nullptr};
const ASN1_EXTERN_FUNCS kEncodedFuncs = {nullptr, CommonHooks::create, CommonHooks::destroy, CommonHooks::clear,
                                         encodedDecode, encodedEncode, nullptr, nullptr, nullptr};

// ---------------------------------------------------------------------------
// Asn1EcPoint.

void clearPoint(Asn1EcPoint *point) {
    if (point == nullptr)
        return;
    const bool borrowed = isBorrowed(point->common);
    clearCommonBytes(point->common);
    releaseBytes(point->x, point->xLen, borrowed);
    releaseBytes(point->y, point->yLen, borrowed);
    point->xLen = 0;
    point->yLen = 0;
    point->coordLen = 0;
    point->format = 0;
}

using PointHooks = ExternHooks<Asn1EcPoint, clearPoint>;

// SEC 1, section 2.3.4: 04 || X || Y, or 02/03 || X.  Zero-length
// coordinates are refused: they name no point.  A compressed point may have
// a coordinate of any length, so only the uncompressed form needs an odd
// content length.
int pointDecode(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *, int tag, int aclass,
                char opt, ASN1_TLC *ctx) {
    if (pval == nullptr || in == nullptr || *in == nullptr || len < 1)
        return 0;
    auto *point = reinterpret_cast<Asn1EcPoint *>(*pval);
    clearPoint(point);
    if (unsigned first = 0; !peekIdentifier(*in, len, &first) || first != fieldIdentifier(kTagOctetString, tag, aclass))
        return opt != 0 ? -1 : 0;

    Element element;
    if (!readElement(*in, len, &element) || element.contentLength() < 2)
        return 0;
    qbr::ByteReader content = element.content;
    std::uint8_t form = 0;
    content.readU8(form);
    const std::size_t coordinates = content.remaining();
    std::size_t n = 0;
    ZkU32 format = 0;
    if (form == 0x04) {
        if (coordinates % 2 != 0)
            return 0;
        n = coordinates / 2;
    } else if (form == 0x02 || form == 0x03) {
        n = coordinates;
        format = form;
    } else {
        return 0;
    }
    const std::uint8_t *x = nullptr;
    const std::uint8_t *y = nullptr;
    if (!content.readBytes(n, x) || (format == 0 && !content.readBytes(n, y)))
        return 0;

    const bool created = point == nullptr;
    if (created) {
        point = static_cast<Asn1EcPoint *>(OPENSSL_zalloc(sizeof(Asn1EcPoint)));
        if (point == nullptr)
            return 0;
    }
    const bool borrowed = isBorrowed(point->common);
    const auto coordLen = static_cast<ZkU32>(n);
    bool ok = takeBytes(point->x, x, coordLen, borrowed);
    point->xLen = ok ? coordLen : 0;
    if (ok && format == 0) {
        ok = takeBytes(point->y, y, coordLen, borrowed);
        point->yLen = ok ? coordLen : 0;
    }
    if (!ok || !consumeThroughTemplateDecoder(in, element, ctx)) {
        clearPoint(point);
        if (created)
            OPENSSL_free(point);
        return 0;
    }
    point->format = format;
    point->coordLen = coordLen;  // so that a decoded point encodes again
    point->common.flags |= kAsn1FlagLocked;
    *pval = reinterpret_cast<ASN1_VALUE *>(point);
    return 1;
}

// Puts a coordinate right-aligned into coordLen octets.
bool putCoordinate(qbr::ByteBuilder &out, const std::uint8_t *coordinate, ZkU32 length, ZkU32 coordLen) {
    return out.putFill(0, coordLen - length) && out.putBytes(coordinate, length);
}

int pointEncode(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *, int tag, int aclass) {
    if (pval == nullptr || *pval == nullptr)
        return -1;
    auto *point = reinterpret_cast<Asn1EcPoint *>(const_cast<ASN1_VALUE *>(*pval));
    const unsigned identifier = fieldIdentifier(kTagOctetString, tag, aclass);
    const bool compressed = point->format != 0;
    // An unset point (coordLen 0) or an inconsistent one has no encoding.
    if (identifier == kNoIdentifier || point->coordLen == 0 || point->coordLen > 0x3FFFFFF0u ||
        point->xLen > point->coordLen || (point->x == nullptr && point->xLen != 0))
        return -1;
    if (compressed && point->format != 2 && point->format != 3)
        return -1;
    if (!compressed && (point->yLen > point->coordLen || (point->y == nullptr && point->yLen != 0)))
        return -1;
    point->common.flags |= kAsn1FlagLocked;
    const std::size_t contentLength =
        1u + static_cast<std::size_t>(point->coordLen) * (compressed ? 1u : 2u);
    const int total = elementLength(contentLength);
    if (total == 0)
        return -1;
    if (out == nullptr)
        return total;
    return writeElement(out, total, [&](qbr::ByteBuilder &builder) {
        return qbr::der::putHeader(builder, static_cast<std::uint8_t>(identifier), contentLength) &&
               builder.putU8(compressed ? static_cast<std::uint8_t>(point->format) : 0x04) &&
               putCoordinate(builder, point->x, point->xLen, point->coordLen) &&
               (compressed || putCoordinate(builder, point->y, point->yLen, point->coordLen));
    });
}

const ASN1_EXTERN_FUNCS kEcPointFuncs = {nullptr, PointHooks::create, PointHooks::destroy, PointHooks::clear,
                                         pointDecode, pointEncode, nullptr, nullptr, nullptr};

// ---------------------------------------------------------------------------
// Asn1EncryptedContent.

void clearEncrypted(Asn1EncryptedContent *value) {
    if (value == nullptr)
        return;
    clearCommonBytes(value->common);
    if ((value->state & kStateOwnsAlgorithm) != 0)
        ZkDestroyAlgorithmObject(&value->algorithm);
    if ((value->state & kStateOwnsKey) != 0)
        ZkDestroyKeyObject(&value->key);
    value->algorithm = nullptr;
    value->key = nullptr;
    value->random = nullptr;
    value->state = 0;
}

using EncryptedHooks = ExternHooks<Asn1EncryptedContent, clearEncrypted>;

ZkU32 nibble(const Asn1EncryptedContent *value) { return value->state & kNibbleMask; }
void setNibble(Asn1EncryptedContent *value, ZkU32 n) { value->state = (value->state & ~kNibbleMask) | n; }

// Decrypts content into a new buffer owned by the value.  The cipher is
// started here when the value is only set up, and left ready to start again.
bool decryptInto(Asn1EncryptedContent *value, const unsigned char *content, std::size_t contentLength) {
    if (nibble(value) == kStateSet) {
        if (ZkDecryptInit(value->algorithm, value->key) != 0)
            return false;
        setNibble(value, kStateDecrypting);
    }
    const auto inLength = static_cast<ZkU32>(contentLength);
    ZkU32 needed = 0;
    // A measuring call answered 22 consumed nothing: the same Final follows.
    const int measured = ZkDecryptFinal(value->algorithm, value->random, content, inLength, nullptr, 0, &needed);
    if (measured == 0 && needed == 0) {
        setNibble(value, kStateSet);  // nothing came out; the cipher has finished
        return true;
    }
    if (measured != ZK_ERROR_BUFFER_TOO_SMALL || needed == 0) {
        setNibble(value, kStateSet);
        return false;
    }
    auto *clear = static_cast<std::uint8_t *>(OPENSSL_zalloc(needed));
    if (clear == nullptr) {
        setNibble(value, kStateSet);
        return false;
    }
    ZkU32 written = 0;
    const int status = ZkDecryptFinal(value->algorithm, value->random, content, inLength, clear, needed, &written);
    setNibble(value, kStateSet);
    if (status != 0 || written > needed) {
        OPENSSL_clear_free(clear, needed);
        return false;
    }
    // Whatever lies past the clear text (stripped padding) is wiped now, since
    // the value only remembers the length it keeps.
    OPENSSL_cleanse(clear + written, needed - written);
    value->common.flags &= ~kAsn1FlagBorrowed;  // clear content is always owned
    if (written == 0) {
        OPENSSL_clear_free(clear, needed);
        return true;
    }
    value->common.data = clear;
    value->common.length = written;
    return true;
}

int encryptedDecode(ASN1_VALUE **pval, const unsigned char **in, long len, const ASN1_ITEM *, int tag, int aclass,
                    char opt, ASN1_TLC *ctx) {
    // Decoding needs a value already set up with its cipher and key.
    if (pval == nullptr || *pval == nullptr || in == nullptr || *in == nullptr || len < 1)
        return 0;
    auto *value = reinterpret_cast<Asn1EncryptedContent *>(*pval);
    if (nibble(value) == 0 || nibble(value) == kStateEncrypting)
        return 0;
    clearCommonBytes(value->common);
    if (unsigned first = 0; !peekIdentifier(*in, len, &first) || first != fieldIdentifier(kTagOctetString, tag, aclass))
        return opt != 0 ? -1 : 0;

    Element element;
    if (!readElement(*in, len, &element) || element.contentLength() > 0xFFFFFFFFu)
        return 0;
    if (!consumeThroughTemplateDecoder(in, element, ctx))
        return 0;
    bool ok;
    if (value->algorithm != nullptr) {
        ok = decryptInto(value, element.contentOctets(), element.contentLength());
    } else {
        ok = takeBytes(value->common.data, element.contentOctets(), static_cast<ZkU32>(element.contentLength()),
                       isBorrowed(value->common));
        if (ok)
            value->common.length = static_cast<ZkU32>(element.contentLength());
    }
    if (!ok) {
        clearCommonBytes(value->common);
        return 0;
    }
    value->common.flags |= kAsn1FlagLocked;
    return 1;
}

int encryptedEncode(const ASN1_VALUE **pval, unsigned char **out, const ASN1_ITEM *, int tag, int aclass) {
    if (pval == nullptr || *pval == nullptr)
        return -1;
    auto *value = reinterpret_cast<Asn1EncryptedContent *>(const_cast<ASN1_VALUE *>(*pval));
    const unsigned identifier = fieldIdentifier(kTagOctetString, tag, aclass);
    if (identifier == kNoIdentifier || nibble(value) == 0 || nibble(value) == kStateDecrypting)
        return -1;
    value->common.flags |= kAsn1FlagLocked;
    if (nibble(value) == kStateSet) {
        if (ZkEncryptInit(value->algorithm, value->key) != 0)
            return -1;
        setNibble(value, kStateEncrypting);
    }
    // Measure first; a call answered 22 consumed nothing, so the same Final
    // can then write (OpenSSL measures every field before it writes).
    ZkU32 cipherLength = 0;
    const int measured = ZkEncryptFinal(value->algorithm, value->random, value->common.data, value->common.length,
                                        nullptr, 0, &cipherLength);
    if (measured == 0 && cipherLength == 0) {
        // No ciphertext and the cipher has finished: an empty OCTET STRING,
        // and the next encoding starts the cipher again.
        setNibble(value, kStateSet);
        if (out == nullptr)
            return elementLength(0);
        return writeElement(out, elementLength(0), [&](qbr::ByteBuilder &builder) {
            return qbr::der::putHeader(builder, static_cast<std::uint8_t>(identifier), 0);
        });
    }
    if (measured != ZK_ERROR_BUFFER_TOO_SMALL) {
        setNibble(value, kStateSet);
        return -1;
    }
    const int total = elementLength(cipherLength);
    if (total == 0) {
        setNibble(value, kStateSet);
        return -1;
    }
    if (out == nullptr)
        return total;
    if (*out == nullptr)
        return -1;
    // The header here; the ciphertext after it straight from the cipher.
    qbr::ByteBuilder header(*out, static_cast<std::size_t>(total));
    if (!qbr::der::putHeader(header, static_cast<std::uint8_t>(identifier), cipherLength)) {
        setNibble(value, kStateSet);
        return -1;
    }
    ZkU32 written = 0;
    const int status = ZkEncryptFinal(value->algorithm, value->random, value->common.data, value->common.length,
                                      *out + header.length(), cipherLength, &written);
    // The cipher has finished either way; the next encoding starts it again.
    setNibble(value, kStateSet);
    if (status != 0 || written != cipherLength) {
        OPENSSL_cleanse(*out, static_cast<std::size_t>(total));
        return -1;
    }
    *out += total;
    return total;
}

const ASN1_EXTERN_FUNCS kEncryptedFuncs = {nullptr, EncryptedHooks::create, EncryptedHooks::destroy,
                                           EncryptedHooks::clear, encryptedDecode, encryptedEncode,
                                           nullptr, nullptr, nullptr};

} // namespace

// ---------------------------------------------------------------------------
// The items.

ASN1_ITEM_start(Asn1ObjectId)
    ASN1_ITYPE_EXTERN, V_ASN1_OBJECT, nullptr, 0, &kObjectIdFuncs, 0, "Asn1ObjectId"
ASN1_ITEM_end(Asn1ObjectId)

ASN1_ITEM_start(Asn1Encoded)
    ASN1_ITYPE_EXTERN, V_ASN1_ANY, nullptr, 0, &kEncodedFuncs, 0, "Asn1Encoded"
ASN1_ITEM_end(Asn1Encoded)

ASN1_ITEM_start(Asn1EcPoint)
    ASN1_ITYPE_EXTERN, V_ASN1_OCTET_STRING, nullptr, 0, &kEcPointFuncs, 0, "Asn1EcPoint"
ASN1_ITEM_end(Asn1EcPoint)

ASN1_ITEM_start(Asn1EncryptedContent)
    ASN1_ITYPE_EXTERN, V_ASN1_OCTET_STRING, nullptr, 0, &kEncryptedFuncs, 0, "Asn1EncryptedContent"
ASN1_ITEM_end(Asn1EncryptedContent)

// ---------------------------------------------------------------------------
// The OpenSSL-style entry points.

#define QBR_ASN1_OWN_TYPE_FUNCTIONS(T)                                                                  \
    T *T##_new() { return reinterpret_cast<T *>(ASN1_item_new(ASN1_ITEM_rptr(T))); }                    \
    void T##_free(T *value) { ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(value), ASN1_ITEM_rptr(T)); } \
    int i2d_##T(const T *value, unsigned char **out) {                                                  \
        return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(value), out, ASN1_ITEM_rptr(T));      \
    }                                                                                                   \
    T *d2i_##T(T **value, const unsigned char **in, long len) {                                         \
        return reinterpret_cast<T *>(                                                                   \
            ASN1_item_d2i(reinterpret_cast<ASN1_VALUE **>(value), in, len, ASN1_ITEM_rptr(T)));         \
    }

QBR_ASN1_OWN_TYPE_FUNCTIONS(Asn1ObjectId)
QBR_ASN1_OWN_TYPE_FUNCTIONS(Asn1EcPoint)
QBR_ASN1_OWN_TYPE_FUNCTIONS(Asn1EncryptedContent)

// Asn1Encoded is the same C++ type as Asn1ObjectId, so its entry points are
// written out against their own item.
Asn1Encoded *Asn1Encoded_new() { return reinterpret_cast<Asn1Encoded *>(ASN1_item_new(ASN1_ITEM_rptr(Asn1Encoded))); }
void Asn1Encoded_free(Asn1Encoded *value) {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE *>(value), ASN1_ITEM_rptr(Asn1Encoded));
}
int i2d_Asn1Encoded(const Asn1Encoded *value, unsigned char **out) {
    return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE *>(value), out, ASN1_ITEM_rptr(Asn1Encoded));
}
Asn1Encoded *d2i_Asn1Encoded(Asn1Encoded **value, const unsigned char **in, long len) {
    return reinterpret_cast<Asn1Encoded *>(
        ASN1_item_d2i(reinterpret_cast<ASN1_VALUE **>(value), in, len, ASN1_ITEM_rptr(Asn1Encoded)));
}

#undef QBR_ASN1_OWN_TYPE_FUNCTIONS

// ---------------------------------------------------------------------------
// Setters and helpers.

namespace {

int commonSet(Asn1CommonValue *value, const std::uint8_t *data, ZkU32 len) {
    if (value == nullptr)
        return 0;
    clearCommonBytes(*value);
    value->flags |= kAsn1FlagLocked;
    if (data == nullptr || len == 0)
        return 1;
    if (!takeBytes(value->data, data, len, isBorrowed(*value)))
        return 0;
    value->length = len;
    return 1;
}

} // namespace

int Asn1ObjectId_set(Asn1ObjectId *value, const std::uint8_t *data, ZkU32 len) { return commonSet(value, data, len); }

int Asn1Encoded_set(Asn1Encoded *value, const std::uint8_t *data, ZkU32 len) { return commonSet(value, data, len); }

int Asn1Encoded_setCreate(Asn1Encoded **slot, const std::uint8_t *data, ZkU32 len) {
    if (data == nullptr || len == 0)
        return 1;  // an OPTIONAL field stays absent
    if (slot == nullptr)
        return 0;
    const bool created = *slot == nullptr;
    if (created && (*slot = Asn1Encoded_new()) == nullptr)
        return 0;
    if (Asn1Encoded_set(*slot, data, len) == 1)
        return 1;
    if (created) {
        Asn1Encoded_free(*slot);
        *slot = nullptr;
    }
    return 0;
}

void Asn1SetObjectCopyFlag(void *value, int borrow) {
    // Every own type starts with the common fields.
    auto *common = static_cast<Asn1CommonValue *>(value);
    if (common == nullptr || borrow == 0 || (common->flags & kAsn1FlagLocked) != 0)
        return;
    common->flags |= kAsn1FlagBorrowed;
}

void Asn1Memcpy(void *dst, const void *src, int len) {
    if (dst == nullptr || src == nullptr || len <= 0)
        return;
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    for (int i = 0; i < len; ++i)
        d[i] = s[i];
}

void Asn1Memset(void *dst, int value, int len) {
    if (dst == nullptr || len <= 0)
        return;
    auto *d = static_cast<unsigned char *>(dst);
    for (int i = 0; i < len; ++i)
        d[i] = static_cast<unsigned char>(value);
}

int Asn1EcPoint_set(Asn1EcPoint *value, int compress, ZkU32 coordLen, const std::uint8_t *x, ZkU32 xLen,
                    const std::uint8_t *y, ZkU32 yLen) {
    if (value == nullptr)
        return 0;
    clearPoint(value);
    value->common.flags |= kAsn1FlagLocked;
    if (x == nullptr || y == nullptr || xLen == 0 || yLen == 0 || xLen > coordLen || yLen > coordLen)
        return 0;
    const bool borrowed = isBorrowed(value->common);
    if (!takeBytes(value->x, x, xLen, borrowed) || !takeBytes(value->y, y, yLen, borrowed)) {
        releaseBytes(value->x, xLen, borrowed);
        return 0;
    }
    value->xLen = xLen;
    value->yLen = yLen;
    value->coordLen = coordLen;
    value->format = compress == 1 ? 2u + (y[yLen - 1] & 1u) : 0u;
    return 1;
}

int Asn1EncryptedContent_set(Asn1EncryptedContent *value, ZkLibCtx *ctx, ZkAlgorithmImpl algImpl, void *algInfo,
                             ZkKeyParam keyParam, void *keyInfo, ZkRandomObject *random, const std::uint8_t *data,
                             ZkU32 len) {
    if (value == nullptr)
        return 0;
    clearEncrypted(value);
    value->common.flags |= kAsn1FlagLocked;

    if (algImpl != nullptr) {
        if (ZkCreateAlgorithmObject(ctx, algImpl, algInfo, &value->algorithm) != 0)
            return 0;
        value->state |= kStateOwnsAlgorithm;
    } else {
        value->algorithm = static_cast<ZkAlgorithmObject *>(algInfo);
    }
    if (keyParam != nullptr) {
        if (ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &value->key) != 0) {
            clearEncrypted(value);
            return 0;
        }
        value->state |= kStateOwnsKey;
        if (ZkSetKeyParam(value->key, keyParam, keyInfo) != 0) {
            clearEncrypted(value);
            return 0;
        }
    } else {
        value->key = static_cast<ZkKeyObject *>(keyInfo);
    }
    value->random = random;
    setNibble(value, kStateSet);
    if (data != nullptr && len != 0) {
        if (!takeBytes(value->common.data, data, len, isBorrowed(value->common))) {
            clearEncrypted(value);
            return 0;
        }
        value->common.length = len;
    }
    return 1;
}

int Asn1DecodeExact(const ASN1_ITEM *item, const std::uint8_t *der, ZkU32 len, ASN1_VALUE **out) {
    if (out == nullptr)
        return -1;
    *out = nullptr;
    if (item == nullptr || der == nullptr || len == 0)
        return -1;
    ASN1_VALUE *value = ASN1_item_new(item);
    if (value == nullptr)
        return 0;
    ERR_set_mark();
    const unsigned char *p = der;
    // On failure OpenSSL frees the value and clears the pointer.
    if (ASN1_item_d2i(&value, &p, static_cast<long>(len), item) == nullptr || p != der + len) {
        ASN1_item_free(value, item);
        ERR_pop_to_mark();
        return -1;
    }
    ERR_pop_to_mark();
    *out = value;
    return 1;
}

int Asn1DecodeDer(const ASN1_ITEM *item, const std::uint8_t *der, ZkU32 len, ASN1_VALUE **out) {
    const int decoded = Asn1DecodeExact(item, der, len, out);
    if (decoded != 1)
        return decoded;
    // Writing the value back gives its DER; any other form of the same
    // value (indefinite or long-form lengths) differs from the input.
    unsigned char *again = nullptr;
    ERR_set_mark();
    const int written = ASN1_item_i2d(*out, &again, item);
    ERR_pop_to_mark();
    const bool same = written == static_cast<int>(len) && std::memcmp(again, der, len) == 0;
    OPENSSL_free(again);
    if (same)
        return 1;
    ASN1_item_free(*out, item);
    *out = nullptr;
    return written < 0 ? 0 : -1;
}
