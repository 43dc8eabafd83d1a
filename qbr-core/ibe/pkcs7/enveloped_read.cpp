// enveloped_read.cpp - the EnvelopedData reader (RFC 2315 section 10) as a
// stream: it records the recipient infos and their identities, stops with
// ZK_ERROR_CHOOSE_RECIPIENT until the caller names a recipient and its
// private key, unwraps the content key, decrypts the content and hands the
// clear inner content to a nested reader of the inner content type.
//
// CBC carries no integrity: output handed out before a successful
// ReadFinal is unauthenticated, and a wrong key shows only as bad padding
// (ZK_ERROR_INVALID_PAD) at the end, checked in constant time.
#include "qbr-core/ibe/pkcs7/enveloped.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/identity/idlist.h"
#include "qbr-core/ibe/pkcs7/enveloped_recipient.h"
#include "qbr-core/ibe/pkcs7/recipinfo.h"
#include "qbr-core/ibe/pkcs7/stage_reader.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Every ErrorSite in this file is built with this string, and so is the implEntry of the exported
// constructor.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/envelope/readenv";

using qbr::ErrorSite;
using namespace qbr::p7;

// The cast is unchecked: it holds for objects whose contentCtx was set by
// ZkPkcs7ImplReadEnvelopedData, so a function reachable with other objects must test the kind
// first, as envReaderLastBlockAlone does.
CorxP7EnvReadCtx *contextOf(ZkPkcs7Object *object) { return static_cast<CorxP7EnvReadCtx *>(object->contentCtx); }

// Must cope with a half-built context: the constructor installs it right after zeroing and
// constructing the block, before the coder lists, the recipient list or any key exist. A new owned
// field therefore needs a zero state that its release function accepts, and a line here.
void destroyContext(ZkPkcs7Object *object, void *block) {
    auto *context = static_cast<CorxP7EnvReadCtx *>(block);
    ZkMemoryCtx *memory = memoryOf(object);
    freeRecipientRecords(memory, context->infos, context->infoCount);
    // The table alone is freed. Its entries are pointers obtained from the recipients list, which
    // goes with the next line, so destroying them one by one would release them twice.
    qbr::tableFree(memory, context->identities);
    ZkDestroyIdentityList(&context->recipients);
    ZkDestroyIdentityObject(&context->givenIdentity);
    ZkDestroyKeyObject(&context->givenKey);
    ZkDestroyKeyObject(&context->ownedKey);
    qbr::wipeFree(memory, context->contentKey);
    qbr::wipeFree(memory, context->clear);
    releaseRecipientInfoList(context->handedList);
    qbr::tableFree(memory, context->coders);
    qbr::tableFree(memory, context->decoders);
    // The context was built by placement new in memory from tableAlloc, so the destructor of run
    // is called by hand. It has to come before the cleanse, which overwrites the members the
    // destructor reads.
    context->run.~CbcRun();
    OPENSSL_cleanse(context, sizeof *context);
    qbr::tableFree(memory, context);
}

int readInit(ZkPkcs7Object *object) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadEnvelopedInit");
    CorxP7EnvReadCtx *context = contextOf(object);
    // The state moves on at the very end, so an init that fails to create the list can be called
    // again. A second init after a successful one is refused here.
    if (object->state != kReaderCreated)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "an EnvelopedData reader reads one message");
    if (context->recipients == nullptr)
        if (int status = ZkCreateIdentityList(ctxOf(object), ZkIdentityListImplMpCtx, object->readInfo->mpCtx,
                                              &context->recipients);
            status != 0)
            return err.pass(status, __LINE__);
    CorxP7ReadInfoStruct *record = object->readInfo;
    record->contentRead = 0;
    record->stageBytes = 0;
    CorxResetDerElement(&record->element);
    object->state = kReaderStarted;
    return 0;
}

