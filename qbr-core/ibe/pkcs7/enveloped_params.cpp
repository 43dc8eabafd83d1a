// enveloped_params.cpp - the parameters of the EnvelopedData writer and
// reader: content cipher, content key, recipients (identities), and the
// recipient the reader decrypts for.
#include "qbr-core/ibe/pkcs7/enveloped_params.h"

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/identity/idlist.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pkcs7/enveloped_recipient.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_recipinfo.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Configures an enveloped writer or reader through parameter functions that share one signature of
// object, info and selector. paramEntry makes the common checks, each function adds its own rules,
// and the work is done on the context behind the object. A writer takes cipher, key and recipients
// only before writing starts, either one by one, with the cipher ahead of a specified key, or all
// together from a recipient-info list. A reader stops in kEnvChoose until a recipient is picked,
// and the key found for that recipient goes to envReaderUseKey. Recipient choices and list queries
// that the outer object cannot answer go down to its nested object.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/envelope/envparams";

using qbr::ErrorSite;
using namespace qbr::p7;

// The entry is returned unfinished, and callers chain further checks and run onto it. Both
// selectors pass here, so parameters that can only be set refuse the get themselves.
qbr::Entry paramEntry(const char *function, ZkPkcs7Object *object, ZkU32 selector) {
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(object, qbr::ObjectKind::Pkcs7)
        .notNull(object)
        .object(object, qbr::ObjectKind::Pkcs7, ZK_ERROR_INVALID_P7_OBJ)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET || selector == ZK_SEL_PKCS7_PARAM_GET, ZK_ERROR_INVALID_TYPE);
    return entry;
}

// contentCtx carries no type, so this cast and the next are valid only once isEnvelopedWriter or
// isEnvelopedReader has held for the object.
CorxP7EnvWriteCtx *writerOf(ZkPkcs7Object *object) { return static_cast<CorxP7EnvWriteCtx *>(object->contentCtx); }
CorxP7EnvReadCtx *readerOf(ZkPkcs7Object *object) { return static_cast<CorxP7EnvReadCtx *>(object->contentCtx); }

} // namespace

namespace qbr::p7 {

// The cipher can be chosen once per writer, before writing begins. info may be null; otherwise it
// must be a random object, which is handed on to envSetCipher.
int envParamCipher(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector, ContentCipherId id) {
    // Conditions that look into object or its context sit in lambdas. An argument of check is
    // evaluated while the chain is being built, even for a null object.
    return paramEntry(function, object, selector)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_GET)
        .rule([&] { return isEnvelopedWriter(object) && object->state == kEnvelopedWriterCreated; },
              ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return !writerOf(object)->haveCipher; }, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return info == nullptr || qbr::isKind(static_cast<ZkObject *>(info), qbr::ObjectKind::Random); },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            return err.pass(envSetCipher(object, id, static_cast<ZkRandomObject *>(info)), __LINE__);
        });
}

// The key length is judged against the chosen cipher, so the cipher parameter has to come first:
// AES-128 takes 16 octets, DES-EDE3 24. A writer that already has a key, from whatever source,
// refuses another.
int envParamSpecifiedSymKey(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector) {
    const auto *key = static_cast<const ZkItem *>(info);
    return paramEntry(function, object, selector)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_GET)
        .rule([&] { return isEnvelopedWriter(object) && object->state == kEnvelopedWriterCreated; },
              ZK_ERROR_INVALID_P7_OBJ)
        .check(key != nullptr && key->data != nullptr && key->len != 0, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return writerOf(object)->haveCipher && writerOf(object)->key == nullptr; },
              ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] { return key->len == contentCipherKind(writerOf(object)->cipher).keyBytes; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) { return err.pass(envSetKey(object, key->data, key->len), __LINE__); });
}

