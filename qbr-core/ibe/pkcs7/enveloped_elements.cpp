// enveloped_elements.cpp - the parts of an EnvelopedData held whole in
// memory: the inner content type, the recipients' identities, the content
// AlgorithmIdentifier and the encrypted content (pointers into the
// caller's bytes).
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/ibe/pkcs7/recipinfo.h"
#include "quiblumo/zk_status.h"

namespace {

// Takes a complete EnvelopedData message apart in one forward walk without decrypting anything.
// ZkGetPkcs7EnvelopedDataElements descends from the outer ContentInfo with next, which checks one
// tag and hands back a reader over that element's contents. Once the whole frame has parsed,
// identitiesOf turns each recipient info into an identity in the caller's list. The remaining
// results are set last, and two of them are pointers into the message, which must therefore
// outlive their use.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/envelope/envelements";

using qbr::ByteReader;
using qbr::ErrorSite;
using namespace qbr::p7;

// The next element: its tag must be `tag` and it must lie inside `in`
// (ZK_ERROR_INVALID_INPUT for another tag, ZK_ERROR_INVALID_INPUT_LENGTH
// when it runs past).  start and whole: the element with its header.
int next(ByteReader &in, std::uint8_t tag, ByteReader &content, const std::uint8_t **start = nullptr,
         ZkU32 *whole = nullptr) {
    const std::uint8_t *at = in.current();
    qbr::der::TagAndLength header;
    // Reading goes through a copy, so a refused element leaves in where it was; only full success
    // moves it on.
    ByteReader probe = in;
    if (qbr::der::readTagAndLength(probe, 4, header) != 0)
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if (header.tag != tag)
        return ZK_ERROR_INVALID_INPUT;
    if (header.length > probe.remaining() || !probe.readSub(static_cast<std::size_t>(header.length), content))
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    if (start != nullptr)
        *start = at;
    // Counted from the tag: 29 content octets behind a two-octet header give 31.
    if (whole != nullptr)
        *whole = static_cast<ZkU32>(probe.current() - at);
    in = probe;
    return 0;
}

// A PKCS #7 content type 1.2.840.113549.1.7.n: n, or 0.
std::uint8_t contentType(ByteReader oid) {
    const std::uint8_t *bytes = nullptr;
    // The identifier takes nine octets, 2A 86 48 86 F7 0D 01 07 n, so bytes[8] is n. The reader is
    // passed by value and the caller's copy does not move.
    if (oid.remaining() != kOidContentLength || !oid.readBytes(kOidContentLength, bytes) ||
        std::memcmp(bytes, kPkcs7Arc, sizeof kPkcs7Arc) != 0)
        return 0;
    return bytes[8];
}

// The identities of a SET OF recipient infos into list.
int identitiesOf(ZkLibCtx *ctx, ByteReader set, ZkIdentitySchemaDecode *decoders, ZkU32 count, ZkIdentityList *list,
                 const ErrorSite &err) {
    if (set.empty())
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no recipient info");
    // The big-number context is optional; without one the identities below use the basic
    // implementation.
    ZkMpIntCtx *mp = static_cast<ZkMpIntCtx *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::MpIntCtx)));
    ZkU32 seen = 0;
    while (!set.empty()) {
        // Counted before the entry is parsed: exactly kMaxRecipientInfos entries pass, and the
        // next one ends the call. Identities are added as they decode, so those of earlier entries
        // are in the list by then.
        if (++seen > kMaxRecipientInfos)
            return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "more recipient infos than one message may hold");
        ByteReader content;
        const std::uint8_t *start = nullptr;
        ZkU32 whole = 0;
        // An entry that is not a SEQUENCE counts as a kind of recipient this code does not handle,
        // hence UNSUPPORTED; one that runs past the SET is broken encoding.
        if (int status = next(set, 0x30, content, &start, &whole); status != 0)
            return err.raise(status == ZK_ERROR_INVALID_INPUT_LENGTH ? ZK_ERROR_INVALID_ENCODING : ZK_ERROR_UNSUPPORTED,
                             __LINE__, "recipient info does not parse");
        // d2i moves the pointer it is given, so it gets a copy and start stays put for the
        // comparison below.
        const unsigned char *cursor = start;
        Asn1RecipientInfo *parsed = d2i_Asn1RecipientInfo(nullptr, &cursor, static_cast<long>(whole));
        // The decoder must consume exactly the octets next measured; stopping short is an error
        // even if a structure came back.
        if (parsed == nullptr || cursor != start + whole) {
            Asn1RecipientInfo_free(parsed);
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "recipient info does not parse");
        }
        unsigned char *encoded = nullptr;
        ZkU32 encodedLength = 0;
        int status = CorxGetEncodedIdFromRecipInfoAlloc(ctx, parsed, &encoded, &encodedLength);
        // Released before status is looked at, so the structure is gone on both paths.
        Asn1RecipientInfo_free(parsed);
        if (status != 0)
            return err.pass(status, __LINE__);
        ZkIdentityObject *identity = nullptr;
        status = mp != nullptr ? ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, mp, &identity)
                               : ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity);
        ZkU32 schema = 0, index = 0;
        // Decode and add each run only if the step before succeeded, while the cleanup below runs
        // in either case; that is why status is returned only after it.
        if (status == 0)
            status = ZkDecodeIdentity(encoded, encodedLength, decoders, count, &schema, identity);
        if (status == 0)
            status = ZkAddIdObjectToIdentityList(list, identity, &index);
        ZkDestroyIdentityObject(&identity);
        qbr::wipeFree(ctx->memory, encoded);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    return 0;
}

} // namespace

