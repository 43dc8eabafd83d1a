// aes_internal.h - what the files of the Lumo AES calls share: the texts
// of their failures, owning holders of the toolkit objects of one call,
// the reader and writer set-ups, the two-phase read and the district check
// of access.
#pragma once

#include "c/src/holder.h"
#include <cstdint>
#include <utility>

#include "c/src/aes/aes_object_record.h"
#include "c/src/auth_call.h"
#include "c/src/libctx_record.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_transport.h"

namespace qx::aes {

inline constexpr char kInternalError[] = "Internal error. Please report all details to Corvane Support.";
inline constexpr char kBadAlgorithm[] = "Unrecognized value for \"algorithm\" parameter.";
inline constexpr char kObjectOnly[] = "QJ_IBSE_AES_EMES and QJ_IBSE_AES_CBC may only be used with AES object API.";
inline constexpr char kNoVector[] = "Encountered NULL when initalization vector expected for QX_IBSE_AES_CBC mode.";
inline constexpr char kEmesNoVector[] =
    "QJ_IBSE_AES_EMES mode for AES uses no initalization vector; pass NULL for \"iv\" parameter.";
inline constexpr char kCbcNoVector[] =
    "QJ_IBSE_AES_CBC mode for AES uses no initalization vector; pass NULL for \"iv\" parameter.";
inline constexpr char kCreatePkcs7[] = "Failed to create PKCS7 object.";
inline constexpr char kSetParam[] = "Failed to set PKCS7 parameter during AES protection.";
inline constexpr char kWriteInit[] = "Failed to initialize writing of PKCS7 envelope for AES protection.";
inline constexpr char kWriteFinal[] = "Failed to finalize writing of PKCS7 envelope for AES protection.";
inline constexpr char kReadInit[] = "Failed to initialize reading of PKCS7 envelope for AES access.";
inline constexpr char kNotOurs[] = "The ciphertext is not an identity-bound PKCS7 EncryptedData message.";
inline constexpr char kMismatch[] =
    "The ciphertext names a district other than the one the identity of the call belongs to.";
inline constexpr char kEmptyInput[] = "Invalid input length for plaintext or ciphertext.";
inline constexpr std::uint32_t kVectorLength = 16;
inline constexpr std::uint32_t kKeySize = 256;

inline bool knownAlgorithm(ZkU32 algorithm) {
    return algorithm == QX_IBSE_AES_EMES || algorithm == QX_IBSE_AES_CBC || algorithm == QX_QJ_IBSE_AES_EMES ||
           algorithm == QX_QJ_IBSE_AES_CBC;
}

// Owning holders (c/src/holder.h); each releases what it still holds.
using IdentityHolder = Holder<ZkIdentityObject, ZkDestroyIdentityObject>;
using TransportHolder = Holder<ZkTransportCtx, ZkDestroyTransportCtx>;
using Pkcs7Holder = Holder<ZkPkcs7Object, ZkDestroyPkcs7Object>;

// The EncryptedData reader of every access path (nine DER coders, the two
// schema decoders).  Failures recorded under function.
int createReader(QjLibCtx *libCtx, ZkPkcs7Object **reader, const char *function);

// An EncryptedData writer under identity with the vector (NULL or 16
// bytes).  Failures recorded under function.
int createWriter(QjLibCtx *libCtx, ZkIdentityObject *identity, const unsigned char *vector,
                 ZkPkcs7Object **writer, const char *function);

// The first phase of a read: ReadFinal without output must stop with 538
// and no output, else 1 (recorded under function).  *consumed receives the
// bytes taken.
int readToRecipient(QjLibCtx *libCtx, ZkPkcs7Object *reader, const unsigned char *input, ZkU32 inputLen,
                    ZkU32 *consumed, const char *function);

// The whole access of one message with a reader that ReadInit started:
// the first phase, the district check against callerIdentity, the key
// through transport, the rest into output.  On any failure the output
// buffer is wiped (a wrong key or altered text writes bytes before the
// padding fails); 22 comes back with the needed length.
int accessOne(QjLibCtx *libCtx, ZkPkcs7Object *reader, ZkIdentityObject *callerIdentity, ZkTransportCtx *transport,
              const unsigned char *input, ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen,
              const char *function);

// 686 when the district the message's identity names (the default when it
// names none) is not the one callerIdentity resolves to; compared by
// domain, ignoring case.  Recorded under function.
int checkDistrict(QjLibCtx *libCtx, ZkIdentityObject *messageIdentity, ZkIdentityObject *callerIdentity,
                  const char *function);

// The credential-string forms (c/src/auth_call.h).
using qx::withConvertedAuth;

} // namespace qx::aes
