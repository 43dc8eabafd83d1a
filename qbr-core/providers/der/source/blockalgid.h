// The shared coder behind the AES, DES-CBC and DES-EDE3-CBC identifier
// coders: each exported coder holds one constant descriptor and hands it,
// with the request, to CorxDerCoderBlockCipher.
//
// Parameters written after the identifier, by mode:
//   ECB        NULL (05 00)
//   CBC, OFB   the IV as an OCTET STRING with a one-octet length
//   CFB        SEQUENCE { iv OCTET STRING, transfer INTEGER }, the segment
//              size in bits (1, 8 or the block).  This is the library's own
//              form: OpenSSL writes a bare IV OCTET STRING for CFB, which
//              these coders do not read.
#ifndef QBR_PROVIDERS_DER_SOURCE_BLOCKALGID_H
#define QBR_PROVIDERS_DER_SOURCE_BLOCKALGID_H

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_types.h"

#include <cstdint>

// One identifier and the block-cipher object it stands for.
struct CorxBlockCipherDescriptor {
    const std::uint8_t *oid;  // content octets of the identifier
    ZkU32 oidLen;
    ZkU32 typeCode;    // ZK_DER_TYPE_... reported on a match
    ZkU32 cipherCode;  // subtype byte: ZK_CIPHER_SUBTYPE_AES, _DES or _TRIPLE_DES
    ZkU32 modeCode;    // variant byte: feedback in the low five bits, 0x20 unpadded, 0x80 PKCS#5
    ZkU32 keyBits;     // key size the identifier names
    ZkAlgorithmImpl impl;
    ZkKeyParam keyParam;
};

// The parameters of the CFB identifiers.
struct Asn1CFBParams {
    ASN1_OCTET_STRING *iv;
    ASN1_INTEGER *transfer;  // segment size in bits
};
DECLARE_ASN1_FUNCTIONS(Asn1CFBParams)

// Serves selectors 800 (encode), 801 (decode, kind 807 only), 803 (match)
// and 804 (accepts) for the identifier of descriptor; ZK_ERROR_UNKNOWN_BER to everything else.
// Failures other than ZK_ERROR_UNKNOWN_BER and a measuring ZK_ERROR_BUFFER_TOO_SMALL are recorded here.
//   800: ZK_ERROR_NON_NULL_ARG object argument given; ZK_ERROR_NULL_ARG no info, object or outLen;
//        ZK_ERROR_INVALID_ALG_OBJ not an algorithm object; ZK_ERROR_INVALID_INPUT another class, cipher
//        or mode, or a feedback state that cannot be written; ZK_ERROR_MEMORY; ZK_ERROR_BUFFER_TOO_SMALL
//        with *outLen set.
//   801: ZK_ERROR_NULL_ARG no info, slot or object in the slot; ZK_ERROR_INVALID_ALG_OBJ the slot holds
//        something else; ZK_ERROR_UNKNOWN_BER another kind or identifier, or parameters that are
//        absent or malformed (never read as an IV); ZK_ERROR_MEMORY; or the failure of
//        creating the object.  On failure the slot keeps its object.
//   803: ZK_ERROR_NULL_ARG no info; ZK_ERROR_NON_NULL_ARG object argument given, or no typeCode or oid;
//        ZK_ERROR_UNKNOWN_BER another identifier.
//   804: 0 or ZK_ERROR_UNKNOWN_BER (info is not read).
int CorxDerCoderBlockCipher(ZkU32 selector, void *object, ZkDerCoderInfo *info,
                            const CorxBlockCipherDescriptor *descriptor);

namespace qbr::der {

// The body of every exported block-cipher coder: runs CorxDerCoderBlockCipher
// behind the exception guard and records a failure under the coder's name.
int runBlockCipherCoder(const char *coderName, const CorxBlockCipherDescriptor &descriptor, ZkDerCoderInfo *info,
                        void *object, ZkU32 selector);

} // namespace qbr::der

#endif