int envParamRecipientIndex(const char *function, ZkPkcs7Object *object, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkPkcs7RecipientIndexInfo *>(info);
    return paramEntry(function, object, selector)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_GET)
        .check(given != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return isEnvelopedReader(object); }, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            CorxP7EnvReadCtx *context = readerOf(object);
            // Outside kEnvChoose this level has no choice pending, but an EnvelopedData nested in
            // it may have. The same info goes down unchanged, and each enveloped level repeats the
            // test until one is in kEnvChoose or has nothing nested.
            if (object->state != kEnvChoose) {
                if (object->nested.object == nullptr)
                    return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "no recipient to choose now");
                return err.pass(ZkSetPkcs7Param(object->nested.object, ZkPkcs7ParamRecipientIndex, info), __LINE__);
            }
            // A reader works with one recipient key, whether it was obtained here or supplied
            // through ZkPkcs7ParamRecipient.
            if (context->ownedKey != nullptr || context->givenKey != nullptr)
                return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "a recipient key is already there");
            ZkIdentityObject *identity = nullptr;
            ZkU32 count = 0, last = 0;
            if (int status = ZkGetIdentityListCount(context->recipients, &count, &last); status != 0)
                return err.pass(status, __LINE__);
            // Indexes count from 0 over the recipient infos of the message: with three of them, 2
            // is the last accepted.
            if (given->index >= context->infoCount)
                return err.raise(ZK_ERROR_NO_ID_AT_INDEX, __LINE__);
            if (int status = ZkGetIdentityListIdentity(context->recipients, given->index, &identity); status != 0)
                return err.pass(status, __LINE__);
            // Local copies, because the check below takes the addresses of these pointers while
            // the caller's structure is const. What it leaves in them is what obtainRecipientKey
            // gets.
            ZkPolicyCtx *policy = given->policy;
            ZkStorageCtx *storage = given->storage;
            ZkTransportCtx *transport = given->transport;
            if (int status = CorxCheckSupportObjects(ctxOf(object), &policy, &storage, &transport, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            ZkKeyObject *key = nullptr;
            // obtainRecipientKey receives err, so its status is returned without being raised
            // again.
            if (int status = obtainRecipientKey(object, identity, policy, storage, transport, &key, err); status != 0)
                return status;
            // true marks a key obtained here, in contrast to ZkPkcs7ParamRecipient, which passes
            // the caller's own key with false.
            return err.pass(envReaderUseKey(object, identity, key, true), __LINE__);
        });
}

} // namespace qbr::p7

extern "C" ZK_EXPORT int ZkPkcs7ParamEnv3DESCBC(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return envParamCipher("ZkPkcs7ParamEnv3DESCBC", object, info, selector, ContentCipherId::TripleDes);
}

