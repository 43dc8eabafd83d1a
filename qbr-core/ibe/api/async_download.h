// async_download.h - the asynchronous (browser-activated) key downloads of
// the HTTPS transports: the async record an identity keeps between calls,
// its state changes, and the continuation that opens the activation
// address or finds what arrived after the activation.
//
// A key server that wants the user to confirm a request in a browser
// answers code 201 with a location (ZK_ERROR_ASYNC_DOWNLOAD inside).  The
// identity then keeps the location and moves through these states:
//
//   1  new: the next call sends a key request
//   2  new authentication tokens arrived: the next request carries them
//   4  the server asked for activation of an IBE-key request (the caller
//      was answered 577; the next call opens the address)
//   8  the activation address is to be opened
//   12 waiting for the keys: the store is searched, then the store's new
//      authentication tokens are looked for (then state 2)
//
// The address is opened only when CorxMayOpenActivationUrl allows it (an
// https URL on the district's own key server), and only through
// mDoActivateURL, which the Linux library does not provide (2).
#pragma once

#include <cstdint>
#include <vector>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/arbitrary/reqinfo_record.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_key.h"
#include "quiblumo/zk_storage.h"
#include "quiblumo/zk_transport.h"

struct Asn1P10Request;
struct CorxAuthTokenList;
struct CorxArbitraryStorageObject;
struct ZkHttpsProviderCtx;
struct qyServerObject;

// The async states.
inline constexpr std::uint32_t kAsyncStateNew = 1;
inline constexpr std::uint32_t kAsyncStateNewTokens = 2;
inline constexpr std::uint32_t kAsyncStateActivate = 4;
inline constexpr std::uint32_t kAsyncStateOpenUrl = 8;
inline constexpr std::uint32_t kAsyncStateWaiting = 12;

// The wanted-object bits of a key request (the same bits name what the
// store search found).
inline constexpr std::uint32_t kAsyncWantIBEKey = 2;
inline constexpr std::uint32_t kAsyncWantCertificate = 4;
inline constexpr std::uint32_t kAsyncWantSymmetricKey = 8;

// The record an identity keeps (its asyncInfo, destroyed by
// AsyncInfoDestroy with the identity).  location and tokens are owned.
struct CorxAsyncInfo {
    std::uint32_t state;
    char *location;            // the activation address, NULL until the server gave one
    CorxAuthTokenList *tokens; // tokens the next requests carry
};

// Frees the location, destroys the token list and frees the record; NULL:
// nothing.
void AsyncInfoDestroy(ZkLibCtx *ctx, void *info);

// The identity's async record, NULL when it has none.
CorxAsyncInfo *CorxAsyncInfoOf(ZkIdentityObject *identity);

// The identity's async status and record, by status:
//   0    async status 0; the old record destroyed, a new one attached
//        (state 1, no location, an empty token list).  ZK_ERROR_MEMORY.
//   577  the server asked for activation (location: the answer's
//        location, copied).  Async status 577, state 4.  With a
//        request-information store (reqStore, else NULL), the entry of the
//        identity's encoding is opened: when it already holds a request
//        and a symmetric key is wanted, the async status becomes 580 and
//        580 is returned (nothing stored); otherwise record is stored
//        there.  Then: an IBE key wanted returns 577 (state 4); else the
//        async status becomes 579, the state 8, and 0 is returned.
//   579  async status 579, state 12; 0.
//   580  state 8, async status 579; the request-information entry is
//        opened and released; 0 or the store's failure.
//   any other status is recorded and returned.
// The identity must have an async record for every status but 0
// (ZK_ERROR_INVALID_CALL_ORDER otherwise).
int CorxSetTransportAsync(ZkTransportCtx *transport, ZkIdentityObject *identity, CorxArbitraryStorageObject *reqStore,
                          const CorxReqInfoRecord *record, int status, std::uint32_t wanted, const char *location);

