// transport_layout.h - the transport context object, its download
// operations, the HTTPS and delegated provider records, and the internal
// calls of the transport family that the transports and the key-server
// exchange use.
//
// The exported calls of the context are in qbr-core/ibe/api/transctx; the
// parameters that need no identity in
// qbr-core/providers/transport/secure/defaulttrans and tokentransport.
// Identities and district objects belong to a higher layer: the context
// carries the few reads of them this layer needs (CorxTransportSubjects),
// installed by its creation.
#pragma once

#include <atomic>
#include <cstdint>

#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_thread.h"
#include "quiblumo/zk_transport.h"
#include "quiblumo/zk_types.h"

struct ZkStorageCtx;
struct ZkSymKeyRequest; // the key protocol's request record of a symmetric key

// ---------------------------------------------------------------------------
// Download operations (the ZkTransportProvider slots).  Each returns a
// status; "reserved" arguments are passed as 0.

// Fills district with its parameters; *resultFlags bit 0 set when it did
// (the HTTPS provider writes 0x1001).  form: 1 PEM, 2 IETF.
using CorxDownloadParametersSlot = int (*)(ZkTransportCtx *transport, ZkDistrictObject *district,
                                           std::uint32_t *resultFlags, std::uint32_t form);
// Fills the objects given (any may be NULL) with the identity's private key
// and certificate.
using CorxDownloadKeyAndCertSlot = int (*)(ZkTransportCtx *transport, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                                           ZkStorageCtx *storage, ZkObject *certRequest, ZkCertObject *cert,
                                           ZkKeyObject *ibeKey, std::uint32_t reserved);
// Loads the identity's symmetric key into key.
using CorxDownloadSymmetricKeySlot = int (*)(ZkTransportCtx *transport, ZkIdentityObject *identity,
                                             ZkSymKeyRequest *request, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                             ZkKeyObject *key, std::uint32_t reserved);
// Downloads the client policy at url into *policy; *resultFlags 0x1001.
using CorxDownloadPolicySlot = int (*)(ZkTransportCtx *transport, const char *url, ZkPolicyCtx **policy,
                                       std::uint32_t *resultFlags);

// Destroys the implementation's record when the context goes.
using CorxTransportProviderDestroy = void (*)(ZkTransportCtx *transport, void *providerCtx);

// The trace functions tracing installs (CorxAddDownloadTrace and
// CorxClearDownloadTrace below).
using CorxTraceAddFunction = int (*)(ZkTransportCtx *transport, const char *answerText, std::uint32_t kind,
                                     const char *text1, const char *text2, const char *text3,
                                     ZkIdentityObject *identity, std::uint32_t httpStatus, std::uint32_t status);
using CorxTraceClearFunction = int (*)(ZkTransportCtx *transport);

// ---------------------------------------------------------------------------
// The HTTP engine's request record and function (the engine is the HTTPS
// transport's; the records are here because both provider records name it).

// kind 1: a GET made with the library context in `pointer`; any other
// kind: `pointer` is a CorxHttpRequest, the library context is the
// transport's, a POST when the body is not NULL.  use tells what the
// request is for: {1, 1} the client-policy download, {1, 2} a district-
// parameter download, {16, 4} a key request.
struct CorxHttpMethod {
    std::uint32_t kind;
    std::uint32_t use;
    void *pointer;
    ZkTransportCtx *transport; // or NULL
};

inline constexpr std::uint32_t kHttpMethodGet = 1;
inline constexpr std::uint32_t kHttpMethodKeyRequest = 16;
inline constexpr std::uint32_t kHttpUsePolicy = 1;
inline constexpr std::uint32_t kHttpUseParameters = 2;
inline constexpr std::uint32_t kHttpUseKeyRequest = 4;

struct CorxHttpRequest {
    ZkIdentityObject *identity;
    const char *body;
};

// The name the request record goes by where the Windows transports and the
// key-request services hand it to an HTTP engine.
using CorxHttpRequestInfo = CorxHttpMethod;

// The HTTP engine: *body a NUL-terminated block the caller frees with
// ZkFree.
using CorxDoHttpFunction = int (*)(CorxHttpMethod *method, char **body, std::uint32_t *httpStatus, const char *url,
                                   void *reserved, const char *trustStore, std::uint32_t timeoutMs,
                                   const char *extraHeader);

// ---------------------------------------------------------------------------
// Provider records.