// Records one recipient info: its DER and the identity it names.  One
// whose identity does not decode (another issuer, an unknown schema, a bad
// encoding) is skipped.
int recordRecipient(ZkPkcs7Object *object, CorxP7EnvReadCtx *context, const std::uint8_t *der, ZkU32 length,
                    const ErrorSite &err) {
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = memoryOf(object);
    // Counts the infos met, including those skipped below, so a message full of undecodable infos
    // still reaches the limit. The info numbered kMaxRecipientInfos passes and the next one fails.
    if (++context->infosSeen > kMaxRecipientInfos)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "more recipient infos than one message may hold");
    const unsigned char *cursor = der;
    Asn1RecipientInfo *parsed = d2i_Asn1RecipientInfo(nullptr, &cursor, static_cast<long>(length));
    // d2i moves the cursor past what it parsed. A cursor short of the end means bytes left over
    // inside the element, and the info is skipped like one that does not parse. The free call
    // accepts the null of a failed parse.
    if (parsed == nullptr || cursor != der + length) {
        Asn1RecipientInfo_free(parsed);
        return 0;
    }
    unsigned char *encoded = nullptr;
    ZkU32 encodedLength = 0;
    int status = CorxGetEncodedIdFromRecipInfoAlloc(ctx, parsed, &encoded, &encodedLength);
    Asn1RecipientInfo_free(parsed);
    // These two statuses say something about this info, not about the read: returning 0 without
    // recording lets the caller go on to the next one. Any other failure ends the read.
    if (status == ZK_ERROR_UNKNOWN_BER || status == ZK_ERROR_INVALID_ENCODING)
        return 0;
    if (status != 0)
        return err.pass(status, __LINE__);
    ZkIdentityObject *identity = nullptr;
    status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, object->readInfo->mpCtx, &identity);
    if (status == 0) {
        ZkU32 schema = 0;
        status = ZkDecodeIdentity(encoded, encodedLength, context->decoders, context->decoderCount, &schema, identity);
    }
    // Freed before the status is looked at, so the skip, the failure and the success paths below
    // all leave without the encoded copy.
    qbr::wipeFree(memory, encoded);
    if (status == ZK_ERROR_UNKNOWN_SCHEMA || status == ZK_ERROR_INVALID_ENCODING) {
        ZkDestroyIdentityObject(&identity);
        return 0;
    }
    if (status != 0) {
        ZkDestroyIdentityObject(&identity);
        return err.pass(status, __LINE__);
    }
    const ZkU32 n = context->infoCount;
    // infos and identities are parallel tables: entry i of one belongs to entry i of the other,
    // and chooseAndUnwrap relies on that to get from an identity to its DER. Both larger tables
    // are requested before the context's own are touched, so running out of memory leaves the old
    // pair in use.
    RecordGrowth infos(memory, context->infos, n, der, length, "recordRecipient");
    auto *identities = static_cast<ZkIdentityObject **>(
        qbr::tableAlloc(memory, (n + 1) * static_cast<ZkU32>(sizeof(ZkIdentityObject *)), 0, "recordRecipient", __LINE__));
    ZkU32 index = 0;
    ZkIdentityObject *listed = nullptr;
    if (!infos.made() || identities == nullptr)
        status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (status == 0)
        status = ZkAddIdObjectToIdentityList(context->recipients, identity, &index);
    if (status == 0)
        status = ZkGetIdentityListIdentity(context->recipients, index, &listed);
    // The local identity goes whether or not the add worked. What the table keeps is listed, the
    // pointer the list itself gives for that index, which is why chooseAndUnwrap can often match
    // by pointer alone.
    ZkDestroyIdentityObject(&identity);
    if (status != 0) {
        qbr::tableFree(memory, identities);
        return err.pass(status, __LINE__);
    }
    if (n != 0)
        std::memcpy(identities, context->identities, n * sizeof(ZkIdentityObject *));
    // From here on nothing can fail: the new identities table replaces the old one first, and the
    // commit that is handed infoCount comes last, so the count does not cover an entry whose
    // identity is missing.
    identities[n] = listed;
    qbr::tableFree(memory, context->identities);
    context->identities = identities;
    infos.commit(context->infos, context->infoCount);
    return 0;
}

// Equal kept encodings.
bool sameEncoding(ZkIdentityObject *a, ZkIdentityObject *b) {
    // A comparison that fails counts as not equal, so the search in chooseAndUnwrap moves on to
    // the next entry and does not stop with an error.
    int same = 0;
    return CorxIsSameIdentity(a, b, &same) == 0 && same == 1;
}