// The continuation of an asynchronous download (failures recorded under
// the source "gotourl"); *found (bits 2 and 4 as wanted, 8 for the
// symmetric key) is cleared first.
//   state 8: the address is opened when CorxMayOpenActivationUrl allows
//     it (else ZK_ERROR_NETWORK_CONNECT, nothing opened) through
//     mDoActivateURL; success: state 12 and ZK_ERROR_DOWNLOAD_PENDING
//     (579); its failure is returned and the state stays 8 (the Linux
//     library always ends here with ZK_ERROR_UNIMPLEMENTED).
//   state 12: the store is searched for the objects given: the signing
//     certificate (entry 6), the IBE private key (entry 4), the symmetric
//     key (entry 9; keys bound to the transport's credentials, as the key
//     protocols store them);
//     ZK_ERROR_ENTRY_NOT_FOUND is no failure, others are returned.  All
//     found: *found and 0.  Some found: 579.  None: the store's new
//     authentication tokens for the identity's district are added to the
//     record's list; when there are new ones the state becomes 2 and 0 is
//     returned with *found 0 (the caller requests again); else 579.
//   other states: ZK_ERROR_INVALID_CALL_ORDER (10).
// storage NULL: ZK_ERROR_INVALID_STORAGE_ASYNC (576).
int CorxContinueDownloadKeyAndCert(ZkTransportCtx *transport, ZkIdentityObject *identity, void *reserved,
                                   ZkStorageCtx *storage, ZkCertObject *cert, ZkKeyObject *ibeKey,
                                   ZkKeyObject *symKey, std::uint32_t *found);

// One key request of a download: sends the tokens given (the async
// record's list, maybe empty) with whatever the caller sends of its own,
// keeps the answer for the caller and returns the exchange's status;
// *location receives the answer's location (valid until the next call).
using CorxAsyncExchange = int (*)(void *self, const CorxAuthTokenList *tokens, const char **location);

struct CorxAsyncDownload {
    ZkTransportCtx *transport;
    ZkIdentityObject *identity;
    ZkStorageCtx *storage;        // may be NULL
    std::uint32_t wanted;         // kAsyncWant... bits
    const std::uint8_t *certRequestDer; // the DER PKCS#10 request of a certificate, else NULL
    std::uint32_t certRequestDerLength;
    ZkCertObject *cert;           // the objects of the store search
    ZkKeyObject *ibeKey;
    ZkKeyObject *symKey;
    CorxAsyncExchange exchange;
    void *self;
    const char *function;         // the caller's name for its failure records
};

// The asynchronous state handling of the key downloads, around the
// caller's exchange.  The identity gets its async record when it has none.
// With the transport's request-information store (Windows), an activation
// request is recorded there, and the entry's requests are deleted when the
// download completes.  By the state:
//   1 or 2: the request (the store's new authentication tokens are added
//     first when the list is empty and a storage is given;
//     ZK_ERROR_UNSUPPORTED from the store counts as none).  Success: 0
//     with *found 0, the answer is the caller's; the state returns to 1.
//     An activation answer in state 1: CorxSetTransportAsync(577), whose
//     non-zero result (577 for an IBE key, 580) is returned; then 576
//     without storage, else the continuation.  An activation answer in
//     state 2: state 12 and 579.  Any other failure is returned (in state
//     2 the state returns to 12).
//   4: CorxSetTransportAsync(580), then the continuation.
//   8 or 12: the continuation (576 without storage).
//   other: ZK_ERROR_INVALID_CALL_ORDER.
// A continuation that gives state 2 requests again in the same call.  0
// with *found == wanted: everything came from the store, and the caller
// has nothing to set.
int CorxAsyncKeyDownload(const CorxAsyncDownload &download, std::uint32_t *found);

// Whether credentials (the transport's token, the tokens of an activation)
// may go with a key request of identity to the key server host ("name" or
// "name:port"): *may receives CorxTransportMayAuthenticate for the
// enrolment URL on that host.  ZK_ERROR_MEMORY when the URL cannot be made
// (*may false); ZK_ERROR_NULL_ARG.
int CorxCredentialsMayGo(ZkTransportCtx *transport, ZkIdentityObject *identity, const char *host, bool *may);

