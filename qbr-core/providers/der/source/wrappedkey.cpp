// wrappedkey.cpp - writing and reading the wrapped-key structure (see
// wrappedkey.h).
#include "qbr-core/providers/der/source/wrappedkey.h"

#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/source/wrappedkey";

constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagUtf8String = 0x0C;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagDigest = 0xA0;  // [0] EXPLICIT
constexpr std::uint8_t kTagWrappingName = 0xA1;
constexpr std::uint8_t kTagHmacName = 0xA2;
constexpr std::uint8_t kTagCardsetName = 0xA3;
constexpr std::uint8_t kHighTagNumber = 0x1F;
constexpr std::uint8_t kConstructed = 0x20;

// Context tag [0], primitive or constructed: the place of pubKeyDigest.
bool isDigestTag(std::uint8_t tag) { return (tag & ~kConstructed) == (kTagDigest & ~kConstructed); }

// One element read from in: its tag, its content as a sub-reader, and where
// the whole element starts and how long it is.  DER only: the length in the
// fewest octets (X.690, 10.1), a one-octet tag that is not end-of-contents.
struct Element {
    std::uint8_t tag = 0;
    qbr::ByteReader content;
    const std::uint8_t *start = nullptr;
    std::size_t total = 0;
};

bool readElement(qbr::ByteReader &in, Element &element) {
    qbr::ByteReader probe = in;
    const std::uint8_t *start = probe.current();
    const std::size_t before = probe.remaining();
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(probe, 0, header) != 0)
        return false;
    if (header.tag == 0 || (header.tag & kHighTagNumber) == kHighTagNumber)
        return false;
    if (header.lengthOctets != qbr::der::lengthFieldSize(header.length))
        return false;
    if (header.length > probe.remaining())
        return false;
    qbr::ByteReader content;
    if (!probe.readSub(static_cast<std::size_t>(header.length), content))
        return false;
    element.tag = header.tag;
    element.content = content;
    element.start = start;
    element.total = before - probe.remaining();
    in = probe;
    return true;
}

// True when bytes are exactly one element in DER, tagged other than
// context [0], so the reader takes it back as pubKey.
bool isPubKeyElement(const std::uint8_t *bytes, std::size_t length) {
    qbr::ByteReader in(bytes, length);
    Element element;
    return readElement(in, element) && in.empty() && !isDigestTag(element.tag);
}

// UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing
// above U+10FFFF), and no NUL.
bool isNameText(const std::uint8_t *text, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t lead = text[i];
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        std::uint32_t low = 0x80, high = 0xBF;  // bounds of the second octet
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (length - i - 1 < more)
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const std::uint8_t next = text[i + k];
            const std::uint32_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi)
                return false;
        }
        i += more + 1;
    }
    return true;
}

// [tag] EXPLICIT UTF8String of a name.
bool putName(qbr::ByteBuilder &out, std::uint8_t tag, const char *name, std::size_t length) {
    return qbr::der::putElement(out, tag, [&](qbr::ByteBuilder &inner) {
        return qbr::der::putElement(inner, kTagUtf8String, name, length);
    });
}

// Where a field lies in the input; present false for an absent one.
struct Span {
    bool present = false;
    std::size_t offset = 0;
    std::size_t length = 0;
};

Span spanOf(const std::uint8_t *base, const std::uint8_t *at, std::size_t length) {
    return Span{true, static_cast<std::size_t>(at - base), length};
}

// Reads [tag] EXPLICIT UTF8String: the span of the text.
bool readName(qbr::ByteReader &in, std::uint8_t tag, const std::uint8_t *base, Span &name) {
    Element outer;
    if (!readElement(in, outer) || outer.tag != tag)
        return false;
    Element text;
    if (!readElement(outer.content, text) || text.tag != kTagUtf8String || !outer.content.empty())
        return false;
    if (!isNameText(text.content.current(), text.content.remaining()))
        return false;
    name = spanOf(base, text.content.current(), text.content.remaining());
    return true;
}

} // namespace

void Asn1WrappedKey_free(Asn1WrappedKey *value) {
    if (value == nullptr)
        return;
    qbr::wipeFree(value->memory, value);
}

int CorxWriteWrappedKeyDer(const CorxWrappedKeyFields *fields, unsigned char *out, std::uint64_t capacity,
                           std::uint64_t *needed) {
    if (fields == nullptr || needed == nullptr || fields->wrappingKeyName == nullptr ||
        fields->hmacKeyName == nullptr || (fields->encryptedKey == nullptr && fields->encryptedKeyLength != 0) ||
        (fields->pubKey == nullptr && fields->pubKeyLength != 0))
        return ZK_ERROR_NULL_ARG;
    const char *names[3] = {fields->wrappingKeyName, fields->hmacKeyName, fields->cardsetName};
    std::size_t lengths[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (names[i] == nullptr)
            continue;
        lengths[i] = std::strlen(names[i]);
        if (!isNameText(reinterpret_cast<const std::uint8_t *>(names[i]), lengths[i]))
            return ZK_ERROR_INVALID_INPUT;
    }
    const bool withPubKey = fields->pubKey != nullptr && fields->pubKeyLength != 0;
    if (withPubKey && !isPubKeyElement(fields->pubKey, fields->pubKeyLength))
        return ZK_ERROR_INVALID_INPUT;

    const auto fill = [&](qbr::ByteBuilder &builder) {
        return qbr::der::putElement(builder, kTagSequence, [&](qbr::ByteBuilder &body) {
            return putName(body, kTagWrappingName, names[0], lengths[0]) &&
                   putName(body, kTagHmacName, names[1], lengths[1]) &&
                   (names[2] == nullptr || putName(body, kTagCardsetName, names[2], lengths[2])) &&
                   qbr::der::putElement(body, kTagOctetString, fields->encryptedKey, fields->encryptedKeyLength) &&
                   (!withPubKey || body.putBytes(fields->pubKey, fields->pubKeyLength));
        });
    };
    qbr::ByteBuilder measure;
    if (!fill(measure) || !measure.ok())
        return ZK_ERROR_INVALID_INPUT;
    *needed = measure.length();
    if (out == nullptr || capacity < measure.length())
        return ZK_ERROR_BUFFER_TOO_SMALL;
    qbr::ByteBuilder write(out, measure.length());
    if (!fill(write) || !write.ok() || write.length() != measure.length())
        return ZK_ERROR_INVALID_INPUT;
    return 0;
}

