// fpe_internal.h - what the files of the Lumo FPE object and of the
// one-call, list and all-keys forms share: the set-up of a toolkit object
// from a format name and options, the identities and key numbers of eFPE
// formats, and the conversion of packed, integer and date values around
// the toolkit cipher.
#pragma once

#include <cstdint>
#include <utility>

#include "c/src/fpe/fpe_format.h"
#include "c/src/fpe/fpe_object_record.h"
#include "c/src/auth_call.h"
#include "c/src/libctx_record.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qx_auth.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_transport.h"

namespace qx::fpe {

inline constexpr char kInternalError[] = "Internal error. Please report all details to Corvane Support.";
inline constexpr char kNullParams[] = "Encountered NULL when a parameters structure pointer was expected.";
inline constexpr char kNoIdentity[] = "Encountered NULL when identity string expected.";
inline constexpr char kNoIdentityCustom[] =
    "Encountered NULL when identity string expected after failed call to function ZkGetFPEParam.";
inline constexpr char kInvalidLength[] = "Invalid input length for plaintext or ciphertext.";

// Owning holders of the toolkit objects a binding makes; each releases what
// it still holds.
struct IdentityHolder {
    ZkIdentityObject *p = nullptr;
    IdentityHolder() = default;
    IdentityHolder(const IdentityHolder &) = delete;
    IdentityHolder &operator=(const IdentityHolder &) = delete;
    ~IdentityHolder() { ZkDestroyIdentityObject(&p); }
    ZkIdentityObject *release() {
        ZkIdentityObject *out = p;
        p = nullptr;
        return out;
    }
};

struct TransportHolder {
    ZkTransportCtx *p = nullptr;
    TransportHolder() = default;
    TransportHolder(const TransportHolder &) = delete;
    TransportHolder &operator=(const TransportHolder &) = delete;
    ~TransportHolder() { ZkDestroyTransportCtx(&p); }
    ZkTransportCtx *release() {
        ZkTransportCtx *out = p;
        p = nullptr;
        return out;
    }
};

// A text the toolkit handed out (ZkFree-owned).
struct ToolkitText {
    ZkLibCtx *ctx;
    char *p = nullptr;
    explicit ToolkitText(ZkLibCtx *c) : ctx(c) {}
    ToolkitText(const ToolkitText &) = delete;
    ToolkitText &operator=(const ToolkitText &) = delete;
    ~ToolkitText() {
        void *block = p;
        ZkFree(ctx, &block);
    }
};

// The front part of every binding: the options split at the colon, the
// format number, the toolkit object and the option values kept beside it.
class Setup {
public:
    explicit Setup(QjLibCtx *libCtx) : libCtx_(libCtx) {}
    Setup(const Setup &) = delete;
    Setup &operator=(const Setup &) = delete;
    ~Setup();

    // Builds the toolkit object; failures are recorded under function.
    int build(const void *charsetDescriptor, const char *formatName, const char *options, const char *function);

    ZkFPEObject *fpe = nullptr;      // owned until taken
    ZkU32 rawFormat = 0;             // the format number of the name
    ZkU32 format = 0;                // the format it behaves as (custom mapped)
    QxFPEFormatExtras extras{};      // maskIdentity owned (qj_Free)

