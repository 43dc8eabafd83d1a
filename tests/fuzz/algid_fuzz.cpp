// algid_fuzz.cpp - AlgorithmIdentifiers (RFC 5280, section 4.1.1.2) from
// outside: the whole input is the BER.
//
//  - CorxDecodeAlgIdCreate: 0, 3 or 550, nothing handed out on failure; what
//    it decodes is written again by CorxEncodeAlgId under the output-buffer
//    rule and decodes to the same identifier and parameters.
//  - ZkGetAlgorithmFromBer over the default coder list: a known status, and
//    a type code exactly when it succeeds.
//  - ZkCreateAlgorithmObject with ZkAlgorithmImplAlgId over the default list:
//    no object after a failure; an object it builds is written again by the
//    first coder that accepts it (output-buffer rule), that identifier is
//    named by the list and builds an object that writes the same octets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/der/source/algid.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_der.h"

namespace algid_fuzz {

namespace {

using qbr::fuzz::context;
using qbr::fuzz::Exact;
using qbr::fuzz::writeByRule;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const Asn1CommonValue *value) {
    if (value == nullptr || value->length == 0)
        return Bytes();
    return Bytes(value->data, value->data + value->length);
}

// The decoder on its own, and back through the encoder.
void decodeAndWriteBack(ZkLibCtx *ctx, const Exact &ber) {
    Asn1AlgorithmId *id = reinterpret_cast<Asn1AlgorithmId *>(0x1);
    const int status = CorxDecodeAlgIdCreate(ctx, ber.data(), ber.size(), &id);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_MEMORY, ZK_ERROR_UNKNOWN_BER});
    if (status != 0) {
        FUZZ_CHECK(id == nullptr);
        return;
    }
    FUZZ_CHECK(id != nullptr && id->oid != nullptr);
    const Bytes oid = bytesOf(id->oid);
    const Bytes params = bytesOf(id->params);
    Asn1AlgorithmId_free(id);

    Bytes written;
    const int encoded = writeByRule(
        [&](std::uint8_t *out, ZkU32 size, ZkU32 *length) {
            return CorxEncodeAlgId(ctx, oid.data(), static_cast<ZkU32>(oid.size()),
                                   params.empty() ? nullptr : params.data(), static_cast<ZkU32>(params.size()), 0,
                                   out, size, length);
        },
        &written);
    // Identifiers over sixteen octets are read but not written.
    if (oid.size() > 16) {
        FUZZ_CHECK(encoded == ZK_ERROR_INVALID_INPUT);
        return;
    }
    FUZZ_CHECK(encoded == 0);

    const Exact again(written);
    Asn1AlgorithmId *second = nullptr;
    FUZZ_CHECK(CorxDecodeAlgIdCreate(ctx, again.data(), again.size(), &second) == 0);
    FUZZ_CHECK(bytesOf(second->oid) == oid);
    FUZZ_CHECK(bytesOf(second->params) == params);
    Asn1AlgorithmId_free(second);
}

// The object an identifier builds through a coder list, or NULL.
ZkAlgorithmObject *build(ZkLibCtx *ctx, const ZkDerCoderArray &list, const Exact &ber, int *status) {
    ZkBerInfo info{list.coders, list.count, ber.data(), ber.size()};
    ZkAlgorithmObject *object = nullptr;
    *status = ber.size() == 0 ? ZK_ERROR_INVALID_ASSOCIATED_INFO
                              : ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &info, &object);
    if (*status != 0)
        FUZZ_CHECK(object == nullptr);
    return object;
}

// The identifier the first coder that accepts object writes; empty when
// none accepts it.
Bytes writeIdentifier(ZkLibCtx *ctx, const ZkDerCoderArray &list, ZkAlgorithmObject *object) {
    ZkU32 index = 0;
    const int found = ZkFindDerCoder(object, list.coders, list.count, &index);
    FUZZ_CHECK_STATUS(found, {0, ZK_ERROR_UNKNOWN_BER});
    if (found != 0)
        return Bytes();
    FUZZ_CHECK(index < list.count);
    Bytes written;
    const int status = writeByRule(
        [&](std::uint8_t *out, ZkU32 size, ZkU32 *length) {
            return ZkDerEncodeAlgId(ctx, list.coders[index], object, out, size, length);
        },
        &written);
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(written.size() >= 2 && written[0] == 0x30);
    return written;
}

void throughTheCoders(ZkLibCtx *ctx, const Exact &ber) {
    const ZkDerCoderArray list = CorxDefaultDerCoders();

    if (ber.size() > 0) {
        ZkU32 type = 0x1234;
        const int named = ZkGetAlgorithmFromBer(ctx, ber.data(), ber.size(), list.coders, list.count, &type);
        FUZZ_CHECK_STATUS(named, {0, ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING,
                                  ZK_ERROR_MEMORY});
        FUZZ_CHECK((named == 0) == (type != 0xFFFFu));
    }

    int status = 0;
    ZkAlgorithmObject *object = build(ctx, list, ber, &status);
    if (object == nullptr)
        return;
    const Bytes written = writeIdentifier(ctx, list, object);
    ZkDestroyAlgorithmObject(&object);
    if (written.empty())
        return;

    // What was written is an identifier the list knows, and it builds an
    // object that writes the same octets again.
    const Exact again(written);
    ZkU32 type = 0xFFFF;
    FUZZ_CHECK(ZkGetAlgorithmFromBer(ctx, again.data(), again.size(), list.coders, list.count, &type) == 0);
    FUZZ_CHECK(type != 0xFFFFu);
    ZkAlgorithmObject *rebuilt = build(ctx, list, again, &status);
    FUZZ_CHECK(status == 0 && rebuilt != nullptr);
    FUZZ_CHECK(writeIdentifier(ctx, list, rebuilt) == written);
    ZkDestroyAlgorithmObject(&rebuilt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096)
        return 0;
    ZkLibCtx *ctx = context();
    const Exact ber(data, size);
    decodeAndWriteBack(ctx, ber);
    throughTheCoders(ctx, ber);
    return 0;
}

} // namespace algid_fuzz