// A district whose keys arrive wrapped, and the key that unwraps them
// (filled only by server-side parameters; empty on the client).  A
// registration (ZkTransportParamEncryptedKeyDistrict) fills the fields
// after the key: its texts live in one block that starts at
// districtPattern (each with its NUL), the file context holds one
// reference, value and words are kept as given.
struct CorxEncryptedKeyDistrict {
    char *districtPattern; // owned (the registration's text block)
    ZkKeyObject *key;      // one reference owned, or NULL
    std::uint32_t value;
    const char *secondText;  // in the text block
    const char *thirdText;   // in the text block
    ZkFileCtx *fileCtx;      // one reference owned, or NULL
    const char *fourthText;  // in the text block, or NULL
    std::uint32_t word1;
    std::uint32_t word2;
};

// The record providerCtx points to for the HTTPS transport.
struct ZkHttpsProviderCtx {
    char *extraHeader;       // the header line every exchange sends, or NULL
    std::uint32_t serverMode;
    char *trustStore;        // "dir:...", "file:..." or a directory; NULL for none
    CorxEncryptedKeyDistrict *encryptedKeyDistricts; // owned array
    std::uint32_t encryptedKeyDistrictCount;
    std::uint32_t acceptAllEncryptedKeys;
    CorxDoHttpFunction doHttp;
    // The request-information store implementation (ZK_SEL_ARBITRARY_STORAGE_IMPL)
    // with which asynchronous requests are recorded: the Windows HTTPS
    // transport's ZkArbitraryStorageImplRequestInfo; NULL on Linux and for
    // the delegated transports.
    int (*requestInfoStore)(struct CorxArbitraryStorageObject **object, void *info, ZkU32 selector);
};

// One registered delegated secret.  district is lower-cased up to its first
// '#', identityPattern lower-cased whole; both NUL-terminated.
struct ZkDelegatedSecretEntry {
    char *district;
    std::uint32_t districtLength;
    char *identityPattern;
    std::uint32_t identityPatternLength;
    unsigned char *secret; // wiped before it is freed
    std::uint32_t secretLength;
};

// The record providerCtx points to for the delegated-secret transport: the
// HTTPS fields first, so that the HTTPS provider's code reads either
// record as a ZkHttpsProviderCtx.
struct ZkDelegatedProviderCtx {
    ZkHttpsProviderCtx https;
    ZkDelegatedSecretEntry **entries; // owned array of owned entries
    std::uint32_t capacity;
    std::uint32_t count;
    std::uint32_t allowWithoutSecret; // 0 as created
    ZkLock *lock;                     // guards entries, capacity and count (registration and lookup)
};

// ---------------------------------------------------------------------------
// What this layer reads of identities and district objects, through the
// table the context's creation installs.
struct CorxTransportSubjects {
    // 1 when the transport's own credentials (stored user name and password,
    // collector, the transport's token) may go with a request; 0 otherwise.
    // See CorxTransportMayAuthenticate.
    int (*mayAuthenticate)(ZkTransportCtx *transport, const CorxHttpMethod *method, const char *url,
                           const char *givenUrl);
    // The identity's common name (bytes, length; borrowed) and its district's
    // qualified name (NUL-terminated, borrowed).  A status.
    int (*nameAndDistrict)(ZkIdentityObject *identity, const unsigned char **commonName,
                           std::uint32_t *commonNameLength, const char **qualifiedDistrict,
                           std::uint32_t *qualifiedDistrictLength);
};

// ---------------------------------------------------------------------------
// The context.

struct ZkTransportCtx {
    CorxObjectHeader header;
    std::atomic<std::uint32_t> flags; // ZK_TRANSPORT_FLAG_...
    std::uint32_t timeoutMs;
    char *componentVersion;           // owned
    ZkUserPass userPass;              // {userName, password}: owned UTF-8 copies; the password is wiped
                                      // before it is freed
    unsigned char *token;             // owned, NUL appended, wiped before it is freed
    std::uint32_t tokenLength;
    ZkDownloadTrace trace;            // {traceCount, traceEntries}, changed under the library context's lock
    ZkDownloadTraceEx traceEx;        // {traceExCount, traceExEntries}
    void *providerCtx;
    CorxTransportProviderDestroy providerCtxDestroy;
    ZkUserPassCollector collector;
    void *collectorData;
    ZkUserPassCollectorCopy collectorCopy;
    ZkUserPassCollectorDestroy collectorDestroy;
    CorxTraceAddFunction traceAdd;     // CorxAddDownloadTrace once tracing is on, else NULL
    CorxTraceClearFunction traceClear; // CorxClearDownloadTrace once tracing is on, else NULL
    CorxDownloadParametersSlot DownloadParameters;
    CorxDownloadKeyAndCertSlot DownloadKeyAndCert;
    CorxDownloadSymmetricKeySlot DownloadSymmetricKey;
    CorxDownloadPolicySlot DownloadPolicy;
    const CorxTransportSubjects *subjects; // installed by ZkCreateTransportCtx
};