    ZkFPEObject *takeFPE() {
        ZkFPEObject *out = fpe;
        fpe = nullptr;
        return out;
    }
    // The mask identity when it is a non-empty text, else NULL.
    const char *maskIdentity() const {
        return extras.maskIdentity != nullptr && extras.maskIdentity[0] != '\0' ? extras.maskIdentity : nullptr;
    }

private:
    QjLibCtx *libCtx_;
};

// The toolkit's character-set descriptor for a Lumo charset number (NULL
// for ASCII); false for the EBCDIC sets, which this build cannot convert.
bool charsetDescriptorOf(ZkU32 charset, const void **descriptor);

// The key-number table of a custom format: 0 with *name (ZkFree-owned), 15
// without a table, another status of ZkGetFPEParam.
int tableNameOf(ZkFPEObject *fpe, char **name);

// An identity bound to keyNumber of table; its common name is that of an
// application identity built from identityText (none when NULL or empty).
// Failures recorded under function.
int keyNumberIdentity(QjLibCtx *libCtx, const char *identityText, const char *table, ZkU32 keyNumber,
                      ZkIdentityObject **out, const char *function);

// The key number embedded in an eFPE value ("Failed to determine eFPE key
// number." recorded under function).
int embeddedKeyNumber(QjLibCtx *libCtx, ZkFPEObject *fpe, const unsigned char *input, ZkU32 inputLen,
                      ZkU32 *keyNumber, const char *function);

// The key numbers of table: count and current number; when numbers is not
// NULL a table allocation (qbr::tableFree) of count numbers in the policy's
// order.  Recorded under "getKeyNumbersAlloc" (or allKeys for the all-keys
// texts).
int keyNumbersOf(QjLibCtx *libCtx, const char *table, std::uint32_t **numbers, ZkU32 *count, ZkU32 *current,
                 bool allKeysTexts, const char *function);

// The shape of the values of a binding.  Packed values of the object
// calls are as long as their input; those of the one-call and list forms
// (fromDigits) are packedDigits / 2 + 1 bytes.
struct ValueShape {
    ZkU32 format;
    std::int32_t sign;
    std::int32_t bytes;
    std::int32_t packedDigits;
    bool fromDigits;
};

// Protects or accesses one value of shape through fpe into output
// (outputSize bytes, no terminator).  Text formats: the toolkit's statuses,
// 22 with the needed length in *outputLen; packed: 18 for an empty input,
// the converters' statuses; integer: 18 unless inputLen is the width, 1500
// when outputSize is below it; date: 22 when the text does not fit.
// Nothing is written on failure.  keyNumber (access of text formats): the
// number the value was protected under, 0 to read it from the value.
int protectValue(QjLibCtx *libCtx, ZkFPEObject *fpe, const ValueShape &shape, const unsigned char *input,
                 ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, const char *function);
int accessValue(QjLibCtx *libCtx, ZkFPEObject *fpe, const ValueShape &shape, const unsigned char *input,
                ZkU32 inputLen, unsigned char *output, ZkU32 outputSize, ZkU32 *outputLen, ZkU32 keyNumber,
                const char *function);

// The input length of a one-call or list value: packed digits / 2 + 1,
// integer its width, other formats the text's length.
int valueInputLength(QjLibCtx *libCtx, const ValueShape &shape, const void *input, ZkU32 *length,
                     const char *function);

// One-call and list binding: the set-up of a toolkit object bound for
// protection (eFPE: the table's default key number) or access (eFPE: the
// key number read from firstValue).
struct CallBinding {
    explicit CallBinding(QjLibCtx *libCtx) : setup(libCtx) {}
    Setup setup;
    IdentityHolder identity;
    IdentityHolder maskIdentity;
    // eFPE access: a second key-number identity like identity, which the
    // transport is made for (see bindForCall).
    IdentityHolder transportIdentity;
    TransportHolder transport;
    bool efpe = false;
    ValueShape shape() const;
};
int bindForCall(QjLibCtx *libCtx, const char *identity, const char *formatName, const char *options,
                const QxAuthParams *auth, bool protect, const void *firstValue, CallBinding &binding,
                const char *function);

// The identities of an access binding that is not eFPE: from identityText
// (required, 683 for a custom format without key table, else 17), and for
// the social-security format the mask identity as second identity, or as
// both when there is no identity text.  *first and *second point into the
// holders.
int accessIdentities(QjLibCtx *libCtx, const char *identityText, const Setup &setup, bool customWithoutTable,
                     IdentityHolder &identity, IdentityHolder &maskIdentity, ZkIdentityObject **first,
                     ZkIdentityObject **second, const char *function);

// The first access of an eFPE access object: binds it to the key number
// embedded in input (or, for a custom format without key table, to the
// kept identity).  The kept state stays for another try after a failure.
int bindDeferred(QxFPEObject *obj, const unsigned char *input, ZkU32 inputLen, const char *function);

// QxFPEObjectProtect and QxFPEObjectAccess: NUL-terminated text in and
// out through the counted object calls.
int terminatedObjectCall(QxFPEObject *obj, bool protect, const char *input, char *output, ZkU32 outputSize,
                         ZkU32 *outputLen, const char *function);

// The credential-string forms (c/src/auth_call.h).
using qx::withConvertedAuth;

// Relaxed increment of a process-wide counter.
inline void countRelaxed(ZkU32 *counter) { __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED); }

} // namespace qx::fpe
