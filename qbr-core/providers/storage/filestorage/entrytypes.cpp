// entrytypes.cpp - record coders of the key store, and the serialisation of
// symmetric keys.
#include "qbr-core/providers/storage/filestorage/entrytypes.h"

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/providers/storage/filestorage/entrytypes.cpp";

// Where the key-server client keeps the DER of a key's identity among the
// key's attached buffers (the identity code reads it through
// ZkKeyParamEncodedIdentity).
constexpr std::size_t kAttachedEncodedIdentity = 0;

using qbr::ByteBuilder;
using qbr::ByteReader;
using qbr::ErrorSite;

// A fresh block of the memory table holding what fill puts.
template <typename Fill>
int buildAlloc(ZkLibCtx *ctx, const ErrorSite &err, const char *function, Fill &&fill, std::uint8_t **out,
               std::uint32_t *outLength) {
    // Runs fill twice, first on a builder without a buffer to learn the length, then on a block of
    // exactly that size. fill must therefore put the same octets both times; callers settle
    // changing values, such as the current time, before they build it. *out and *outLength are set
    // only on success.
    ByteBuilder measure;
    if (!fill(measure) || !measure.ok() || measure.length() > UINT32_MAX - 1)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    const auto size = static_cast<std::uint32_t>(measure.length());
    // An empty result still gets a block of one octet, so that success goes with a real block to
    // free, while the length reported stays 0.
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, size == 0 ? 1 : size, 0, function, __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ByteBuilder write(block, size);
    // A second pass that differs in length from the first is an internal error, and the block is
    // given back instead of being handed out partly filled.
    if (!fill(write) || !write.ok() || write.length() != size) {
        qbr::tableFree(ctx->memory, block);
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    }
    *out = block;
    *outLength = size;
    return 0;
}

// One DER element header with a minimal definite length; the content must
// fit in what remains.  sub sees the content only.
bool readDerElement(ByteReader &in, std::uint8_t tag, ByteReader &sub) {
    // Reads on a copy of the reader, and in moves past the element only once it is accepted. After
    // a refusal in still stands where it was.
    ByteReader probe = in;
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(probe, 4, header) != 0 || header.tag != tag)
        return false;
    // DER allows one form for each length: 5 must be written as 05, so 81 05 is refused although
    // it names the same length.
    if (header.lengthOctets != qbr::der::lengthFieldSize(header.length))
        return false; // not the shortest form
    if (header.length > probe.remaining() || !probe.readSub(static_cast<std::size_t>(header.length), sub))
        return false;
    in = probe;
    return true;
}

// Writes the key type as a DER INTEGER. INTEGER is signed, so a value whose first octet has its
// top bit set needs a 0 in front: 0x7F becomes 7F, 0x80 becomes 00 80, and 0xFFFFFFFF takes all
// five octets of the array.
bool putKeyType(ByteBuilder &out, std::uint32_t keyType) {
    std::uint8_t octets[5];
    std::size_t n = 0;
    // Fewest octets of the non-negative value: a leading 0 when the top bit
    // of the first significant octet is set.
    int first = 3;
    // Stops at the lowest octet even if that is 0, so that the value 0 is written as one octet 00
    // and not as an empty INTEGER.
    while (first > 0 && ((keyType >> (8 * first)) & 0xFF) == 0)
        --first;
    if (((keyType >> (8 * first)) & 0x80) != 0)
        octets[n++] = 0;
    for (int i = first; i >= 0; --i)
        octets[n++] = static_cast<std::uint8_t>(keyType >> (8 * i));
    return qbr::der::putElement(out, 0x02, octets, n);
}

// Accepts just the forms putKeyType writes, so that a key type has a single encoding. keyType is
// set only on success, though in may already have moved past the element.
bool readKeyType(ByteReader &in, std::uint32_t &keyType) {
    ByteReader value;
    // Five octets are the longest case: four of value and a leading 0.
    if (!readDerElement(in, 0x02, value) || value.remaining() < 1 || value.remaining() > 5)
        return false;
    std::uint8_t first = 0, second = 0;
    value.peek(first);
    if ((first & 0x80) != 0)
        return false; // negative
    // A leading 0 is allowed only where the next octet needs it: 00 80 is 128, while 00 7F is
    // refused because 7F says the same.
    if (value.remaining() > 1 && value.peekAt(1, second) && first == 0 && (second & 0x80) == 0)
        return false; // not minimal
    // With five octets the first must be 0, otherwise the value would need more than 32 bits.
    if (value.remaining() == 5 && first != 0)
        return false;
    std::uint64_t v = 0;
    if (!value.readBigEndian(value.remaining(), v) || v > UINT32_MAX)
        return false;
    keyType = static_cast<std::uint32_t>(v);
    return true;
}