static_assert(qbr::hasObjectLayout<ZkTransportCtx>());

// True for a local test transport that holds no credentials: no delegated
// secret table, no complete user name and password pair, no collector and no
// token.  Such a transport answers key requests itself and has nothing that
// an authentication digest could be made from (CorxTransportParamAuthData
// answers ZK_ERROR_INVALID_TRANSPORT_CTX for it).
inline bool CorxTransportIsBareLocalTest(const ZkTransportCtx *transport) {
    const std::uint32_t flags = transport->flags.load(std::memory_order_relaxed);
    if ((flags & ZK_TRANSPORT_FLAG_LOCAL_TEST) == 0 || (flags & ZK_TRANSPORT_FLAG_DELEGATED) != 0)
        return false;
    const bool pair = transport->userPass.userName != nullptr && transport->userPass.password != nullptr;
    return !pair && transport->collector == nullptr && transport->token == nullptr;
}

inline constexpr std::uint32_t kTransportTimeoutHttpsMs = 30000;
inline constexpr std::uint32_t kTransportTimeoutDelegatedMs = 10000;
// The longest server message a trace entry keeps (without its NUL).
inline constexpr std::uint32_t kTraceServerMessageMax = 255;

// ---------------------------------------------------------------------------
// Internal calls.  Arguments are trusted (the callers checked them); every
// failure is recorded once where it arises.

// Appends one entry to the trace (under the library context's lock): kind,
// copies of the texts given, a clone of identity (when given), the HTTP
// status and the exchange's status; the extended record gets the server
// message read from answerText (when given) by the installed reader.  On
// any failure (ZK_ERROR_MEMORY, or the identity clone's status) the trace
// is exactly as it was.  Installed as transport->traceAdd by tracing.
int CorxAddDownloadTrace(ZkTransportCtx *transport, const char *answerText, std::uint32_t kind, const char *text1,
                         const char *text2, const char *text3, ZkIdentityObject *identity, std::uint32_t httpStatus,
                         std::uint32_t status);
// The same with the server message already read (NULL for none); at most
// kTraceServerMessageMax characters of it are kept.
int CorxAddDownloadTraceMessage(ZkTransportCtx *transport, const char *serverMessage, std::uint32_t kind,
                                const char *text1, const char *text2, const char *text3, ZkIdentityObject *identity,
                                std::uint32_t httpStatus, std::uint32_t status);
// Frees every entry and both arrays (under the library context's lock);
// both counts become 0.  Always 0.
int CorxClearDownloadTrace(ZkTransportCtx *transport);

// Reads the server message of a key-server answer: the non-empty "message"
// attribute of the answer's root element, when the answer reads as one,
// written NUL-terminated into message (size bytes, at most size - 1
// characters).  1 when a message was written, else 0; never fails.
using CorxServerMessageReader = int (*)(ZkLibCtx *ctx, const char *answerText, char *message, std::uint32_t size);
// Installs the reader CorxAddDownloadTrace uses (process-wide; NULL: no
// answer yields a message).  The key-request module installs its answer
// reader's.
void CorxSetServerMessageReader(CorxServerMessageReader reader);

// The delegated secret for an identity of a district: tries the district
// name (its letters before the first '#' in any case) at full length, then cut back before each last '#' in turn; the
// first entry (in registration order) with the same district name whose
// pattern matches the identity name or its part from the '@' on wins.
// *secret / *secretLength: a NUL-terminated copy (free it with qbr::wipeFree
// or CorxFreeSecret); registeredDistrict (optional): a copy of the entry's
// district name.  Takes the record's lock.  ZK_ERROR_INVALID_SET for a
// transport without ZK_TRANSPORT_FLAG_DELEGATED; ZK_ERROR_NO_DISTRICT_SECRET
// (592) without a match; ZK_ERROR_MEMORY.  Outputs NULL / 0 on failure.
int CorxGetSecretFromTransAlloc(ZkTransportCtx *transport, std::uint32_t reserved, const char *district,
                                const unsigned char *identityName, std::uint32_t identityNameLength,
                                unsigned char **secret, std::uint32_t *secretLength, char **registeredDistrict,
                                std::uint32_t *registeredDistrictLength);
