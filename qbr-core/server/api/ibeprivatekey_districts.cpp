// ibeprivatekey_districts.cpp - the districts for which an HTTPS or
// delegated-secret transport accepts encrypted keys.  Each registration
// appends one record to the provider record's array: its texts copied into
// one block, one reference on its file context, value and words as given.
// The transport releases the records when it is destroyed
// (CorxFreeEncryptedKeyDistricts).  A registration either completes or
// leaves the array exactly as it was.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/server/api/ibeprivatekey_districts.h"
#include "quiblumo/zk_ibe_server.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Both exported parameters end in CorxTransportParamEncryptedKeyDistrict, the one place where a
// record is built. The district parameter first converts the caller's texts through withUtf8Texts;
// the accept-all parameter does the same with the pattern "*.*" and then sets
// acceptAllEncryptedKeys. That flag and the record count decide which later calls are refused:
// accept-all must come before any other registration, and once it is set no further district is
// taken.
constexpr const char kSource[] = "qbr-core/server/api/ibeprivatekey_districts";
constexpr const char kAllDistricts[] = "*.*";

using qbr::ErrorSite;
using qbr::ObjectKind;

bool isHttpsFamily(const ZkTransportCtx *transport) {
    // Either flag is enough, but providerCtx must be set as well. recordOf relies on this test
    // before it casts providerCtx to ZkHttpsProviderCtx, so the cast must not be made without it.
    return (transport->flags.load() & (ZK_TRANSPORT_FLAG_HTTPS | ZK_TRANSPORT_FLAG_DELEGATED)) != 0 &&
           transport->providerCtx != nullptr;
}

ZkHttpsProviderCtx *recordOf(ZkTransportCtx *transport) {
    return isHttpsFamily(transport) ? static_cast<ZkHttpsProviderCtx *>(transport->providerCtx) : nullptr;
}

// A transport without a provider record answers false here, so it is not refused at this point.
// The later recordOf rule of the registration refuses it.
bool acceptsAll(ZkTransportCtx *transport) {
    const ZkHttpsProviderCtx *record = recordOf(transport);
    return record != nullptr && record->acceptAllEncryptedKeys != 0;
}

bool isLocalTest(const ZkTransportCtx *transport) {
    return (transport->flags.load() & ZK_TRANSPORT_FLAG_LOCAL_TEST) != 0;
}

// Appends text and its NUL at block + *at.
const char *place(char *block, std::size_t &at, const char *text) {
    // A null text stays null and leaves at unchanged, while an empty text takes one byte for its
    // NUL. textSize counts in the same way, and the two must keep agreeing, because the block is
    // allocated from textSize and place checks no bounds.
    if (text == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(text) + 1;
    char *copy = block + at;
    std::memcpy(copy, text, length);
    at += length;
    return copy;
}

std::size_t textSize(const char *text) { return text != nullptr ? std::strlen(text) + 1 : 0; }

// Runs body over the info with its four texts converted to UTF-8 (the
// converted copies freed afterwards).
template <typename Body>
int withUtf8Texts(const ErrorSite &err, ZkTransportCtx *transport, const ZkEncryptedKeyDistrictInfo &given,
                  Body &&body) {
    // The conversion works on a shallow copy, so the caller's structure keeps its own pointers.
    // The file context, value and words pass through unchanged.
    ZkEncryptedKeyDistrictInfo utf8 = given;
    const char **fields[4] = {&utf8.district, &utf8.secondText, &utf8.thirdText, &utf8.fourthText};
    char *allocated[4] = {nullptr, nullptr, nullptr, nullptr};
    int status = 0;
    for (int i = 0; i < 4 && status == 0; ++i) {
        // An absent text stays null, so the body can still tell it from an empty one and apply its
        // own rules about which texts are required.
        if (*fields[i] == nullptr)
            continue;
        std::uint32_t length = 0;
        // The converted pointer replaces the field in utf8, while a block to be freed is kept
        // apart in allocated. The loop ends at the first failure, and the entries not reached are
        // still null.
        status = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, *fields[i], -1, &allocated[i], fields[i], &length);
    }
    if (status == 0)
        status = body(utf8);
    else
        status = err.pass(status, __LINE__);
    // The blocks are released after body has returned, on success and failure alike. A body must
    // therefore copy any text it wants to keep, as the registration does with place.
    for (char *block : allocated)
        qbr::tableFree(qbr::memoryOf(transport), block);
    return status;
}

} // namespace