// The recipient chosen, its content key unwrapped.
int chooseAndUnwrap(ZkPkcs7Object *object, CorxP7EnvReadCtx *context, const ErrorSite &err) {
    // An identity already chosen, as envReaderUseKey sets it for an owned key, is used as it is.
    // Otherwise the given identity is looked up among the recorded recipients. The result is
    // stored in chosen, so a repeated call skips the lookup.
    if (context->chosen == nullptr) {
        // Returned without err.raise, because this is a pause and not a fault. The state stays
        // kEnvChoose, and the next call, even one without input, comes back here.
        if (context->givenKey == nullptr)
            return ZK_ERROR_CHOOSE_RECIPIENT;
        ZkU32 index = 0;
        if (int status = CorxFindIdInList(ctxOf(object), context->givenIdentity, context->recipients, &index);
            status != 0)
            return err.raise(status, __LINE__, "the given identity is not a recipient");
        if (int status = ZkGetIdentityListIdentity(context->recipients, index, &context->chosen); status != 0)
            return err.pass(status, __LINE__);
    }
    // An owned key takes precedence over a given one when both are set.
    ZkKeyObject *key = context->ownedKey != nullptr ? context->ownedKey : context->givenKey;
    if (key == nullptr)
        return ZK_ERROR_CHOOSE_RECIPIENT;
    // infoCount serves as the "not found" value, being one past the last index. With several infos
    // for the same identity the first match wins; the pointer test comes first and spares the
    // comparison of encodings.
    ZkU32 found = context->infoCount;
    for (ZkU32 i = 0; i < context->infoCount && found == context->infoCount; ++i)
        if (context->identities[i] == context->chosen || sameEncoding(context->identities[i], context->chosen))
            found = i;
    if (found == context->infoCount)
        return ZK_ERROR_CHOOSE_RECIPIENT;
    // A key from an earlier attempt is wiped and the fields are cleared before unwrapping again.
    // Without the null, a failed unwrap could leave a dangling pointer for destroyContext to free
    // a second time.
    qbr::wipeFree(memoryOf(object), context->contentKey);
    context->contentKey = nullptr;
    context->contentKeyLength = 0;
    return unwrapContentKey(object, context->infos[found].der, context->infos[found].length, key,
                            &context->contentKey, &context->contentKeyLength, err);
}

// Decrypts the whole blocks of what has come; the last block loses its
// padding (constant time) as soon as it is in.
int decryptInput(ZkPkcs7Object *object, CorxP7EnvReadCtx *context, const std::uint8_t *input, ZkU32 n,
                 const ErrorSite &err) {
    ZkMemoryCtx *memory = memoryOf(object);
    const ZkU32 b = context->run.blockBytes();
    // Room for what this call decrypts (at most the partial block and n)
    // after the bytes still owed.
    const ZkU32 owed = context->clearEnd - context->clearStart;
    if (int status = qbr::p7::reserveStaging(memory, context->clear, context->clearCapacity, context->clearStart, owed,
                                             static_cast<std::uint64_t>(context->partialBytes) + n, UINT32_MAX - 64,
                                             "decryptInput");
        status != 0)
        return err.raise(status, __LINE__);
    // reserveStaging may have moved the owed bytes to the front of the buffer or into a larger
    // one, changing clear and clearStart. The end is therefore recomputed from the new start, and
    // out is taken only after that.
    context->clearEnd = context->clearStart + owed;
    std::uint8_t *out = context->clear + context->clearEnd;
    if (context->partialBytes != 0) {
        // Fills the partial block first. With b = 16, 5 bytes held and n = 40, take is 11: one
        // block is decrypted from partial, 29 bytes remain, 16 of them go through the whole-block
        // path and 13 become the new partial block.
        const ZkU32 take = b - context->partialBytes < n ? b - context->partialBytes : n;
        std::memcpy(context->partial + context->partialBytes, input, take);
        context->partialBytes += take;
        input += take;
        n -= take;
        if (context->partialBytes == b) {
            if (!context->run.blocks(context->partial, b, out))
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "content decryption failed");
            // chain holds the last ciphertext block decrypted. The running cipher keeps its own
            // CBC state; this copy is what restore needs to start the cipher again at the same
            // place.
            std::memcpy(context->chain, context->partial, b);
            out += b;
            context->partialBytes = 0;
        }
    }
    const ZkU32 whole = n - n % b;
    if (whole != 0) {
        if (!context->run.blocks(input, whole, out))
            return err.raise(ZK_ERROR_GENERAL, __LINE__, "content decryption failed");
        // The last ciphertext block of the run just decrypted, taken before input moves on.
        std::memcpy(context->chain, input + whole - b, b);
        out += whole;
        input += whole;
        n -= whole;
    }
    // Fewer than b bytes are left, and partial is empty at this point: had it not been filled
    // above, take would have used up all of n. Overwriting it from its start loses nothing.
    if (n != 0) {
        std::memcpy(context->partial, input, n);
        context->partialBytes = n;
    }
    context->clearEnd = static_cast<ZkU32>(out - context->clear);
    // The caller subtracts this call's bytes from encryptedLeft before calling, so zero means that
    // the input just processed held the last ciphertext byte.
    if (context->encryptedLeft == 0) {
        // The encrypted length is a multiple of the block: the last block
        // is in the buffer.
        ZkU32 keep = 0;
        const bool good = unpadLastBlock(out - b, b, &keep);
        // The cipher is finished on both outcomes, so it is reset before the verdict is acted on.
        // If the step is undone later, restore starts it again.
        context->run.reset();
        if (!good)
            return err.raise(ZK_ERROR_INVALID_PAD, __LINE__, "content does not decrypt");
        // keep is the number of content bytes in the last block. With 48 encrypted bytes, b = 16
        // and keep = 11, padding is 5, and the nested reader's declared length drops from 48 to
        // 43. Clearing lengthPending marks that length as final.
        const ZkU32 padding = b - keep;
        context->clearEnd -= padding;
        context->innerLeft -= padding;
        CorxP7ReadInfoStruct *nestedRecord = object->nested.object->readInfo;
        nestedRecord->declaredLen -= padding;
        nestedRecord->lengthPending = 0;
    }
    return 0;
}

