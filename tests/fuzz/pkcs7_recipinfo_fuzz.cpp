// pkcs7_recipinfo_fuzz.cpp - the identity a recipient info names: the walk
// of CorxGetEncodedIdFromRecipInfoAlloc over an issuerAndSerialNumber from
// outside, and AddIdFromIssuerSerial.
//
// Input: one octet choosing how the element reaches the recipient info,
// then its DER.  The element is put into a recipient info directly and, in
// a whole RecipientInfo built around it, read by d2i_Asn1RecipientInfo;
// both walks answer alike.  A model of the accepted form written here
// (exactly one RDN holding one name attribute with a UTF8String or
// PrintableString, serial 1, every element inside its parent) decides 550;
// what it accepts answers 0 (bytes handed out) or a Base64 failure.  The
// identity list grows by at most one, and an identity added there is the
// one ZkDecodeRecipientInfo reads from the same recipient info.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/recipinfo.h"

namespace pkcs7_recipinfo_fuzz {

namespace {

using namespace qbr::fuzz;
using Bytes = std::vector<std::uint8_t>;

// One element of [p, end): tag, content bounds; false when it runs past end
// or its length form is refused (0x80, more than 4 octets).
bool element(const std::uint8_t *&p, const std::uint8_t *end, std::uint8_t tag, const std::uint8_t *&content,
             std::size_t &length) {
    if (end - p < 2 || p[0] != tag)
        return false;
    std::size_t header = 2;
    std::uint64_t n = p[1];
    if (n & 0x80) {
        const std::size_t k = n & 0x7F;
        if (k == 0 || k > 4 || static_cast<std::size_t>(end - p) < 2 + k)
            return false;
        n = 0;
        for (std::size_t i = 0; i < k; ++i)
            n = n << 8 | p[2 + i];
        header += k;
    }
    if (n > static_cast<std::uint64_t>(end - p) - header)
        return false;
    content = p + header;
    length = static_cast<std::size_t>(n);
    p = content + length;
    return true;
}

bool modelAccepts(const std::uint8_t *der, std::size_t size) {
    const std::uint8_t *p = der, *end = der + size, *c = nullptr;
    std::size_t n = 0;
    if (!element(p, end, 0x30, c, n) || p != end)
        return false;
    const std::uint8_t *isnEnd = c + n;
    p = c;
    if (!element(p, isnEnd, 0x30, c, n))
        return false;
    const std::uint8_t *afterName = p, *nameEnd = c + n;
    p = c;
    if (!element(p, nameEnd, 0x31, c, n) || p != nameEnd)
        return false;
    const std::uint8_t *rdnEnd = c + n;
    p = c;
    if (!element(p, rdnEnd, 0x30, c, n) || p != rdnEnd)
        return false;
    const std::uint8_t *attrEnd = c + n;
    p = c;
    static const std::uint8_t kName[] = {0x55, 0x04, 0x29};
    if (!element(p, attrEnd, 0x06, c, n) || n != 3 || std::memcmp(c, kName, 3) != 0)
        return false;
    const std::uint8_t *v = p;
    if (!(element(v, attrEnd, 0x0C, c, n) || (v = p, element(v, attrEnd, 0x13, c, n))) || v != attrEnd)
        return false;
    p = afterName;
    return element(p, isnEnd, 0x02, c, n) && n == 1 && c[0] == 1 && p == isnEnd;
}

struct Walk {
    int status;
    Bytes bytes;
};

Walk walk(const Asn1RecipientInfo *recipient) {
    unsigned char *bytes = nullptr;
    ZkU32 length = 0;
    Walk w{CorxGetEncodedIdFromRecipInfoAlloc(pkcs7Context(), recipient, &bytes, &length), {}};
    FUZZ_CHECK_STATUS(w.status, {0, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_INPUT_LENGTH});
    if (w.status == 0) {
        FUZZ_CHECK(bytes != nullptr);
        w.bytes.assign(bytes, bytes + length);
        void *block = bytes;
        ZkFree(pkcs7Context(), &block);
    } else {
        FUZZ_CHECK(bytes == nullptr && length == 0);
    }
    return w;
}

Bytes tlv(std::uint8_t tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        Bytes octets;
        for (std::size_t v = n; v != 0; v >>= 8)
            octets.insert(octets.begin(), static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t options = in.byte();
    Exact element(in.rest(), in.restSize());
    const bool accepted = modelAccepts(element.data(), element.size());

    Asn1RecipientInfo *direct = Asn1RecipientInfo_new();
    FUZZ_CHECK(direct != nullptr);
    FUZZ_CHECK(Asn1Encoded_set(direct->issuerSerial, element.data(), element.size()) == 1 || element.size() == 0);
    const Walk first = walk(direct);
    FUZZ_CHECK((first.status == ZK_ERROR_UNKNOWN_BER) == !accepted);

    // The same element inside a whole RecipientInfo read by the template.
    Bytes whole = {0x02, 0x01, 0x00};
    whole.insert(whole.end(), element.data(), element.data() + element.size());
    const Bytes tail = {0x30, 0x02, 0x05, 0x00, 0x04, 0x01, options};
    whole.insert(whole.end(), tail.begin(), tail.end());
    whole = tlv(0x30, whole);
    Exact exact(whole);
    const unsigned char *p = exact.data();
    Asn1RecipientInfo *decoded = d2i_Asn1RecipientInfo(nullptr, &p, static_cast<long>(exact.size()));
    if (decoded != nullptr && decoded->issuerSerial->length == element.size()) {
        const Walk second = walk(decoded);
        FUZZ_CHECK(second.status == first.status && second.bytes == first.bytes);
    }

    ZkIdentityList *list = nullptr;
    FUZZ_CHECK(ZkCreateIdentityList(pkcs7Context(), ZkIdentityListImplBasic, nullptr, &list) == 0);
    const int added = AddIdFromIssuerSerial(pkcs7Context(), list, (options & 1) ? direct : (decoded ? decoded : direct),
                                            nullptr, 0);
    FUZZ_CHECK_STATUS(added, {0, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_INPUT,
                              ZK_ERROR_INVALID_ASSOCIATED_INFO});
    ZkU32 count = 0, last = 0;
    FUZZ_CHECK(ZkGetIdentityListCount(list, &count, &last) == 0);
    FUZZ_CHECK(count <= 1);
    if (first.status != 0)
        FUZZ_CHECK(count == 0);
    // An identity this walk finds is one an EnvelopedData reader records;
    // its recipient-info list reads the same recipient info again through
    // ZkDecodeRecipientInfo, which must name the same identity.
    if (count == 1 && decoded != nullptr && decoded->issuerSerial->length == element.size()) {
        ZkIdentityObject *listed = nullptr;
        FUZZ_CHECK(ZkGetIdentityListIdentity(list, last, &listed) == 0);
        ZkRecipientInfoObject *object = nullptr;
        FUZZ_CHECK(ZkCreateRecipientInfoObject(pkcs7Context(), ZkRecipientInfoImplMpCtx, nullptr, &object) == 0);
        FUZZ_CHECK(ZkDecodeRecipientInfo(exact.data(), static_cast<ZkU32>(exact.size()), nullptr, 0, nullptr, nullptr,
                                         0, nullptr, object) == 0);
        ZkIdentityObject *named = nullptr;
        FUZZ_CHECK(ZkGetRecipientInfoParam(object, ZkRecipientInfoParamIdObject, reinterpret_cast<void **>(&named)) ==
                   0);
        FUZZ_CHECK(named->encoding.len == listed->encoding.len &&
                   std::equal(named->encoding.data, named->encoding.data + named->encoding.len,
                              listed->encoding.data));
        ZkDestroyRecipientInfoObject(&object);
    }
    ZkDestroyIdentityList(&list);
    Asn1RecipientInfo_free(decoded);
    Asn1RecipientInfo_free(direct);
    return 0;
}

} // namespace pkcs7_recipinfo_fuzz
