// recipinfo_list_fuzz.cpp - recipient infos, lists and blocks from outside:
// ZkDecodeRecipientInfo, ZkDecodeRecipientInfoList (with and without a
// secret value) and CorxGetIdentitiesFromRecipInfo.
//
// Input: one control octet (bits 0-1: 0 one recipient info, 1 a list or
// block read without a secret, 2 the same under the secret "fuzz", 3 the
// identities of a SET OF), then the DER.
//
// Invariants: only known statuses; a refused recipient info leaves its
// object empty, an accepted one hands back exactly the input as its
// encoding; the whole read of a list against the split read of its
// elements one by one: a type-1 list takes exactly the elements that read
// alone, in order, up to the first that does not, and answers that
// element's status; the identities of a SET OF are those of its elements
// read alone; a block read without its secret answers 536 or keeps a key;
// at most 1,024 recipient infos are kept.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/zk_recipinfo.h"

namespace recipinfo_list_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

void checkStatus(int status) {
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED,
                               ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_PAD,
                               ZK_ERROR_INVALID_RECIP_INFO_LIST, ZK_ERROR_INVALID_ASSOCIATED_INFO,
                               ZK_ERROR_UNKNOWN_SCHEMA, ZK_ERROR_MISMATCHED_KEYS, ZK_ERROR_INVALID_ID_OBJ,
                               ZK_ERROR_NO_DER_CODERS});
}

// The elements of a DER element's content, each whole; `complete` false
// when one runs past the content (the rest is not listed).
struct Split {
    std::vector<Bytes> elements;
    bool outerOk = false;
    bool complete = false;
    std::uint8_t firstTag = 0;
};

Split split(const std::uint8_t *der, std::size_t size) {
    Split out;
    auto header = [](const std::uint8_t *p, std::size_t avail, std::size_t &h, std::uint64_t &n) {
        if (avail < 2 || p[1] == 0x80)
            return false;
        h = 2;
        n = p[1];
        if (n & 0x80) {
            const std::size_t k = n & 0x7F;
            if (k > 4 || avail < 2 + k)
                return false;
            n = 0;
            for (std::size_t i = 0; i < k; ++i)
                n = n << 8 | p[2 + i];
            h += k;
        }
        return n <= avail - h;
    };
    std::size_t h = 0;
    std::uint64_t n = 0;
    if (!header(der, size, h, n) || h + n != size)
        return out;
    out.outerOk = true;
    const std::uint8_t *p = der + h, *end = der + size;
    if (p < end)
        out.firstTag = *p;
    while (p < end) {
        if (!header(p, static_cast<std::size_t>(end - p), h, n))
            return out;
        out.elements.emplace_back(p, p + h + n);
        p += h + n;
    }
    out.complete = true;
    return out;
}

// One recipient info alone: status, and for 0 its identity's encoding.
int readOne(ZkLibCtx *ctx, const Bytes &der, Bytes *identity) {
    ZkRecipientInfoObject *object = nullptr;
    FUZZ_CHECK(ZkCreateRecipientInfoObject(ctx, ZkRecipientInfoImplMpCtx, nullptr, &object) == 0);
    const Exact copy(der);
    ZkU32 typeCode = 0;
    const int status = ZkDecodeRecipientInfo(copy.data(), static_cast<ZkU32>(der.size()), nullptr, 0, nullptr,
                                             nullptr, 0, &typeCode, object);
    checkStatus(status);
    void *out = nullptr;
    if (status != 0) {
        FUZZ_CHECK(ZkGetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, &out) ==
                   ZK_ERROR_GET_INFO_UNAVAILABLE);
        FUZZ_CHECK(ZkGetRecipientInfoParam(object, ZkRecipientInfoParamIBEAlgId, &out) ==
                   ZK_ERROR_GET_INFO_UNAVAILABLE);
    } else {
        FUZZ_CHECK(object->encoding.len == der.size() &&
                   std::memcmp(object->encoding.data, der.data(), der.size()) == 0);
        FUZZ_CHECK(object->ibeCoder == nullptr || typeCode != 0xFFFF);
        FUZZ_CHECK(typeCode != 0xFFFF || object->ibeCoder == nullptr);
        Bytes again;
        const int encoded = writeByRule(
            [&](std::uint8_t *o, ZkU32 s, ZkU32 *l) {
                return ZkEncodeRecipientInfo(object, 255, nullptr, nullptr, nullptr, nullptr, o, s, l);
            },
            &again);
        FUZZ_CHECK(encoded == 0 && again == der);
        if (identity != nullptr)
            identity->assign(object->identity->encoding.data,
                             object->identity->encoding.data + object->identity->encoding.len);
    }
    ZkDestroyRecipientInfoObject(&object);
    return status;
}