// Hands the clear bytes to the nested reader: ReadUpdate while encrypted
// bytes remain, ReadFinal with the last of them.  With none to hand it is
// still asked, without input, so that a reader that took all it was given
// and waits for its key answers 538 again.
int feedNested(ZkPkcs7Object *object, CorxP7EnvReadCtx *context, std::uint8_t *output, ZkU32 outputSize,
               ZkU32 *outLength, ZkU32 &used, const ErrorSite &err) {
    ZkPkcs7Object *nested = object->nested.object;
    ZkU32 n = context->clearEnd - context->clearStart;
    used = 0;
    int status = 0;
    if (context->encryptedLeft != 0) {
        // While ciphertext is still to come, the clear bytes at the end may turn out to be
        // padding. clearBeforeLastBlock decides from the inner type how many may go on now; the
        // others stay owed between clearStart and clearEnd.
        n = clearBeforeLastBlock(context->innerOid, n);
        status = ZkPkcs7ReadUpdate(nested, n != 0 ? context->clear + context->clearStart : nullptr, n, &used,
                                   output, outputSize, outLength);
    } else {
        status = ZkPkcs7ReadFinal(nested, context->clear + context->clearStart, n, &used, output, outputSize,
                                  outLength);
    }
    // The clear bytes handed on stay in the buffer until overwritten; the
    // buffer is wiped when it grows and when the reader goes.
    if (used != 0) {
        // Booked even when the nested call returned an error: a nested reader can take bytes and
        // then pause, and those bytes must not be handed to it again on the next call.
        context->clearStart += used;
        context->innerLeft -= used;
    }
    if (status != 0)
        return passNested(err, status, __LINE__);
    // Once everything owed has been taken, both offsets go back to zero, so the next decryption
    // writes from the front of the buffer again.
    if (context->clearStart == context->clearEnd)
        context->clearStart = context->clearEnd = 0;
    return 0;
}