// The order of the checks decides which status a caller sees when several things are wrong. The
// rules are lambdas because they read through given and transport, which only the checks before
// them establish as usable.
int CorxTransportParamEncryptedKeyDistrict(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkEncryptedKeyDistrictInfo *>(info);
    ZkFileCtx *fileCtx = nullptr;
    return qbr::Entry(kSource, "CorxTransportParamEncryptedKeyDistrict")
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return !isLocalTest(transport) && !acceptsAll(transport); }, ZK_ERROR_INVALID_SET)
        .check(given != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return given->district != nullptr && given->secondText != nullptr && given->thirdText != nullptr; },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule(
            [&] {
                // The caller's file context wins; without one the library context's own is looked
                // up. The result is left in the captured fileCtx, which the next rule and the run
                // step use, so this rule has to come before them.
                fileCtx = given->fileCtx;
                if (fileCtx == nullptr)
                    fileCtx = static_cast<ZkFileCtx *>(
                        CorxGetLibCtxInfo(qbr::header(transport)->libCtx, qbr::infoKey(qbr::InfoKey::FileCtx)));
                return fileCtx != nullptr;
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return qbr::isFileCtx(fileCtx); }, ZK_ERROR_INVALID_FILE_CTX)
        .rule([&] { return recordOf(transport) != nullptr; }, ZK_ERROR_INVALID_SET)
        .run([&](ErrorSite &err) {
            ZkHttpsProviderCtx *record = recordOf(transport);
            ZkMemoryCtx *memory = qbr::memoryOf(transport);
            const std::uint32_t count = record->encryptedKeyDistrictCount;
            // Keeps (count + 1) * sizeof within the 32 bits that tableAlloc takes. With records of
            // 64 bytes, say, the quotient is 67108863, so the largest count let through is
            // 67108861 and the new array takes 4294967168 bytes.
            if (count >= UINT32_MAX / sizeof(CorxEncryptedKeyDistrict) - 1)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            // For the texts "a.b", "x", "" and a null fourth this gives 4 + 2 + 1 + 0 = 7 bytes,
            // and place puts them at offsets 0, 4 and 6.
            const std::size_t blockSize = textSize(given->district) + textSize(given->secondText) +
                                          textSize(given->thirdText) + textSize(given->fourthText);
            if (blockSize > UINT32_MAX)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            // The longer array is a new block rather than a resized one, so the record keeps its
            // old array untouched until every step that can fail is behind.
            auto *array = static_cast<CorxEncryptedKeyDistrict *>(
                qbr::tableAlloc(memory, static_cast<std::uint32_t>((count + 1) * sizeof(CorxEncryptedKeyDistrict)),
                                ZK_MEM_FLAG_NONE, err.function(), __LINE__));
            auto *block = static_cast<char *>(qbr::tableAlloc(memory, static_cast<std::uint32_t>(blockSize),
                                                              ZK_MEM_FLAG_OWNED_COPY, err.function(), __LINE__));
            if (array == nullptr || block == nullptr) {
                qbr::tableFree(memory, array);
                qbr::tableFree(memory, block);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            // This is the last step that can fail. Taking the reference after the allocations
            // means no error path has to give it back.
            if (int status = ZkAcquireObjectReference(fileCtx); status != 0) {
                qbr::tableFree(memory, array);
                qbr::tableFree(memory, block);
                return err.pass(status, __LINE__);
            }
            // The earlier records are moved bitwise: their text blocks and file context references
            // now belong to the new array. The test keeps a possibly null array away from memcpy,
            // which must not be given one even for zero bytes.
            if (count != 0)
                std::memcpy(array, record->encryptedKeyDistricts, count * sizeof(CorxEncryptedKeyDistrict));
            CorxEncryptedKeyDistrict &entry = array[count];
            std::memset(&entry, 0, sizeof entry);
            std::size_t at = 0;
            // The district is never null here, so its text starts at offset 0 and districtPattern
            // is also the address of the whole block. Placing another text first would break that.
            entry.districtPattern = const_cast<char *>(place(block, at, given->district));
            entry.secondText = place(block, at, given->secondText);
            entry.thirdText = place(block, at, given->thirdText);
            entry.fourthText = place(block, at, given->fourthText);
            entry.value = given->value;
            entry.fileCtx = fileCtx;
            entry.word1 = given->word1;
            entry.word2 = given->word2;
            // Only the old array itself is freed. The texts it pointed to are still in use through
            // the copied records.
            qbr::tableFree(memory, record->encryptedKeyDistricts);
            record->encryptedKeyDistricts = array;
            record->encryptedKeyDistrictCount = count + 1;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkTransportParamEncryptedKeyDistrict(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTransportParamEncryptedKeyDistrict")
        .recordAgainst(transport, ObjectKind::TransportCtx)
        .run([&](ErrorSite &err) {
            const auto *given = static_cast<const ZkEncryptedKeyDistrictInfo *>(info);
            // Conversion needs a real transport and an info to read. Calls lacking either, or with
            // another selector, go on unconverted so that the shared body picks the status.
            if (!qbr::isKind(transport, ObjectKind::TransportCtx) || selector != ZK_SEL_PARAM_SET || given == nullptr)
                return err.pass(CorxTransportParamEncryptedKeyDistrict(transport, info, selector), __LINE__);
            return withUtf8Texts(err, transport, *given, [&](ZkEncryptedKeyDistrictInfo &utf8) {
                return err.pass(CorxTransportParamEncryptedKeyDistrict(transport, &utf8, selector), __LINE__);
            });
        });
}

extern "C" ZK_EXPORT int ZkTransportParamAcceptEncryptedKeys(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkEncryptedKeyDistrictInfo *>(info);
    return qbr::Entry(kSource, "ZkTransportParamAcceptEncryptedKeys")
        .object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(selector == ZK_SEL_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule(
            [&] {
                // A missing record is let through here and refused by the shared body, after its
                // checks of the texts and the file context. With one district already registered,
                // or accept-all already set, the answer is ZK_ERROR_INVALID_SET.
                const ZkHttpsProviderCtx *record = recordOf(transport);
                return !isLocalTest(transport) &&
                       (record == nullptr ||
                        (record->encryptedKeyDistrictCount == 0 && record->acceptAllEncryptedKeys == 0));
            },
            ZK_ERROR_INVALID_SET)
        .check(given != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // The caller's district is replaced, so it may be null or anything else. The second
            // and third texts are still required by the shared body.
            ZkEncryptedKeyDistrictInfo all = *given;
            all.district = kAllDistricts;
            const int status = withUtf8Texts(err, transport, all, [&](ZkEncryptedKeyDistrictInfo &utf8) {
                utf8.district = kAllDistricts;
                return err.pass(CorxTransportParamEncryptedKeyDistrict(transport, &utf8, ZK_SEL_PARAM_SET), __LINE__);
            });
            if (status != 0)
                return status;
            // The flag is set only after the record is in place. Set earlier, it would make the
            // shared body refuse this very registration, and a failure would leave the transport
            // accepting all without a record. The success above also proves that recordOf is not
            // null.
            recordOf(transport)->acceptAllEncryptedKeys = 1;
            return 0;
        });
}