// The identity of one recipient info alone, through the template and the
// issuer walk only (what a SET OF's reader uses).
int identityAlone(ZkLibCtx *ctx, const Bytes &der, Bytes *identity) {
    ZkIdentityObject *object = nullptr;
    FUZZ_CHECK(ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, nullptr, &object) == 0);
    ZkBase64Info lines{64, 0, 1};
    ZkAlgorithmObject *base64 = nullptr;
    FUZZ_CHECK(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &lines, &base64) == 0);
    const Exact copy(der);
    Asn1RecipientInfo *info = nullptr;
    const int status = CorxDecodeRecipInfoCreate(object, copy.data(), static_cast<ZkU32>(der.size()), base64, nullptr,
                                                 0, nullptr, &info);
    checkStatus(status);
    FUZZ_CHECK((status == 0) == (info != nullptr));
    if (info != nullptr)
        Asn1RecipientInfo_free(info);
    if (status == 0)
        identity->assign(object->encoding.data, object->encoding.data + object->encoding.len);
    ZkDestroyAlgorithmObject(&base64);
    ZkDestroyIdentityObject(&object);
    return status;
}

void readList(ZkLibCtx *ctx, const std::uint8_t *der, std::size_t size, bool withSecret) {
    ZkRecipientInfoList *list = nullptr;
    FUZZ_CHECK(ZkCreateRecipientInfoList(ctx, ZkRecipientInfoListImplMpCtx, nullptr, &list) == 0);
    static const std::uint8_t kSecret[] = {'f', 'u', 'z', 'z'};
    ZkItem secret{const_cast<std::uint8_t *>(kSecret), sizeof kSecret};
    if (withSecret)
        FUZZ_CHECK(ZkSetRecipientInfoListParam(list, ZkRecipientInfoListParamSecretValue, &secret) == 0);
    const Exact copy(der, size);
    const int status = ZkDecodeRecipientInfoList(copy.data(), static_cast<ZkU32>(size), nullptr, 0, nullptr, 0, list);
    checkStatus(status);
    FUZZ_CHECK(list->count <= qbr::recipinfo::kMaxRecipients);
    const Split parts = split(der, size);
    if (status == 0)
        FUZZ_CHECK(parts.outerOk && parts.complete);
    if (parts.outerOk && parts.complete && der[0] == 0x30 && !parts.elements.empty() && parts.firstTag != 0x02 &&
        parts.elements.size() <= 64) {
        // A type-1 list: whole against split.
        std::size_t taken = 0;
        int first = 0;
        for (const Bytes &element : parts.elements) {
            first = readOne(ctx, element, nullptr);
            if (first != 0)
                break;
            ++taken;
        }
        FUZZ_CHECK(status == first);
        FUZZ_CHECK(list->count == taken);
        for (std::size_t i = 0; i < taken; ++i)
            FUZZ_CHECK(list->entries[i]->encoding.len == parts.elements[i].size() &&
                       std::memcmp(list->entries[i]->encoding.data, parts.elements[i].data(),
                                   parts.elements[i].size()) == 0);
    }
    if (status == 0 && parts.firstTag == 0x02) {
        FUZZ_CHECK(list->symKey.data != nullptr && list->symKey.len > 0);
        FUZZ_CHECK(list->count > 0);
    }
    // A block with keyProtectAlgId is never read without the secret.
    FUZZ_CHECK(!(status == 0 && parts.firstTag == 0x02 && parts.elements.size() == 5 && !withSecret));
    ZkDestroyRecipientInfoList(&list);
}

void readIdentities(ZkLibCtx *ctx, const std::uint8_t *der, std::size_t size) {
    ZkIdentityList *ids = nullptr;
    FUZZ_CHECK(ZkCreateIdentityList(ctx, ZkIdentityListImplMpCtx, nullptr, &ids) == 0);
    const Exact copy(der, size);
    const int status = CorxGetIdentitiesFromRecipInfo(ctx, copy.data(), static_cast<ZkU32>(size), nullptr, 0, ids);
    checkStatus(status);
    ZkU32 count = 0, last = 0;
    FUZZ_CHECK(ZkGetIdentityListCount(ids, &count, &last) == 0);
    FUZZ_CHECK(count <= qbr::recipinfo::kMaxRecipients);
    const Split parts = split(der, size);
    if (parts.outerOk && parts.elements.size() <= 64) {
        std::size_t taken = 0;
        for (const Bytes &element : parts.elements) {
            Bytes identity;
            if (identityAlone(ctx, element, &identity) != 0)
                break;
            ZkIdentityObject *held = nullptr;
            FUZZ_CHECK(taken < count && ZkGetIdentityListIdentity(ids, static_cast<ZkU32>(taken), &held) == 0);
            FUZZ_CHECK(held->encoding.len == identity.size() &&
                       std::memcmp(held->encoding.data, identity.data(), identity.size()) == 0);
            ++taken;
        }
        FUZZ_CHECK(count == taken);
        if (status == 0)
            FUZZ_CHECK(parts.complete && taken == parts.elements.size() && taken > 0);
    }
    ZkDestroyIdentityList(&ids);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = pkcs7Context();
    Input in(data, size);
    const std::uint8_t control = in.byte();
    const std::uint8_t *der = in.rest();
    const std::size_t length = in.restSize();
    if (length == 0)
        return 0;
    switch (control & 3) {
    case 0:
        readOne(ctx, Bytes(der, der + length), nullptr);
        break;
    case 1:
        readList(ctx, der, length, false);
        break;
    case 2:
        readList(ctx, der, length, true);
        break;
    default:
        readIdentities(ctx, der, length);
        break;
    }
    return 0;
}

} // namespace recipinfo_list_fuzz