// info differs by selector: for a set it is the identity list itself, for a get the address of a
// pointer that receives the list.
extern "C" ZK_EXPORT int ZkPkcs7ParamRecipientList(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return paramEntry("ZkPkcs7ParamRecipientList", object, selector)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_PKCS7_PARAM_SET) {
                if (isReader(object))
                    return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
                if (!isEnvelopedWriter(object) || object->state != kEnvelopedWriterCreated)
                    return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
                auto *list = static_cast<ZkIdentityList *>(info);
                if (!qbr::isKind(reinterpret_cast<ZkObject *>(list), qbr::ObjectKind::IdentityList))
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                CorxP7EnvWriteCtx *context = writerOf(object);
                // Recipients come from one source only, an identity list or the ready records of a
                // recipient-info list, so either one blocks this call.
                if (context->recipients != nullptr || context->recordCount != 0)
                    return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__, "recipients are already given");
                ZkU32 count = 0, last = 0;
                if (int status = ZkGetIdentityListCount(list, &count, &last); status != 0)
                    return err.pass(status, __LINE__);
                // Such a list is accepted but not stored; recipients stays null, and a later call
                // may still supply a list.
                if (count == 0)
                    return 0; // no active entry: nothing to address
                if (count > kMaxRecipientInfos)
                    return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "more recipients than one message may hold");
                // The writer keeps a clone, so it does not depend on how long the caller's list
                // lives.
                ZkObject *clone = nullptr;
                if (int status = ZkCloneObject(reinterpret_cast<ZkObject *>(list), &clone); status != 0)
                    return err.pass(status, __LINE__);
                context->recipients = reinterpret_cast<ZkIdentityList *>(clone);
                return 0;
            }
            auto **out = static_cast<ZkIdentityList **>(info);
            // The pointer handed out is the one the writer goes on using, not a copy, and it is
            // null while no list has been given. The caller must not destroy it.
            if (isEnvelopedWriter(object)) {
                *out = writerOf(object)->recipients;
                return 0;
            }
            if (!isReader(object))
                return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
            // The reader's own list is handed out only while a recipient is to be chosen; at any
            // other time the question goes to the nested object.
            if (isEnvelopedReader(object) && object->state == kEnvChoose) {
                *out = readerOf(object)->recipients;
                return 0;
            }
            // With nothing nested, an enveloped reader was merely asked at the wrong time, while
            // another kind of reader can never answer; the two codes keep these cases apart.
            if (object->nested.object == nullptr)
                return err.raise(isEnvelopedReader(object) ? ZK_ERROR_INVALID_CALL_ORDER : ZK_ERROR_INVALID_P7_OBJ,
                                 __LINE__);
            const int status = ZkGetPkcs7Param(object->nested.object, ZkPkcs7ParamRecipientList, static_cast<void **>(info));
            // A nested reader that is not enveloped and has nothing inside answers
            // ZK_ERROR_INVALID_P7_OBJ. For the enveloped object the caller asked about, that means
            // only that no choice is pending, so the code is changed to the one for call order.
            if (status == ZK_ERROR_INVALID_P7_OBJ && isEnvelopedReader(object))
                return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
            return err.pass(status, __LINE__);
        });
}

// The caller brings identity and key together, so no policy, storage or transport is needed.
// Unlike the choice by index, nothing here asks for kEnvChoose, and the call is not passed on to a
// nested object.
extern "C" ZK_EXPORT int ZkPkcs7ParamRecipient(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkPkcs7RecipientKeyInfo *>(info);
    return paramEntry("ZkPkcs7ParamRecipient", object, selector)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_GET)
        .check(given != nullptr && qbr::isKind(reinterpret_cast<ZkObject *>(given->identity), qbr::ObjectKind::Identity) &&
                   qbr::isKind(reinterpret_cast<ZkObject *>(given->key), qbr::ObjectKind::Key),
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return isEnvelopedReader(object); }, ZK_ERROR_INVALID_P7_OBJ)
        .rule([&] {
            // Once the content key is known a recipient key has no further use, so contentKey
            // blocks the call just as an earlier recipient key does.
            const CorxP7EnvReadCtx *context = readerOf(object);
            return context->givenKey == nullptr && context->ownedKey == nullptr && context->contentKey == nullptr;
        }, ZK_ERROR_INVALID_P7_OBJ)
        .run([&](ErrorSite &err) {
            return err.pass(envReaderUseKey(object, given->identity, given->key, false), __LINE__);
        });
}

// Turns an identity into its index and leaves the rest to ZkPkcs7ParamRecipientIndex: an identity
// found third in the list is chosen as index 2.
extern "C" ZK_EXPORT int CorxPkcs7ParamRecipientId(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkPkcs7RecipientIdInfo *>(info);
    return paramEntry("CorxPkcs7ParamRecipientId", object, selector)
        .check(selector == ZK_SEL_PKCS7_PARAM_SET, ZK_ERROR_INVALID_GET)
        .check(given != nullptr && given->identity != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            ZkIdentityList *list = nullptr;
            // Asking through the public getter makes the search follow nested objects in the same
            // way as the set below, so list and index belong to the same level. The list stays
            // with the reader and is not released here.
            if (int status = ZkGetPkcs7Param(object, ZkPkcs7ParamRecipientList, reinterpret_cast<void **>(&list));
                status != 0)
                return err.pass(status, __LINE__);
            ZkU32 index = 0;
            if (int status = CorxFindIdInList(ctxOf(object), given->identity, list, &index); status != 0)
                return err.raise(status, __LINE__);
            ZkPkcs7RecipientIndexInfo byIndex{index, given->policy, given->storage, given->transport};
            return err.pass(ZkSetPkcs7Param(object, ZkPkcs7ParamRecipientIndex, &byIndex), __LINE__);
        });
}

