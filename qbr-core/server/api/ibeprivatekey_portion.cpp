// ibeprivatekey_portion.cpp - the key portion a key server returns for a
// derived identity-based private key:
//
//     SEQUENCE { SEQUENCE { OBJECT IDENTIFIER format, OCTET STRING value },
//                Identity }
//
// written with the measuring DER builder (X.690, section 8.1), so the
// length is known before anything is written and nothing is written into a
// buffer that is too small.  The identity is already DER and goes in as it
// is given, which is why it must be exactly one element: anything else
// would change the structure around it.  The value is what a client reads
// back into its key: for BF the raw private key (the second half of the
// derived data, t bytes of 2t), for BB1 and BBX all of the data, which a
// client splits into quarters.
#include <cstdint>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_ibe_server.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/server/api/ibeprivatekey_portion";

constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;

// Whether bytes are exactly one DER element with a definite length.
bool isOneElement(const std::uint8_t *bytes, std::uint32_t length) {
    qbr::ByteReader in(bytes, length);
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(in, 0, header) != 0)
        return false;
    return header.length == in.remaining();
}

} // namespace

extern "C" ZK_EXPORT int ZkBuildIBEKeyPortionResponse(ZkLibCtx *ctx, const unsigned char *keyData,
                                                      ZkU32 keyDataLength, const unsigned char *identity,
                                                      ZkU32 identityLength, unsigned char *output, ZkU32 outputSize,
                                                      ZkU32 *length) {
    return qbr::Entry(kSource, "ZkBuildIBEKeyPortionResponse")
        .notNull(ctx, keyData, identity, length)
        .check(identityLength != 0, ZK_ERROR_NULL_ARG)
        .context(ctx)
        .run([&](qbr::ErrorSite &err) {
            std::uint32_t algorithm = 0;
            if (int status = CorxGetAlgFromEncodedIdentity(ctx, identity, identityLength, &algorithm); status != 0)
                return err.pass(status, __LINE__);
            const std::uint8_t *format = nullptr;
            std::size_t formatLength = 0;
            const std::uint8_t *value = keyData;
            std::uint32_t valueLength = keyDataLength;
            switch (algorithm) {
            case ZK_ID_ALG_BF_IBE:
                if (keyDataLength == 0 || keyDataLength % 2 != 0)
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "BF key data of odd or zero length");
                valueLength = keyDataLength / 2;
                value = keyData + valueLength;
                format = qbr::oid::kIbeKeyFormatBfShort.data();
                formatLength = qbr::oid::kIbeKeyFormatBfShort.size();
                break;
            case ZK_ID_ALG_BB_IBE:
            case ZK_ID_ALG_BBX_IBE:
                if (keyDataLength == 0 || keyDataLength % 4 != 0)
                    return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "key data not of four equal parts");
                format = algorithm == ZK_ID_ALG_BB_IBE ? qbr::oid::kIbeKeyFormatBb.data()
                                                       : qbr::oid::kIbeKeyFormatBbx.data();
                formatLength = algorithm == ZK_ID_ALG_BB_IBE ? qbr::oid::kIbeKeyFormatBb.size()
                                                             : qbr::oid::kIbeKeyFormatBbx.size();
                break;
            default:
                return err.raise(ZK_ERROR_INVALID_ALGORITHM, __LINE__);
            }
            if (!isOneElement(identity, identityLength))
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the identity is not one DER element");

            const auto fill = [&](qbr::ByteBuilder &out) {
                return qbr::der::putElement(out, kTagSequence, [&](qbr::ByteBuilder &portion) {
                    return qbr::der::putElement(portion, kTagSequence,
                                                [&](qbr::ByteBuilder &data) {
                                                    return qbr::der::putElement(data, kTagOid, format, formatLength) &&
                                                           qbr::der::putElement(data, kTagOctetString, value,
                                                                                valueLength);
                                                }) &&
                           portion.putBytes(identity, identityLength);
                });
            };
            std::size_t needed = 0;
            const int status = qbr::writeMeasured(fill, output, output != nullptr ? outputSize : 0, &needed,
                                                  ZK_ERROR_BUFFER_TOO_SMALL, ZK_ERROR_INVALID_INPUT);
            if (needed > UINT32_MAX)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            *length = static_cast<ZkU32>(needed);
            if (status == ZK_ERROR_BUFFER_TOO_SMALL)
                return status;
            return status == 0 ? 0 : err.raise(status, __LINE__);
        });
}