// The same without the registered district name.
int CorxGetDistrictSecretAlloc(ZkTransportCtx *transport, const char *district, const unsigned char *identityName,
                               std::uint32_t identityNameLength, unsigned char **secret, std::uint32_t *secretLength);
// Wipes and frees a secret a lookup returned; NULL accepted; *secret NULL.
void CorxFreeSecret(ZkTransportCtx *transport, unsigned char **secret);

// The inner (UTF-8) delegated-secret parameter.
int CorxTransportParamDelegatedSecret(ZkTransportCtx *transport, void *info, ZkU32 selector);

// Releases every encrypted-key district record of a provider record (text
// blocks freed, key and file-context references released) and the array;
// the count and the accept-all flag become 0.  NULL accepted.
void CorxFreeEncryptedKeyDistricts(ZkMemoryCtx *memory, ZkHttpsProviderCtx *record);

// The delegated record's destroy: wipes and frees every secret entry, the
// entry array, the encrypted-key district entries (releasing their keys)
// and that array, the trust-store and extra-header texts (blocks of their
// own), destroys the lock and frees the record.  NULL accepted.
void LocalTokenTransCtxDestroy(ZkTransportCtx *transport, void *providerCtx);
// Allocates a zeroed delegated record with its lock and a copy of
// trustStore (NULL for none); doHttp, serverMode and extraHeader stay for
// the implementation to fill.  ZK_ERROR_MEMORY, or the thread table's
// status; nothing left on failure.
int CorxNewDelegatedProviderCtx(ZkTransportCtx *transport, const char *trustStore, ZkDelegatedProviderCtx **record);

// The inner (UTF-8) text parameters.
int CorxTransportParamUserPass(ZkTransportCtx *transport, void *info, ZkU32 selector);
int CorxTransportParamToken(ZkTransportCtx *transport, void *info, ZkU32 selector);
int CorxTransportParamComponentVersion(ZkTransportCtx *transport, void *info, ZkU32 selector);
// Replaces the component version with a copy of text (ZK_ERROR_MEMORY keeps
// the old one).
int CorxResetComponent(ZkTransportCtx *transport, const char *text);

// The authentication digest (get only; info ZkTransportAuthDataInfo):
// SHA-256 (or the info's digest) of A || B where, by the transport's
// credentials, A || B is password || user name, token || qualified district
// name, or delegated secret || its registered district name (a delegated
// transport without a secret for the district but with a token of its own:
// token || qualified district name, the credential its download used).
struct ZkTransportAuthDataInfo {
    ZkIdentityObject *identity;    // in
    ZkAlgorithmImpl digest;        // in; NULL means ZkAlgorithmImplSHA256, written back
    unsigned char *output;         // in: 32 bytes
    std::uint32_t outputLength;    // out
};
int CorxTransportParamAuthData(ZkTransportCtx *transport, void *info, ZkU32 selector);

// Whether the transport's own credentials (the stored user name and
// password, the collector, the transport's token) may go with a request of
// the HTTP engine.  url is the URL requested; givenUrl the URL before a
// domain mapping of the library context rewrote it (url itself when no
// mapping applied).  1 for the client-policy GET (method {1, 1}, whose URL
// the application configured).  For a key request: 1 when the method's
// identity has a district not worked out from an e-mail domain and the host
// of givenUrl (port aside, any letter case) is the district's key-server
// host or its own key-server address, and url is givenUrl or a rewrite of
// it to a target of the library context's mapping for that host.  0 in
// every other case (no method, no transport, no identity, a parameter GET,
// a host that is not the district's).  A redirect target is a new host:
// the engine asks again for it, or sends nothing there.
inline int CorxTransportMayAuthenticate(ZkTransportCtx *transport, const CorxHttpMethod *method, const char *url,
                                        const char *givenUrl) {
    if (method == nullptr)
        return 0;
    if (method->kind == kHttpMethodGet)
        return method->use == kHttpUsePolicy ? 1 : 0;
    if (transport == nullptr || transport->subjects == nullptr || transport->subjects->mayAuthenticate == nullptr)
        return 0;
    return transport->subjects->mayAuthenticate(transport, method, url, givenUrl);
}

// The destroy function of the context object.
int CorxDestroyTransportCtx(ZkObject **object);