namespace {

// A writer's recipients and content key from a recipient-info list: the
// content cipher its identifier names (with a fresh IV at WriteInit), its
// key, and the recipient info of every active entry.
int writerFromList(ZkPkcs7Object *object, ZkRecipientInfoList *list, const ErrorSite &err) {
    CorxP7EnvWriteCtx *context = writerOf(object);
    ContentCipherId id{};
    const std::uint8_t *iv = nullptr;
    // The identifier must be one of the four the cipher table knows, with an IV of matching
    // length. The IV is not used further: envSetCipher gets only the id.
    if (list->symAlgId.data == nullptr ||
        !parseContentAlgId(list->symAlgId.data, list->symAlgId.len, id, iv))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "list names no content cipher");
    if (list->symKey.data == nullptr || list->symKey.len != contentCipherKind(id).keyBytes)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "list holds no key of its cipher");
    // A first pass over the entries changes nothing in the writer, so a list with a bad entry, no
    // active entry or too many of them is refused before any key or record is stored.
    ZkU32 active = 0;
    for (ZkU32 i = 0; i < list->count; ++i) {
        const ZkRecipientInfoObject *entry = list->entries[i];
        // Null slots and entries whose status is not 1 are passed over. A list of null, status 1
        // and status 0 counts one active entry.
        if (entry == nullptr || entry->status != 1)
            continue;
        if (entry->encoding.data == nullptr || entry->encoding.len == 0)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "entry without its encoding");
        ++active;
    }
    if (active == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, "no active entry");
    if (active > kMaxRecipientInfos)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "more recipients than one message may hold");
    int status = envSetKey(object, list->symKey.data, list->symKey.len);
    // The same filter as in the first pass, so exactly the counted entries become records, in list
    // order. The first failure ends the loop.
    for (ZkU32 i = 0; i < list->count && status == 0; ++i) {
        const ZkRecipientInfoObject *entry = list->entries[i];
        if (entry != nullptr && entry->status == 1)
            status = envAddRecipientRecord(object, entry->encoding.data, entry->encoding.len);
    }
    // The cipher goes in last because the cleanup below resets records and key but not haveCipher;
    // a failing key or record thus stops before it.
    if (status == 0)
        status = envSetCipher(object, id, nullptr);
    if (status != 0) {
        // Nothing of the list stays.
        ZkMemoryCtx *memory = memoryOf(object);
        // Each der must be freed before the array that holds the pointers to them.
        for (ZkU32 i = 0; i < context->recordCount; ++i)
            qbr::tableFree(memory, context->records[i].der);
        qbr::tableFree(memory, context->records);
        context->records = nullptr;
        context->recordCount = 0;
        // The key is secret and is wiped as it is freed, whereas the records are message content
        // and are simply released. With pointers and counts back at zero the writer can pass the
        // emptiness test of ZkPkcs7ParamRecipientInfoList again.
        qbr::wipeFree(memory, context->key);
        context->key = nullptr;
        context->keyLength = 0;
        return err.pass(status, __LINE__);
    }
    return 0;
}