int CorxEncodeWrappedKeyData(ZkKeyObject *key, const CorxWrappedKeyRecord *record,
                             const CorxWrappedKeyFields *alternative) {
    qbr::ErrorSite err(nullptr, nullptr, kSource, "CorxEncodeWrappedKeyData");
    if (key == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isKeyObject(key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    err.setObject(key);
    if (key->encoding.data != nullptr)
        return 0;
    const CorxWrappedKeyFields *fields = record != nullptr ? &record->fields : alternative;
    if (fields == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::uint64_t length = 0;
    const int measured = CorxWriteWrappedKeyDer(fields, nullptr, 0, &length);
    if (measured != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.raise(measured == 0 ? ZK_ERROR_GENERAL : measured, __LINE__);
    if (length == 0 || length > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memory, static_cast<ZkU32>(length),
                                                              ZK_MEM_FLAG_OWNED_COPY, err.function(), __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint64_t written = 0;
    if (int status = CorxWriteWrappedKeyDer(fields, block, length, &written); status != 0 || written != length) {
        qbr::wipeFree(memory, block);
        return err.raise(status != 0 ? status : ZK_ERROR_GENERAL, __LINE__);
    }
    key->encoding = ZkItem{block, static_cast<ZkU32>(length)};
    return 0;
}

int CorxDecodeWrappedKeyCreate(ZkLibCtx *ctx, const unsigned char *der, ZkU32 len, Asn1WrappedKey **value) {
    qbr::ErrorSite err(nullptr, nullptr, kSource, "CorxDecodeWrappedKeyCreate");
    if (value == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *value = nullptr;
    if (!qbr::isLibCtx(ctx))
        return err.raise(ZK_ERROR_INVALID_LIB_CTX, __LINE__);
    err.setContext(ctx);
    if (der == nullptr || len == 0)
        return ZK_ERROR_UNKNOWN_BER;

    // The fields as spans of the input first; the record and a copy of
    // the input then go into one block, the items pointing into the copy.
    Span wrappingName, hmacName, cardsetName, encryptedKey, pubKey, pubKeyDigest;
    qbr::ByteReader in(der, len);
    Element whole;
    if (!readElement(in, whole) || whole.tag != kTagSequence || !in.empty())
        return ZK_ERROR_UNKNOWN_BER;
    qbr::ByteReader &body = whole.content;
    if (!readName(body, kTagWrappingName, der, wrappingName) || !readName(body, kTagHmacName, der, hmacName))
        return ZK_ERROR_UNKNOWN_BER;
    if (std::uint8_t next = 0; body.peek(next) && next == kTagCardsetName)
        if (!readName(body, kTagCardsetName, der, cardsetName))
            return ZK_ERROR_UNKNOWN_BER;
    Element encrypted;
    if (!readElement(body, encrypted) || encrypted.tag != kTagOctetString)
        return ZK_ERROR_UNKNOWN_BER;
    encryptedKey = spanOf(der, encrypted.content.current(), encrypted.content.remaining());
    if (std::uint8_t next = 0; body.peek(next) && !isDigestTag(next)) {
        Element element;
        if (!readElement(body, element))
            return ZK_ERROR_UNKNOWN_BER;
        pubKey = spanOf(der, element.start, element.total);
    }
    if (!body.empty()) {
        Element wrapper, digest;
        if (!readElement(body, wrapper) || wrapper.tag != kTagDigest || !readElement(wrapper.content, digest) ||
            !wrapper.content.empty() || !body.empty())
            return ZK_ERROR_UNKNOWN_BER;
        pubKeyDigest = spanOf(der, digest.start, digest.total);
    }

    ZkMemoryCtx *memory = ctx->memory;
    const std::uint64_t total = sizeof(Asn1WrappedKey) + std::uint64_t(len);
    if (total > 0xFFFFFFFFu)
        return ZK_ERROR_UNKNOWN_BER;
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memory, static_cast<ZkU32>(total),
                                                              ZK_MEM_FLAG_OWNED_COPY, err.function(), __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint8_t *copy = block + sizeof(Asn1WrappedKey);
    std::memcpy(copy, der, len);
    auto itemOf = [&](const Span &span) {
        return span.present ? ZkItem{copy + span.offset, static_cast<ZkU32>(span.length)} : ZkItem{nullptr, 0};
    };
    const Asn1WrappedKey read{itemOf(wrappingName), itemOf(hmacName), itemOf(cardsetName),
                              itemOf(encryptedKey), itemOf(pubKey),   itemOf(pubKeyDigest),
                              memory};
    auto *result = reinterpret_cast<Asn1WrappedKey *>(block);
    *result = read;
    *value = result;
    return 0;
}