// The tokens one key request carries, in order: madeToken (the token made
// for this request; NULL: none), then, when credentials may go, the
// transport's own token and the tokens of list (NULL: none).  tokens is
// cleared first; ZK_ERROR_MEMORY (tokens then empty).
int CorxKeyRequestTokens(std::vector<const char *> &tokens, const char *madeToken, bool credentials,
                         const ZkTransportCtx *transport, const CorxAuthTokenList *list);

// One key request of the HTTPS transports' downloads (the symmetric key;
// the IBE private key and the signing certificate), as CorxStartKeyRequest
// makes it.  CorxOpenKeyRequest and CorxPrepareKeyRequest fill what they
// check, the caller the rest of what the request carries; each request
// leaves its exchange object, with the answer, in object until the next
// one or the record's end.  pkcs10 stays the caller's.
struct CorxKeyRequestExchange {
    ZkTransportCtx *transport = nullptr;
    ZkIdentityObject *identity = nullptr;
    ZkPolicyCtx *policy = nullptr;
    const ZkHttpsProviderCtx *record = nullptr; // the transport's provider record
    const char *host = nullptr;                 // the district's key server ("name" or "name:port")
    const char *qualified = nullptr;            // the district's qualified name
    const char *madeToken = nullptr;            // the token made for this request, else NULL
    bool credentials = false;                   // the transport's and an activation's tokens may go to host
    std::uint32_t wanted = 0;                   // kAsyncWant... bits: the request's kind
    const Asn1P10Request *pkcs10 = nullptr;     // the certificate's PKCS#10 request, else NULL
    const char *function = nullptr;             // the caller's name for the failure records
    std::uint32_t entryIndex = 0;               // the last request's encrypted-key entry (mQyServerIsEncryptedKey)
    qyServerObject *object = nullptr;           // the last request's exchange object, owned
    std::vector<const char *> tokens;           // the last request's tokens

    CorxKeyRequestExchange() = default;
    CorxKeyRequestExchange(const CorxKeyRequestExchange &) = delete;
    CorxKeyRequestExchange &operator=(const CorxKeyRequestExchange &) = delete;
    ~CorxKeyRequestExchange();
};

// The first checks of a key request of identity over transport, failures
// recorded under err: the transport's provider record must have an HTTP
// engine (else ZK_ERROR_UNSUPPORTED), the identity an encoding and a
// district with a qualified name (else ZK_ERROR_INVALID_ID_OBJ).  Sets
// exchange's transport, identity, record and qualified name, and its
// function to err's.
int CorxOpenKeyRequest(const qbr::ErrorSite &err, ZkTransportCtx *transport, ZkIdentityObject *identity,
                       CorxKeyRequestExchange &exchange);

// The key server of an opened exchange's identity, failures recorded under
// err: the district's key-server host (CorxDistrictParamKeyServer's
// failure is passed on), ZK_ERROR_INVALID_INPUT when there is none or it is
// no CorxIsServerAddress; then whether credentials may go there
// (CorxCredentialsMayGo, ZK_ERROR_MEMORY).  Sets exchange's host and
// credentials.
int CorxPrepareKeyRequest(const qbr::ErrorSite &err, CorxKeyRequestExchange &exchange);

// One key request (a CorxAsyncExchange over a CorxKeyRequestExchange): the
// previous exchange object destroyed, a new one made over the provider
// record's engine and settings, the district's key form and encrypted-key
// entry, the tokens (CorxKeyRequestTokens: the made token, then where
// credentials may go the transport's own and those of list), the request
// record filled and mQyServerRequest's status returned with the answer's
// location.  Failures recorded under the exchange's function.
int CorxStartKeyRequest(void *self, const CorxAuthTokenList *list, const char **location);