// A final call that brought the last block with its padding bad, on a
// reader whose last block goes alone: the clear bytes before that block go
// on first, as many as an Update would have handed the nested reader
// (clearBeforeLastBlock), so that a fault in them decides as it does
// wherever the caller cut the input.  Their output goes to a scratch
// buffer, wiped; the read fails either way.
int faultBeforeBadPadding(ZkPkcs7Object *object, CorxP7EnvReadCtx *context, int padStatus,
                          const ErrorSite &err) {
    ZkPkcs7Object *nested = object->nested.object;
    const ZkU32 b = context->run.blockBytes();
    const std::uint8_t *bytes = context->clear + context->clearStart;
    // decryptInput returned before removing any padding, so clearEnd still covers the whole bad
    // block and b is subtracted here. With 48 clear bytes and b = 16, clearBeforeLastBlock is
    // asked about 32.
    ZkU32 left = clearBeforeLastBlock(context->innerOid, context->clearEnd - context->clearStart - b);
    qbr::SecureBuffer sink(memoryOf(object));
    while (left != 0) {
        ZkU32 used = 0, produced = 0;
        const int status = ZkPkcs7ReadUpdate(nested, bytes, left, &used, sink.data(), sink.size(), &produced);
        // The scratch buffer starts empty and grows to the size the nested reader reports, then
        // the same bytes are offered again. Requiring produced to exceed the current size means
        // each retry follows real growth, so the loop cannot spin on one size.
        if (status == ZK_ERROR_BUFFER_TOO_SMALL && used == 0 && produced > sink.size()) {
            if (!sink.allocate(produced, "faultBeforeBadPadding", __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            continue;
        }
        // A fault in the earlier bytes replaces the padding status. A short output buffer is not
        // such a fault: if some bytes were taken, the loop goes on with the others.
        if (status != 0 && status != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(status, __LINE__);
        // No bytes taken means no progress is possible, so the padding status stands.
        if (used == 0)
            break;
        bytes += used;
        left -= used;
    }
    return padStatus;
}

// What one decryption step changes, to undo it.
struct Rewind {
    std::uint64_t encryptedLeft;
    std::uint64_t innerLeft;
    std::uint64_t nestedDeclared;
    std::uint8_t nestedPending;
    ZkU32 partialBytes;
    ZkU32 clearStart;
    ZkU32 clearEnd;
    std::uint8_t partial[16];
    std::uint8_t chain[16];
};

// Has to run before encryptedLeft is reduced and decryptInput is called. The nested reader's
// declared length and pending flag are included because removing the padding of the last block
// changes them too.
Rewind save(ZkPkcs7Object *object, const CorxP7EnvReadCtx *context) {
    Rewind r{};
    r.encryptedLeft = context->encryptedLeft;
    r.innerLeft = context->innerLeft;
    r.nestedDeclared = object->nested.object->readInfo->declaredLen;
    r.nestedPending = object->nested.object->readInfo->lengthPending;
    r.partialBytes = context->partialBytes;
    r.clearStart = context->clearStart;
    r.clearEnd = context->clearEnd;
    std::memcpy(r.partial, context->partial, sizeof r.partial);
    std::memcpy(r.chain, context->chain, sizeof r.chain);
    return r;
}

bool restore(ZkPkcs7Object *object, CorxP7EnvReadCtx *context, Rewind &r) {
    // The bytes owed before the step stay where decryptInput left them (at
    // clearStart, moved to the front or not); what it decrypted after them
    // goes.  The nested reader took none of them.
    const ZkU32 end = context->clearStart + (r.clearEnd - r.clearStart);
    OPENSSL_cleanse(context->clear + end, context->clearEnd - end);
    context->clearEnd = end;
    context->encryptedLeft = r.encryptedLeft;
    context->innerLeft = r.innerLeft;
    object->nested.object->readInfo->declaredLen = r.nestedDeclared;
    object->nested.object->readInfo->lengthPending = r.nestedPending;
    context->partialBytes = r.partialBytes;
    std::memcpy(context->partial, r.partial, sizeof r.partial);
    std::memcpy(context->chain, r.chain, sizeof r.chain);
    OPENSSL_cleanse(&r, sizeof r);
    // CBC decryption can resume anywhere given the preceding ciphertext block, so the restored
    // chain serves as the IV. The restart is needed even after the last block, where decryptInput
    // has reset the cipher.
    return context->run.start(context->cipher, context->contentKey, context->chain, false);
}

// The steps of ReadUpdate, and of ReadFinal with its input (final).
int readSteps(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength, bool final, const ErrorSite &err) {
    CorxP7ReadInfoStruct *record = object->readInfo;
    CorxP7EnvReadCtx *context = contextOf(object);
    CorxDerElement &element = record->element;
    *outLength = 0;
    StageReader stage(object, record, context->stageLeft, input, length, consumed, err,
                      "element runs past the EnvelopedData");
    // First call with body bytes: enter this reader's own stages. From here the state walks from
    // version through recipient infos, choice, content type, algorithm and encrypted header to the
    // ciphertext, and ends at kEnvComplete.
    if (object->state == kReaderContent)
        stage.nextStage(kEnvVersion);
    // kEnvChoose and kEnvFeed work from what is already held, so they run even with no input. That
    // lets a caller who has just supplied a key repeat the call with length 0.
    while (length > 0 || object->state == kEnvChoose || object->state == kEnvFeed) {
        int status = 0;
        switch (object->state) {
        case kEnvVersion:
            // A false result covers two cases: with status 0 the element is still incomplete and
            // the call ends normally, to resume in the same stage; otherwise status is the error.
            if (!stage.feed(0, 0x02, 1, status))
                return status;
            // The last byte of the element is the single value byte. For 02 01 00, needed is 3 and
            // buffer[2] is the version.
            if (element.valueLen != 1 || element.buffer[element.needed - 1] != 0)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "EnvelopedData version is not 0");
            stage.nextStage(kEnvSetHeader);
            break;
        case kEnvSetHeader:
            if (!stage.feed(0, 0x31, 0, status))
                return status;
            // The SET is not gathered as a whole: setLeft counts down its content while the infos
            // inside are read one at a time.
            context->setLeft = element.valueLen;
            if (context->setLeft > stage.bodyLeft())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "recipient infos run past the EnvelopedData");
            if (context->setLeft == 0)
                return err.raise(ZK_ERROR_NO_ID_IN_P7_MESSAGE, __LINE__, "no recipient info");
            stage.nextStage(kEnvRecipients);
            break;
        case kEnvRecipients: {
            // Only key-transport recipient infos (a SEQUENCE) are read.
            if (record->stageBytes == 0 && input[0] != 0x30)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "recipient info of another kind");
            if (!stage.feed(0, 0x30, 1, status))
                return status;
            // needed is the full size of the info, header included. Checking it first keeps the
            // subtraction below from wrapping. With 300 bytes left, an info of 180 leaves 120 and
            // the stage repeats; one of 120 then ends the set.
            if (element.needed > context->setLeft)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "recipient info runs past the recipient infos");
            if (status = recordRecipient(object, context, element.buffer, static_cast<ZkU32>(element.needed), err);
                status != 0)
                return status;
            context->setLeft -= element.needed;
            if (context->setLeft != 0) {
                stage.nextStage(kEnvRecipients);
                break;
            }
            // Reached when every info was skipped by recordRecipient: the set was not empty, but
            // there is no identity to offer the caller.
            if (context->infoCount == 0)
                return err.raise(ZK_ERROR_NO_ID_IN_P7_MESSAGE, __LINE__, "no recipient info names a known identity");
            stage.nextStage(kEnvChoose);
            break;
        }
        case kEnvChoose:
            status = chooseAndUnwrap(object, context, err);
            if (status != 0)
                return status;
            stage.nextStage(kEnvContentType);
            break;
        case kEnvContentType: {
            const bool done = stage.feed(0x30, 0x06, 1, status);
            if (status != 0)
                return status;
            // Tested before done, so an identifier of the wrong length is refused as soon as its
            // header is known, without waiting for its value.
            if (element.tag != 0 && element.valueLen != kOidContentLength)
                return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "inner content type is no PKCS #7 identifier");
            if (!done)
                break;
            if (!stage.endsBody(element.outerValueLen - element.needed))
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "EncryptedContentInfo does not end the body");
            // The identifier's value is the tail of the gathered element, so it is copied from the
            // end backwards. The nested reader is opened already here because the encrypted header
            // stage sets its tag and length.
            std::memcpy(context->innerOid, element.buffer + element.needed - kOidContentLength, kOidContentLength);
            if (status = openNestedReader(object, context->innerOid, context->coders, context->coderCount);
                status != 0)
                return err.pass(status, __LINE__);
            stage.nextStage(kEnvContentAlg);
            break;
        }
        case kEnvContentAlg: {
            if (!stage.feed(0, 0x30, 1, status))
                return status;
            const std::uint8_t *iv = nullptr;
            if (element.needed > sizeof context->algId ||
                !parseContentAlgId(element.buffer, static_cast<ZkU32>(element.needed), context->cipher, iv))
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "content-encryption algorithm unknown");
            // The size test above comes first in its condition, so an oversized element is refused
            // before it is parsed and this copy fits algId.
            std::memcpy(context->algId, element.buffer, static_cast<std::size_t>(element.needed));
            context->algIdLength = static_cast<ZkU32>(element.needed);
            // A key of another length is a wrong key, told like bad padding.
            if (context->contentKeyLength != contentCipherKind(context->cipher).keyBytes)
                return err.raise(ZK_ERROR_INVALID_PAD, __LINE__, "content does not decrypt");
            // Until a block has been decrypted the IV plays the part of the preceding ciphertext
            // block, so restore can undo even the first step.
            std::memcpy(context->chain, iv, contentCipherKind(context->cipher).blockBytes);
            if (!context->run.start(context->cipher, context->contentKey, iv, false))
                return err.raise(ZK_ERROR_GENERAL, __LINE__, "content cipher does not start");
            stage.nextStage(kEnvEncryptedHeader);
            break;
        }
        case kEnvEncryptedHeader: {
            if (!stage.feed(0, 0x80, 0, status))
                return status;
            const ZkU32 b = context->run.blockBytes();
            // With 16-byte blocks a length of 48 passes, while 0 and 50 are refused. decryptInput
            // depends on this: when the last byte arrives, no partial block is left over.
            if (!stage.endsBody(element.valueLen) || element.valueLen == 0 || element.valueLen % b != 0)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "encrypted content is not whole blocks");
            // The two counts start equal and then part: encryptedLeft falls as ciphertext is
            // accepted, innerLeft as the nested reader takes clear bytes and when the padding is
            // removed.
            context->encryptedLeft = element.valueLen;
            context->innerLeft = element.valueLen;
            // The encrypted bytes carry the inner content without its own tag and length, so the
            // nested reader is told both: OCTET STRING for plain data, SEQUENCE for the other
            // types.
            const ZkU32 innerTag = context->innerOid[8] == ZK_PKCS7_DATA ? 0x04 : 0x30;
            if (status = CorxSetNestedObjectToRead(object->nested.object, object, context->innerOid[8], innerTag,
                                                   element.valueLen);
                status != 0)
                return err.pass(status, __LINE__);
            // The inner length counts the padding until the last block.
            object->nested.object->readInfo->lengthPending = 1;
            stage.nextStage(kEnvEncrypted);
            break;
        }
        case kEnvEncrypted: {
            // All the ciphertext that came, decrypted and handed on in one
            // nested call.  When the nested reader takes nothing for want of
            // output room, the decryption is undone and nothing of it is
            // counted as consumed: the call is repeated with a larger buffer.
            ZkU32 n = context->encryptedLeft < length ? static_cast<ZkU32>(context->encryptedLeft) : length;
            // The last block alone: the bytes before it go on first.
            if (context->lastBlockAlone && !final && n == context->encryptedLeft &&
                context->encryptedLeft > context->run.blockBytes())
                n -= context->run.blockBytes();
            // Taken while encryptedLeft still has its old value. When the last block goes alone,
            // 64 bytes left and 64 given make this pass 48, and the loop comes round for the final
            // 16.
            Rewind saved = save(object, context);
            context->encryptedLeft -= n;
            if (status = decryptInput(object, context, input, n, err); status != 0) {
                if (status == ZK_ERROR_INVALID_PAD && context->lastBlockAlone && final)
                    return faultBeforeBadPadding(object, context, status, err);
                return status;
            }
            ZkU32 used = 0;
            status = feedNested(object, context, output, outputSize, outLength, used, err);
            // Undoing is possible only if the nested reader took nothing. If it took some bytes,
            // the step stands and the code below keeps the remainder for kEnvFeed.
            if (status == ZK_ERROR_BUFFER_TOO_SMALL && used == 0) {
                if (!restore(object, context, saved))
                    return err.raise(ZK_ERROR_GENERAL, __LINE__, "content cipher does not start");
                return status;
            }
            // The ciphertext counts as consumed even when the nested reader returned an error,
            // because its clear form is now in the buffer. kEnvFeed then hands on that remainder
            // before any new ciphertext is decrypted.
            stage.take(n);
            if (status != 0) {
                object->state = kEnvFeed;
                return status;
            }
            object->state = context->encryptedLeft != 0 ? kEnvEncrypted : kEnvComplete;
            // Output goes back to the caller at once. Another pass would write to the start of the
            // same output buffer and replace what is there.
            if (*outLength != 0)
                return 0;
            break;
        }
        case kEnvFeed: {
            // What a nested reader left of an earlier call.
            ZkU32 used = 0;
            // A nested error leaves the state at kEnvFeed, so the next call offers the remaining
            // clear bytes again.
            if (status = feedNested(object, context, output, outputSize, outLength, used, err); status != 0)
                return status;
            object->state = context->encryptedLeft != 0 ? kEnvEncrypted : kEnvComplete;
            if (*outLength != 0)
                return 0;
            break;
        }
        default:
            // Body bytes after an encrypted content that owed the end of the
            // body (endsBody): it did not end it, as a whole read finds.
            if (record->endOwed != 0)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "encrypted content does not end the body");
            return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "input after the encrypted content");
        }
    }
    return 0;
}

