// qycert.cpp - the common name of a certificate's subject, over the X.500
// name decoder.
#include <cstring>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/cert/x500name.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyserver";

// The type element of commonName (2.5.4.3).
constexpr std::uint8_t kCommonNameType[] = {0x06, 0x03, 0x55, 0x04, 0x03};

// The name object, destroyed on every path.
struct NameHolder {
    CorxX500NameObject *name = nullptr;
    ~NameHolder() { CorxDestroyX500NameObject(&name); }
};

} // namespace

int qyGetCNFromCertAlloc(ZkLibCtx *ctx, const Asn1X509Cert *cert, char **commonName) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyGetCNFromCertAlloc");
    if (cert == nullptr || commonName == nullptr || cert->innerCert == nullptr || cert->innerCert->subject == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const Asn1Encoded *subject = cert->innerCert->subject;
    NameHolder holder;
    if (int status = CorxCreateX500NameObject(ctx, &holder.name); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxDecodeX500Name(holder.name, subject->data, static_cast<ZkU32>(subject->length)); status != 0)
        return status == ZK_ERROR_MEMORY ? err.pass(status, __LINE__)
                                         : err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the subject does not decode");
    for (ZkU32 r = 0; r < holder.name->rdnCount; ++r) {
        const CorxX500Rdn &rdn = holder.name->rdns[r];
        for (ZkU32 a = 0; a < rdn.attributeCount; ++a) {
            const CorxX500Attribute &attribute = rdn.attributes[a];
            if (attribute.typeLength != sizeof kCommonNameType ||
                std::memcmp(attribute.type, kCommonNameType, sizeof kCommonNameType) != 0)
                continue;
            qbr::ByteReader value(attribute.value, attribute.valueLength);
            qbr::der::TagAndLength header;
            if (qbr::der::readTagAndLength(value, 4, header) != 0 || header.length != value.remaining())
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a common name that is no DER element");
            const auto length = static_cast<std::uint32_t>(header.length);
            if (length != 0 && std::memchr(value.current(), 0, length) != nullptr)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a common name holding a NUL byte");
            auto *text = static_cast<char *>(qy::allocate(ctx, length + 1, err.function(), __LINE__));
            if (text == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if (length != 0)
                std::memcpy(text, value.current(), length);
            text[length] = '\0';
            *commonName = text;
            return 0;
        }
    }
    return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "no common name in the subject");
}