// identities must be an existing, empty identity list; algId and encrypted are not allocations and
// must not be freed. For an empty message the call ends with ZK_ERROR_NULL_ARG, the same code as
// for a missing argument.
extern "C" ZK_EXPORT int ZkGetPkcs7EnvelopedDataElements(ZkLibCtx *ctx, const unsigned char *message, ZkU32 length,
                                                         ZkIdentitySchemaDecode *decoders, ZkU32 decoderCount,
                                                         ZkU32 *innerKind, ZkIdentityList *identities,
                                                         const unsigned char **algId, ZkU32 *algIdLength,
                                                         const unsigned char **encrypted, ZkU32 *encryptedLength) {
    return qbr::Entry(kSource, "ZkGetPkcs7EnvelopedDataElements")
        .recordInto(ctx)
        .notNull(ctx, message, innerKind, identities, algId, algIdLength, encrypted, encryptedLength)
        .clear(innerKind)
        .clear(algId)
        .clear(algIdLength)
        .clear(encrypted)
        .clear(encryptedLength)
        .check(length != 0, ZK_ERROR_NULL_ARG)
        .context(ctx)
        .run([&](ErrorSite &err) {
            if (!qbr::isKind(reinterpret_cast<ZkObject *>(identities), qbr::ObjectKind::IdentityList))
                return err.raise(ZK_ERROR_INVALID_ID_LIST_OBJ, __LINE__);
            ZkU32 count = 0, last = 0;
            if (ZkGetIdentityListCount(identities, &count, &last) != 0 || count != 0)
                return err.raise(ZK_ERROR_INVALID_ID_LIST_OBJ, __LINE__, "identity list is not empty");
            ZkIdentitySchemaDecode *list = nullptr;
            ZkU32 listCount = 0;
            if (int status = buildDecoderList(ctx, decoders, decoderCount, &list, &listCount); status != 0)
                return err.raise(status, __LINE__);
            // The walk is a lambda so that each of its returns leads to the single tableFree of
            // the decoder list below.
            auto run = [&]() -> int {
                ByteReader all(message, length);
                ByteReader contentInfo, oid, explicitContent, body, version, set, eci, innerOid, alg, enc;
                const std::uint8_t *algStart = nullptr;
                ZkU32 algWhole = 0;
                // The first failure decides the status: every later step is skipped once status is
                // nonzero, so no reader is used before it was filled.
                int status = next(all, 0x30, contentInfo);
                if (status == 0)
                    status = next(contentInfo, 0x06, oid);
                if (status == 0 && contentType(oid) != ZK_PKCS7_ENVELOPED_DATA)
                    status = ZK_ERROR_INVALID_INPUT;
                // 0xA0 is the explicit [0] wrapper around the content of a ContentInfo.
                if (status == 0)
                    status = next(contentInfo, 0xA0, explicitContent);
                if (status == 0)
                    status = next(explicitContent, 0x30, body);
                // The version is only stepped over; its value plays no part in the result.
                if (status == 0)
                    status = next(body, 0x02, version);
                if (status == 0)
                    status = next(body, 0x31, set);
                if (status == 0)
                    status = next(body, 0x30, eci);
                if (status == 0)
                    status = next(eci, 0x06, innerOid);
                // contentType gives 0 for an identifier outside the PKCS #7 arc, so the range test
                // refuses foreign types together with unknown numbers.
                const std::uint8_t kind = status == 0 ? contentType(innerOid) : 0;
                if (status == 0 && (kind < 1 || kind > 6))
                    status = ZK_ERROR_INVALID_INPUT;
                // Start and whole length are asked for here because the caller receives the
                // AlgorithmIdentifier with its header, the form parseContentAlgId reads.
                if (status == 0)
                    status = next(eci, 0x30, alg, &algStart, &algWhole);
                // 0x80 is the primitive form of the implicit [0]. Content split into chunks
                // carries the constructed tag 0xA0 and ends in ZK_ERROR_INVALID_INPUT.
                if (status == 0)
                    status = next(eci, 0x80, enc);
                if (status != 0)
                    return err.raise(status, __LINE__, "not an EnvelopedData");
                const std::uint8_t *encBytes = enc.current();
                const ZkU32 encLength = static_cast<ZkU32>(enc.remaining());
                // identitiesOf has already raised its error, so the status goes back as it is. The
                // outputs are assigned only after this, so a bad recipient info leaves them
                // cleared.
                if (status = identitiesOf(ctx, set, list, listCount, identities, err); status != 0)
                    return status;
                *innerKind = kind;
                *algId = algStart;
                *algIdLength = algWhole;
                *encrypted = encBytes;
                *encryptedLength = encLength;
                return 0;
            };
            const int status = run();
            qbr::tableFree(ctx->memory, list);
            return status;
        });
}