// A NULL time or one with month 0 counts as not given, and the clock is asked instead. When the
// clock fails too, the time is all zero and the caller goes on to build the record with it. Called
// before buildAlloc, so that both passes of fill see the same time.
void storedTimeOrNow(ZkLibCtx *ctx, const ZkTime *time, ZkTime &out) {
    if (time != nullptr && time->month != 0)
        out = *time;
    else if (ZkGetTime(ctx, &out) != 0)
        out = ZkTime{};
}

// Puts a time in the fixed-width form of the stored records. Readers rely on that width to find
// what follows, as no length is written with it.
bool putTime(ByteBuilder &out, const ZkTime &time) {
    std::uint8_t array[qbr::filestore::kStoredTimeLength];
    CorxConvertTimeToArray(&time, array);
    return out.putBytes(array, sizeof array);
}

} // namespace

// Lays out SEQUENCE { INTEGER key type, OCTET STRING identity, OCTET STRING key data }, the form
// CorxDecodeSymKeyData reads. ZkSerializeSymmetricKey writes the same form into a caller's buffer.
// An empty identity or key is kept as an empty OCTET STRING, so the number of fields never varies.
int CorxEncodeSymKeyDataAlloc(ZkLibCtx *ctx, std::uint32_t keyType, const std::uint8_t *encodedId,
                              std::uint32_t idLength, const std::uint8_t *keyData, std::uint32_t keyLength,
                              std::uint8_t **der, std::uint32_t *derLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodeSymKeyDataAlloc");
    // A NULL pointer is accepted only with length 0, which stands for an empty field. The key type
    // is not checked here.
    if (ctx == nullptr || der == nullptr || derLength == nullptr || (encodedId == nullptr && idLength > 0) ||
        (keyData == nullptr && keyLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *der = nullptr;
    *derLength = 0;
    auto fill = [&](ByteBuilder &out) {
        return qbr::der::putElement(out, 0x30, [&](ByteBuilder &seq) {
            return putKeyType(seq, keyType) && qbr::der::putElement(seq, 0x04, encodedId, idLength) &&
                   qbr::der::putElement(seq, 0x04, keyData, keyLength);
        });
    };
    return buildAlloc(ctx, err, "CorxEncodeSymKeyDataAlloc", fill, der, derLength);
}

// Hands back pointers into der without copying, so der must outlive their use. The results are
// cleared first and filled only after the whole input has been accepted; a malformed input leaves
// them NULL and 0.
int CorxDecodeSymKeyData(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t length, const std::uint8_t **encodedId,
                         std::uint32_t *idLength, const std::uint8_t **keyData, std::uint32_t *keyLength,
                         std::uint32_t *keyType) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeSymKeyData");
    if (encodedId == nullptr || idLength == nullptr || keyData == nullptr || keyLength == nullptr ||
        keyType == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *encodedId = nullptr;
    *keyData = nullptr;
    *idLength = *keyLength = *keyType = 0;
    ByteReader in(der, length);
    ByteReader seq, id, key;
    std::uint32_t type = 0;
    // The order of the reads is the order of the fields. Both emptiness tests matter: the one on
    // in refuses octets after the SEQUENCE, the one on seq refuses further fields within it.
    if (der == nullptr || !readDerElement(in, 0x30, seq) || !in.empty() || !readKeyType(seq, type) ||
        !readDerElement(seq, 0x04, id) || !readDerElement(seq, 0x04, key) || !seq.empty())
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *encodedId = id.remaining() > 0 ? id.current() : der;
    *idLength = static_cast<std::uint32_t>(id.remaining());
    *keyData = key.remaining() > 0 ? key.current() : der;
    *keyLength = static_cast<std::uint32_t>(key.remaining());
    *keyType = type;
    return 0;
}

// The same layout without a key type: a SEQUENCE of two OCTET STRINGs, private key first, then
// certificate. The contents are wrapped as they come and are not parsed, and either may be empty.
int CorxEncodeKeyAndCertDerAlloc(ZkLibCtx *ctx, const std::uint8_t *priKey, std::uint32_t priKeyLength,
                                 const std::uint8_t *cert, std::uint32_t certLength, std::uint8_t **der,
                                 std::uint32_t *derLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxEncodeKeyAndCertDerAlloc");
    if (ctx == nullptr || der == nullptr || derLength == nullptr || (priKey == nullptr && priKeyLength > 0) ||
        (cert == nullptr && certLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *der = nullptr;
    *derLength = 0;
    auto fill = [&](ByteBuilder &out) {
        return qbr::der::putElement(out, 0x30, [&](ByteBuilder &seq) {
            return qbr::der::putElement(seq, 0x04, priKey, priKeyLength) &&
                   qbr::der::putElement(seq, 0x04, cert, certLength);
        });
    };
    return buildAlloc(ctx, err, "CorxEncodeKeyAndCertDerAlloc", fill, der, derLength);
}

// Reads the pair back as views into der, which the caller must keep while using them. An empty
// field gets der itself as its pointer with length 0, so after success neither pointer is NULL and
// a caller must judge presence by the length.
int CorxDecodeKeyAndCertDer(ZkLibCtx *ctx, const std::uint8_t *der, std::uint32_t length, const std::uint8_t **priKey,
                            std::uint32_t *priKeyLength, const std::uint8_t **cert, std::uint32_t *certLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeKeyAndCertDer");
    if (priKey == nullptr || priKeyLength == nullptr || cert == nullptr || certLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *priKey = *cert = nullptr;
    *priKeyLength = *certLength = 0;
    ByteReader in(der, length);
    ByteReader seq, key, certificate;
    // Both fields must be there, even if empty, and nothing may follow them inside or after the
    // SEQUENCE.
    if (der == nullptr || !readDerElement(in, 0x30, seq) || !in.empty() || !readDerElement(seq, 0x04, key) ||
        !readDerElement(seq, 0x04, certificate) || !seq.empty())
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *priKey = key.remaining() > 0 ? key.current() : der;
    *priKeyLength = static_cast<std::uint32_t>(key.remaining());
    *cert = certificate.remaining() > 0 ? certificate.current() : der;
    *certLength = static_cast<std::uint32_t>(certificate.remaining());
    return 0;
}

// Builds a record of the fixed-width time followed by the text, which runs to the record's end
// without a length or a NUL. CorxReadTimedRecord takes it apart again.
int CorxBuildTimedRecordAlloc(ZkLibCtx *ctx, const ZkTime *time, const char *prefix, const std::uint8_t *text,
                              std::uint32_t textLength, std::uint8_t **record, std::uint32_t *recordLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxBuildTimedRecordAlloc");
    if (ctx == nullptr || record == nullptr || recordLength == nullptr || (text == nullptr && textLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *record = nullptr;
    *recordLength = 0;
    if (prefix != nullptr) {
        const std::size_t prefixLength = std::strlen(prefix);
        // The text must go on after the prefix: with a prefix of 5 characters, a text of 5 is
        // refused and one of 6 can pass. Testing the length first also keeps memcmp inside the
        // text. A NULL prefix skips the check.
        if (textLength <= prefixLength || std::memcmp(text, prefix, prefixLength) != 0)
            return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    }
    ZkTime stored{};
    storedTimeOrNow(ctx, time, stored);
    auto fill = [&](ByteBuilder &out) { return putTime(out, stored) && out.putBytes(text, textLength); };
    return buildAlloc(ctx, err, "CorxBuildTimedRecordAlloc", fill, record, recordLength);
}

// Splits a timed record into its time and the rest, which is returned as a view into record. The
// caller may pass NULL for time if only the text matters.
int CorxReadTimedRecord(ZkLibCtx *ctx, const std::uint8_t *record, std::uint32_t length, std::uint32_t minLength,
                        ZkTime *time, const std::uint8_t **text, std::uint32_t *textLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxReadTimedRecord");
    if (text == nullptr || textLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *text = nullptr;
    *textLength = 0;
    ByteReader in(record, length);
    const std::uint8_t *timeBytes = nullptr;
    // minLength is exclusive and counts the whole record, time included. Passing the width of the
    // time thus demands at least one octet of text, while passing 0 lets a record holding only a
    // time through with an empty text.
    if (record == nullptr || length <= minLength || !in.readBytes(qbr::filestore::kStoredTimeLength, timeBytes))
        return err.raise(ZK_ERROR_FILE_READ, __LINE__);
    if (time != nullptr)
        CorxConvertArrayToTime(timeBytes, time);
    *text = in.current();
    *textLength = static_cast<std::uint32_t>(in.remaining());
    return 0;
}

// Writes one of two forms: the time alone, or time, start, end and name.
// CorxParseCurrentDistrictRecord tells them apart by whether anything follows the first time.
int CorxBuildCurrentDistRecordAlloc(ZkLibCtx *ctx, const ZkTime *time, const ZkTime *start, const ZkTime *end,
                                    const char *name, std::uint32_t nameLength, std::uint8_t **record,
                                    std::uint32_t *recordLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxBuildCurrentDistRecordAlloc");
    if (ctx == nullptr || record == nullptr || recordLength == nullptr || (name == nullptr && nameLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *record = nullptr;
    *recordLength = 0;
    // Start, end and a non-empty name go together. If one of them is missing, the short form is
    // written and those that were given are left out without an error.
    const bool withName = start != nullptr && end != nullptr && nameLength > 0;
    // Unlike the time of storing, a validity date that is not set has no substitute, so month 0 is
    // refused.
    if (withName && (start->month == 0 || end->month == 0))
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    ZkTime stored{};
    storedTimeOrNow(ctx, time, stored);
    auto fill = [&](ByteBuilder &out) {
        if (!putTime(out, stored))
            return false;
        return !withName || (putTime(out, *start) && putTime(out, *end) && out.putBytes(name, nameLength));
    };
    return buildAlloc(ctx, err, "CorxBuildCurrentDistRecordAlloc", fill, record, recordLength);
}

// Reads a current-district record and sorts its name by validity at nowSeconds: hasName for a
// district in force, hasNameOutsideValidity with the dates for one that is not. The names point
// into record and have no NUL after them, so they must be used with their length and while record
// lives. *out is cleared first and gets the result only on success.
int CorxParseCurrentDistrictRecord(ZkLibCtx *ctx, const std::uint8_t *record, std::uint32_t length,
                                   std::uint64_t nowSeconds, CorxCurrentDistrictRecord *out) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxParseCurrentDistrictRecord");
    if (out == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *out = CorxCurrentDistrictRecord{};
    // No record is a valid state and not an error: the answer is 0 with no flag set.
    if (record == nullptr || length == 0)
        return 0;
    ByteReader in(record, length);
    const std::uint8_t *timeBytes = nullptr;
    if (!in.readBytes(qbr::filestore::kStoredTimeLength, timeBytes))
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    CorxCurrentDistrictRecord result{};
    result.hasTime = 1;
    CorxConvertArrayToTime(timeBytes, &result.time);
    // The short form ends after the time; it reports hasTime and no name.
    if (in.empty()) {
        *out = result;
        return 0;
    }
    const std::uint8_t *startBytes = nullptr;
    const std::uint8_t *endBytes = nullptr;
    // Once anything follows the first time, both validity dates must be complete.
    if (!in.readBytes(qbr::filestore::kStoredTimeLength, startBytes) ||
        !in.readBytes(qbr::filestore::kStoredTimeLength, endBytes))
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    const std::uint8_t *name = in.current();
    const auto nameLength = static_cast<std::uint32_t>(in.remaining());
    // The length already bounds the name, so a NUL within it can only be damage; it would also cut
    // the name short for a caller that copies it as C text.
    if (nameLength > 0 && std::memchr(name, 0, nameLength) != nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    ZkTime start{}, end{};
    CorxConvertArrayToTime(startBytes, &start);
    CorxConvertArrayToTime(endBytes, &end);
    std::uint64_t startSeconds = 0, endSeconds = 0;
    // A validity that does not convert names no district.
    const bool valid = nameLength > 0 && ZkConvertTimeToSeconds(ctx, &start, &startSeconds) == 0 &&
                       ZkConvertTimeToSeconds(ctx, &end, &endSeconds) == 0;
    // The start is given a day of grace and the end is inclusive. At nowSeconds 1000000 a start of
    // 1086400 still counts as begun and 1086401 does not, while an end of 1000000 is still valid
    // and 999999 is over. A record with an empty name or dates that do not convert takes neither
    // branch and reports its time alone.
    if (valid && !(nowSeconds + 86400 < startSeconds) && !(endSeconds < nowSeconds)) {
        result.hasName = 1;
        result.name = reinterpret_cast<const char *>(name);
        result.nameLength = nameLength;
    } else if (valid) {
        result.hasNameOutsideValidity = 1;
        result.nameOutside = reinterpret_cast<const char *>(name);
        result.nameOutsideLength = nameLength;
        // The dates are reported only in this case; for a district in force start and end stay
        // cleared.
        result.start = start;
        result.end = end;
    }
    *out = result;
    return 0;
}

// Builds a record of a four-octet key length, the key and then the value. The value needs no
// length of its own, because it runs to the end of the record. Should the three together pass the
// 32-bit limit, buildAlloc refuses them.
int CorxBuildCacheRecordAlloc(ZkLibCtx *ctx, const std::uint8_t *key, std::uint32_t keyLength,
                              const std::uint8_t *value, std::uint32_t valueLength, std::uint8_t **record,
                              std::uint32_t *recordLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxBuildCacheRecordAlloc");
    if (ctx == nullptr || record == nullptr || recordLength == nullptr || (key == nullptr && keyLength > 0) ||
        (value == nullptr && valueLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *record = nullptr;
    *recordLength = 0;
    auto fill = [&](ByteBuilder &out) {
        // Lowest octet first, written by shifts so that the record does not depend on the
        // machine's byte order: a key length of 300 (0x12C) becomes 2C 01 00 00.
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(keyLength), static_cast<std::uint8_t>(keyLength >> 8),
                                    static_cast<std::uint8_t>(keyLength >> 16),
                                    static_cast<std::uint8_t>(keyLength >> 24)};
        return out.putBytes(le, 4) && out.putBytes(key, keyLength) && out.putBytes(value, valueLength);
    };
    return buildAlloc(ctx, err, "CorxBuildCacheRecordAlloc", fill, record, recordLength);
}

// Returns views of key and value inside record, which must outlive them. Whatever follows the key
// is the value, so surplus octets cannot be told from it, and a record that ends with the key
// gives a value of length 0.
int CorxReadCacheRecord(ZkLibCtx *ctx, const std::uint8_t *record, std::uint32_t length, const std::uint8_t **key,
                        std::uint32_t *keyLength, const std::uint8_t **value, std::uint32_t *valueLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxReadCacheRecord");
    if (key == nullptr || keyLength == nullptr || value == nullptr || valueLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *key = *value = nullptr;
    *keyLength = *valueLength = 0;
    ByteReader in(record, length);
    std::uint8_t le[4];
    const std::uint8_t *keyBytes = nullptr;
    if (!in.copyBytes(4, le))
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    const std::uint32_t n = le[0] | (std::uint32_t(le[1]) << 8) | (std::uint32_t(le[2]) << 16) |
                            (std::uint32_t(le[3]) << 24);
    // The stored length is checked against what is left: a record of 10 octets that claims a key
    // of 7 is refused, since only 6 follow the length.
    if (!in.readBytes(n, keyBytes))
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    *key = keyBytes;
    *keyLength = n;
    *value = in.current();
    *valueLength = static_cast<std::uint32_t>(in.remaining());
    return 0;
}

// Serialisation of symmetric keys.

extern "C" ZK_EXPORT int ZkSerializeSymmetricKey(ZkLibCtx *ctx, ZkKeyObject *key, unsigned char *buffer,
                                                 ZkU32 bufferSize, ZkU32 *length) {
    // Writes a key object in the form of CorxEncodeSymKeyDataAlloc, but into the caller's buffer.
    // *length is cleared before the rules run, so a key that is refused leaves it 0. The first
    // rule asks for at least one of its bits in the type word; the second refuses only when all of
    // its bits are set together.
    return qbr::Entry(kSource, "ZkSerializeSymmetricKey")
        .context(ctx)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .notNull(length)
        .clear(length)
        .rule([&] { return (key->typeWord & qbr::filestore::kSymKeyBits) != 0; }, ZK_ERROR_INVALID_STORAGE_ENTRY)
        .rule([&] { return (key->typeWord & qbr::filestore::kUnsupportedKeyBits) != qbr::filestore::kUnsupportedKeyBits; },
              ZK_ERROR_UNSUPPORTED)
        .run([&](ErrorSite &err) {
            ZkItem *bytes = nullptr;
            if (int status = ZkGetKeyParam(key, ZkKeyParamSymmetricData, reinterpret_cast<void **>(&bytes));
                status != 0)
                return err.pass(status, __LINE__);
            // The identity is read straight from the key's attached buffer. A key without one is
            // written with an empty OCTET STRING.
            const ZkItem &id = key->attached[kAttachedEncodedIdentity];
            // The type word goes out whole and ZkDeserializeSymmetricKey tests its bits again, so
            // a bit added to it must be admitted there as well.
            const std::uint32_t keyType = key->typeWord;
            auto fill = [&](ByteBuilder &out) {
                return qbr::der::putElement(out, 0x30, [&](ByteBuilder &seq) {
                    return putKeyType(seq, keyType) && qbr::der::putElement(seq, 0x04, id.data, id.len) &&
                           qbr::der::putElement(seq, 0x04, bytes->data, bytes->len);
                });
            };
            std::size_t needed = 0;
            const int status =
                qbr::writeMeasured(fill, buffer, bufferSize, &needed, ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_GENERAL);
            // Checked before the narrowing below, which would otherwise report a length that is
            // too small.
            if (needed > UINT32_MAX)
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
            *length = static_cast<ZkU32>(needed);
            // By now *length holds the size needed, so a caller whose buffer is too small can
            // allocate that much and call again.
            if (status == ZK_ERROR_BUFFER_TOO_SMALL)
                return status; // never recorded
            return status == 0 ? 0 : err.raise(status, __LINE__);
        });
}

// Loads a serialised key into an existing key object. Everything that can be refused is tested
// before the object is touched, then the identity is copied, the key set, and the copy attached
// last.
extern "C" ZK_EXPORT int ZkDeserializeSymmetricKey(ZkLibCtx *ctx, const unsigned char *der, ZkU32 length,
                                                   ZkKeyObject *key) {
    return qbr::Entry(kSource, "ZkDeserializeSymmetricKey")
        .context(ctx)
        .notNull(der)
        .object(key, qbr::ObjectKind::Key, ZK_ERROR_INVALID_KEY_OBJ)
        .run([&](ErrorSite &err) {
            const std::uint8_t *id = nullptr;
            const std::uint8_t *keyData = nullptr;
            std::uint32_t idLength = 0, keyLength = 0, keyType = 0;
            if (int status = CorxDecodeSymKeyData(ctx, der, length, &id, &idLength, &keyData, &keyLength, &keyType);
                status != 0)
                return err.pass(status, __LINE__);
            // The decoder accepts any key type and an empty key; the demand that this be a
            // symmetric key with data is made here.
            if ((keyType & qbr::filestore::kSymKeyBits) == 0 || keyLength == 0)
                return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
            // All the bits of the mask must be set for a key to count as wrapped; sharing some of
            // them is not enough. Tested ahead of the general bit check so that such a key is
            // answered as unsupported and not as a damaged entry.
            if ((keyType & qbr::filestore::kWrappedKeyBits) == qbr::filestore::kWrappedKeyBits)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__); // wrapped keys are not read
            // Only the type bits of a symmetric key held in the object.
            if ((keyType & ~(ZK_KEY_HELD_IN_OBJECT | ZK_KEY_SYM_TYPE_MASK)) != 0)
                return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
            ZkItem &slot = key->attached[kAttachedEncodedIdentity];
            // An identity already attached is not replaced: overwriting the slot would lose the
            // only pointer seen here to the old buffer.
            if (slot.data != nullptr)
                return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
            // The identity's copy first, so that a failure leaves the key as it was.
            std::uint8_t *copy = nullptr;
            if (idLength > 0) {
                // Taken from the key's own memory table and not from ctx's, because the copy stays
                // with the key after this call.
                copy = static_cast<std::uint8_t *>(
                    qbr::tableAlloc(qbr::memoryOf(key), idLength, 0, "ZkDeserializeSymmetricKey", __LINE__));
                if (copy == nullptr)
                    return err.raise(ZK_ERROR_MEMORY, __LINE__);
                std::memcpy(copy, id, idLength);
            }
            // ZkItem holds a pointer to non-const data, hence the cast. The item views the key
            // data inside der, with no copy made here.
            ZkItem bytes{const_cast<std::uint8_t *>(keyData), keyLength};
            if (int status = CorxSetSymmetricKey(key, &bytes, ZK_SEL_KEY_PARAM_SET, nullptr, keyType); status != 0) {
                // The copy is not attached yet, so it is released here or not at all.
                qbr::tableFree(qbr::memoryOf(key), copy);
                return err.pass(status, __LINE__);
            }
            // Attached only after the key was set. An empty identity leaves the slot NULL with
            // length 0, the same state the check above requires.
            slot.data = copy;
            slot.len = idLength;
            return 0;
        });
}