int readUpdate(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
               std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadEnvelopedUpdate");
    return readSteps(object, input, length, consumed, output, outputSize, outLength, false, err);
}

int readFinal(ZkPkcs7Object *object, const std::uint8_t *input, ZkU32 length, ZkU32 *consumed,
              std::uint8_t *output, ZkU32 outputSize, ZkU32 *outLength) {
    ErrorSite err(nullptr, object, kSource, "CorxP7ReadEnvelopedFinal");
    *consumed = 0;
    *outLength = 0;
    // The last Update may already have completed the message. Then the steps are skipped, consumed
    // and outLength stay 0, and the call just closes the reader.
    if (object->state != kEnvComplete) {
        const ErrorSite steps(nullptr, object, kSource, "CorxP7ReadEnvelopedUpdate");
        const int status = readSteps(object, input, length, consumed, output, outputSize, outLength, true, steps);
        if (status != 0)
            return status;
    }
    // The steps ran out of input without an error, yet some element or part of the ciphertext is
    // still outstanding.
    if (object->state != kEnvComplete)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "EnvelopedData ends early");
    object->state = kReaderFinished;
    return 0;
}

// The content types an EnvelopedData may hold, after the caller's coders.
constexpr ZkDerCoder kContentCoders[] = {ZkDerCoderPkcs7Data, ZkDerCoderPkcs7EnvelopedData, ZkDerCoderPkcs7SignedData,
                                         ZkDerCoderPkcs7DigestedData};

} // namespace