// The recipients of a finished reader as a recipient-info list; the
// chosen recipient's entry holds the content key.
int listFromReader(ZkPkcs7Object *object, ZkRecipientInfoList **out, const ErrorSite &err) {
    CorxP7EnvReadCtx *context = readerOf(object);
    ZkLibCtx *ctx = ctxOf(object);
    ZkRecipientInfoList *list = nullptr;
    int status = ZkCreateRecipientInfoList(ctx, ZkRecipientInfoListImplMpCtx, object->readInfo->mpCtx, &list);
    if (status == 0) {
        // The list gets the algorithm identifier first, then the entries in the order of the
        // message.
        ZkRecipientInfoSymAlgInfo alg{context->coders, context->coderCount, context->algId, context->algIdLength};
        status = ZkSetRecipientInfoListParam(list, ZkRecipientInfoListParamSymmetricAlgorithm, &alg);
    }
    for (ZkU32 i = 0; i < context->infoCount && status == 0; ++i) {
        ZkRecipientInfoObject *entry = nullptr;
        status = ZkCreateRecipientInfoObject(ctx, ZkRecipientInfoImplMpCtx, object->readInfo->mpCtx, &entry);
        ZkU32 schema = 0, type = 0;
        if (status == 0)
            status = ZkDecodeRecipientInfo(context->infos[i].der, context->infos[i].length, context->decoders,
                                           context->decoderCount, &schema, context->coders, context->coderCount,
                                           &type, entry);
        // The same pointer settles the match at once; otherwise the identities are compared, and a
        // comparison that fails counts as different. If two recipient infos name the chosen
        // identity, both entries get the content key. Without a chosen recipient no entry gets
        // one.
        if (status == 0 && context->chosen != nullptr &&
            (context->identities[i] == context->chosen ||
             [&] { int same = 0; return CorxIsSameIdentity(context->identities[i], context->chosen, &same) == 0 && same == 1; }())) {
            ZkItem key{context->contentKey, context->contentKeyLength};
            status = ZkSetRecipientInfoParam(entry, ZkRecipientInfoParamSymmetricKey, &key);
        }
        ZkU32 index = 0;
        if (status == 0)
            status = ZkAddRecipientInfoToList(list, entry, &index);
        // Runs in each round, whether or not the entry was decoded and added.
        ZkDestroyRecipientInfoObject(&entry);
    }
    // A half-filled list is destroyed and out is left untouched, so the caller sees a complete
    // list or none.
    if (status != 0) {
        ZkDestroyRecipientInfoList(&list);
        return err.pass(status, __LINE__);
    }
    *out = list;
    return 0;
}

} // namespace

// A get on a reader stores a list pointer at info; a set on a writer takes info as the list
// itself.
extern "C" ZK_EXPORT int ZkPkcs7ParamRecipientInfoList(ZkPkcs7Object *object, void *info, ZkU32 selector) {
    return paramEntry("ZkPkcs7ParamRecipientInfoList", object, selector)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_PKCS7_PARAM_GET) {
                if (!isEnvelopedReader(object))
                    return err.raise(ZK_ERROR_INVALID_P7_OBJ, __LINE__);
                // Only a finished reader answers, since the list is built from the recipient infos
                // and the content key gathered on the way.
                if (object->state != kReaderFinished)
                    return err.raise(ZK_ERROR_INVALID_GET, __LINE__, "the message is not read yet");
                CorxP7EnvReadCtx *context = readerOf(object);
                // Built on the first request and then kept: later gets return the same pointer. It
                // belongs to the reader, so the caller must not destroy it.
                if (context->handedList == nullptr) {
                    ZkRecipientInfoList *made = nullptr;
                    if (int status = listFromReader(object, &made, err); status != 0)
                        return status;
                    context->handedList = made;
                }
                *static_cast<void **>(info) = context->handedList;
                return 0;
            }
            if (!isEnvelopedWriter(object) || object->state != kEnvelopedWriterCreated)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__);
            const CorxP7EnvWriteCtx *context = writerOf(object);
            // The list brings cipher, key and recipients at once, so the writer must have none of
            // them; a cipher set through ZkPkcs7ParamEnv3DESCBC is enough for a refusal. This also
            // lets writerFromList clear records and key after a failure without losing anything
            // set earlier.
            if (context->recipients != nullptr || context->recordCount != 0 || context->haveCipher ||
                context->key != nullptr)
                return err.raise(ZK_ERROR_INVALID_SET, __LINE__, "recipients or keys are already given");
            auto *list = static_cast<ZkRecipientInfoList *>(info);
            if (!qbr::isKind(reinterpret_cast<ZkObject *>(list), qbr::ObjectKind::RecipientInfoList))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            return writerFromList(object, list, err);
        });
}