namespace qbr::p7 {

int envReaderLastBlockAlone(ZkPkcs7Object *object) {
    // Both tests come before contextOf, whose cast would misread another object's context. The
    // flag is consulted while ciphertext is being read, so it affects the steps that follow this
    // call.
    if (!isEnvelopedObject(object) || !isEnvelopedReader(object))
        return ZK_ERROR_INVALID_P7_OBJ;
    contextOf(object)->lastBlockAlone = true;
    return 0;
}

// Two ownership modes. With owned set, the reader takes over the key and destroys it later, while
// identity is stored as a bare pointer and must outlive its use in chooseAndUnwrap. Otherwise the
// identity is cloned and the key gains a reference, so the caller keeps its own; this form also
// works before the recipient infos have been read.
int envReaderUseKey(ZkPkcs7Object *object, ZkIdentityObject *identity, ZkKeyObject *key, bool owned) {
    CorxP7EnvReadCtx *context = contextOf(object);
    if (owned) {
        ZkDestroyKeyObject(&context->ownedKey);
        context->ownedKey = key;
        context->chosen = identity;
        return 0;
    }
    ZkObject *clone = nullptr;
    if (int status = ZkCloneObject(reinterpret_cast<ZkObject *>(identity), &clone); status != 0)
        return status;
    if (int status = ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(key)); status != 0) {
        ZkIdentityObject *made = reinterpret_cast<ZkIdentityObject *>(clone);
        ZkDestroyIdentityObject(&made);
        return status;
    }
    // The old pair is released after both new parts are secured, so a failure above leaves the
    // earlier key and identity in force. Giving the same key again also works, since its new
    // reference is already held.
    ZkDestroyKeyObject(&context->givenKey);
    ZkDestroyIdentityObject(&context->givenIdentity);
    context->givenKey = key;
    context->givenIdentity = reinterpret_cast<ZkIdentityObject *>(clone);
    return 0;
}

} // namespace qbr::p7

extern "C" ZK_EXPORT int ZkPkcs7ImplReadEnvelopedData(ZkPkcs7Object **object, void *info, ZkU32 selector) {
    return implEntry(kSource, "ZkPkcs7ImplReadEnvelopedData", object, selector)
        .run([&](ErrorSite &err) {
            ZkPkcs7Object *p7 = *object;
            void *block = qbr::tableAlloc(memoryOf(p7), sizeof(CorxP7EnvReadCtx), 0, "ZkPkcs7ImplReadEnvelopedData",
                                          __LINE__);
            if (block == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            std::memset(block, 0, sizeof(CorxP7EnvReadCtx));
            auto *context = new (block) CorxP7EnvReadCtx{};
            // Attached before the steps that can fail, so that the context and whatever it has
            // gathered by then can be released through destroyContext.
            p7->contentCtx = context;
            p7->contentCtxDestroy = destroyContext;
            const auto *given = static_cast<const ZkPkcs7ReadInfo *>(info);
            // The literal 4 is the number of entries in kContentCoders and has to change with that
            // table. The lists built here include the decoders recordRecipient uses for recipient
            // identities and the coders openNestedReader is given.
            if (int status = buildReaderLists(ctxOf(p7), given, kContentCoders, 4, context); status != 0)
                return err.raise(status, __LINE__);
            ZkMpIntCtx *mp = nullptr;
            if (int status = readerMpCtx(ctxOf(p7), given, &mp); status != 0)
                return err.raise(status, __LINE__);
            if (int status = installReader(p7, ReaderSlots{readInit, readUpdate, readFinal, nullptr}, mp, context,
                                           kEnvelopedKind);
                status != 0)
                return err.pass(status, __LINE__);
            return 0;
        });
}

// The coder form of the constructor above, tied to the EnvelopedData content type. It is itself
// listed in kContentCoders, which is how one EnvelopedData can be read inside another.
extern "C" ZK_EXPORT int ZkDerCoderPkcs7EnvelopedData(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return makeContentReader("ZkDerCoderPkcs7EnvelopedData", info, object, selector, ZK_PKCS7_ENVELOPED_DATA,
                             ZkPkcs7ImplReadEnvelopedData);
}
