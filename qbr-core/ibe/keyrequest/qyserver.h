// qyserver.h - one exchange with a district's key server: the exchange
// object with its request and answer records, the form body of a request,
// the answer reader, the exchange itself with the mapping of answer codes
// to statuses, and the common name of a certificate.
//
// A transport makes one exchange object per request
// (mQyServerCreateObject with its HTTP engine and settings), fills the
// request record, calls mQyServerRequest once, reads the answer record and
// destroys the object.  The object owns the answer record's blocks; the
// request record's texts, tokens, identity bytes and PKCS#10 request stay
// the caller's.  Keys and tokens in the answer are wiped before their
// memory is released, and are never written into an error record.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_types.h"

struct Asn1X509Cert;
struct Asn1P10Request; // a PKCS#10 request structure

// Answer codes of the key server.
inline constexpr std::int32_t kQyAnswerKey = 100;          // a key (required)
inline constexpr std::int32_t kQyAnswerToken = 101;        // a token and an identity (required)
inline constexpr std::int32_t kQyAnswerActivate = 201;     // a location to activate (required)
inline constexpr std::uint32_t kQyMessageSize = 256;       // message field, NUL included

// The request record, filled by the caller.
struct qyServerRequestRecord {
    const char *keyServerHost;      // the host part of the enrolment URL (a port may follow ':')
    const char *clientVersion;      // written into the client element
    const char *const *tokens;      // authentication tokens, NUL-terminated
    std::uint32_t tokenCount;
    std::uint32_t keyForm;          // kQyKeyForm...; reset to plain after an answer that is not encrypted
    std::uint32_t encryptedKeyIndex; // entry of the provider record's encrypted-key district table
    const std::uint8_t *identity;   // the identity's DER
    std::uint32_t identityLength;
    const Asn1P10Request *pkcs10;   // present when a signing certificate is wanted
};

// The answer record, cleared when an answer document is read.
struct qyServerAnswerRecord {
    std::uint8_t *identity;         // decoded qx:id
    std::uint32_t identityLength;
    char *token;                    // qx:authToken text (wiped when released)
    std::uint32_t encrypted;        // 1 when the key came in an encrypted element
    std::uint8_t *key;              // decoded key bytes (wiped when released)
    std::uint32_t keyLength;
    char *location;                 // qx:location url, else the URL posted to
    char *answerText;               // the HTTP answer body as received (wiped when released)
    char message[kQyMessageSize];   // the root's message attribute, at most 255 characters
    Asn1X509Cert *certificate;      // decoded qx:cert
};

struct qyServerObject {
    ZkLibCtx *libCtx;
    const char *httpContext;        // handed to the HTTP engine as its extra header line
    const char *trustStore;         // handed to the HTTP engine
    std::uint32_t timeoutMs;        // handed to the HTTP engine
    std::int32_t answerCode;        // the HTTP status, then the answer's code
    std::uint32_t serverMode;       // kept for the transport; not read here
    qyServerRequestRecord request;
    qyServerAnswerRecord answer;
    CorxDoHttpFunction doHttp;
};

// A zeroed object over the HTTP engine and its settings (the texts are
// borrowed: they must outlive the object).  ZK_ERROR_NULL_ARG for a NULL
// engine or out pointer; ZK_ERROR_MEMORY.  Also installs the answer
// reader's message reader for the download trace.
int mQyServerCreateObject(ZkLibCtx *ctx, CorxDoHttpFunction doHttp, const char *httpContext, const char *trustStore,
                          std::uint32_t timeoutMs, qyServerObject **object);

// Releases the answer's blocks (keys, tokens and the answer text wiped) and
// the object; clears *object.  NULL and a NULL object accepted.
void mQyServerDestroyObject(qyServerObject **object);

// Releases every block of an answer record and zeroes it.
void qyClearServerAnswer(ZkLibCtx *ctx, qyServerAnswerRecord *answer);

// The key form of a district's keys and the entry of the provider record's
// encrypted-key district table that serves them.  Always 0.
int mQyServerIsEncryptedKey(ZkTransportCtx *transport, const char *district, std::uint32_t *keyForm,
                            std::uint32_t *entryIndex);

// Reads an answer document into the record and *answerCode:
//   - the root element must be "qx:response" with a "code" attribute: an
//     optional '-', 1 to 10 decimal digits whose value fits a signed 32-bit
//     integer, then the end or a space (what follows the space is ignored);
//   - "message" (optional) is kept, cut to 255 characters;
//   - qx:header/qx:id (Base64) is the identity; in qx:body the key elements
//     (qx:privateKey, qx:symmetricKey, and qx:encryptedPrivateKey,
//     qx:encryptedSymmetricKey, which set encrypted), qx:authToken,
//     qx:cert (Base64 DER of an X.509 certificate) and qx:location (its
//     "url"); a later element of a role replaces an earlier one; id, key,
//     token and certificate elements hold exactly one text child;
//   - code 100 needs a key, 101 a token and an identity, 201 a location.
// ZK_ERROR_INVALID_INPUT for a text the qy parser refuses or a document
// that breaks a rule, ZK_ERROR_INVALID_ENCODING for Base64 the decoder
// refuses or a certificate that does not decode, ZK_ERROR_MEMORY.  On failure the record is left
// empty (message and answer text included) and *answerCode is 0; the
// failure's record carries the answer text with the texts of key and token
// elements blanked.  ZK_ERROR_NULL_ARG for NULL arguments.
int qyParseServerResponse(std::int32_t *answerCode, qyServerAnswerRecord *answer, const char *answerText,
                          ZkLibCtx *ctx);

// The message of an answer for the download trace (CorxServerMessageReader).
int qyReadServerMessage(ZkLibCtx *ctx, const char *answerText, char *message, std::uint32_t size);

// The form body of a request: token lines, the identity in Base64, the
// attribute tags (the policy's brand (1298) and locale (1300) when a policy
// is given and answers them, then the identity's request attributes, those
// named brand or locale in any letter case left out when the policy gave
// that tag), the PKCS#10 request when present, the document
// (qyBuildServerRequestAlloc) and its form wrapping
// (qyWrapServerRequestAlloc).  ZK_ERROR_INVALID_INPUT for a request
// attribute whose name is not an XML name or whose value holds a NUL byte;
// the policy's failure; ZK_ERROR_INVALID_ENCODING for a PKCS#10 request
// that does not encode.  Release *body with wipeFree.
int qyFormServerRequest(ZkLibCtx *ctx, const qyServerRequestRecord *request, ZkIdentityObject *identity,
                        ZkPolicyCtx *policy, char **body);

// The exchange: the form body posted to "https://" host "/v1/enroll"
// through the HTTP engine (method {16, 4}), traced when the transport's
// trace is on (a trace failure never changes the result), then: the
// engine's failure; HTTP 401 ZK_ERROR_AUTHORIZATION_DENIED; another status
// but 200 ZK_ERROR_DOWNLOAD_FAILURE; 200: the answer read into the answer
// record, which keeps the answer text, the URL as location when the answer
// gave none, and a plain key form unless the key came encrypted.
int qyServerRequest(qyServerObject *object, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                    ZkTransportCtx *transport, std::uint32_t requestKind);

// The exchange and the answer code's status: 0 and 100 give 0; 3
// ZK_ERROR_MEMORY; 201 ZK_ERROR_ASYNC_DOWNLOAD; 300, 301, 303 and -10002
// ZK_ERROR_INVALID_ENCODING; 302 ZK_ERROR_WRONG_DISTRICT; 304
// ZK_ERROR_AUTHORIZATION_DENIED; -10001 ZK_ERROR_NETWORK_CONNECT; any other
// (101 included) ZK_ERROR_INVALID_INPUT.  The exchange's failure is
// returned as it is.
int mQyServerRequest(qyServerObject *object, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                     ZkTransportCtx *transport, std::uint32_t requestKind);

// The status an answer code maps to (the table above).
int qyAnswerCodeStatus(std::int32_t answerCode);


// The first commonName (2.5.4.3) of the certificate's subject, searched RDN
// by RDN and within each attribute by attribute: its content octets,
// whatever the string type, as a new NUL-terminated text.
// ZK_ERROR_INVALID_ENCODING without a common name, for a subject that does
// not decode, or a common name holding a NUL byte; ZK_ERROR_NULL_ARG;
// ZK_ERROR_MEMORY.
int qyGetCNFromCertAlloc(ZkLibCtx *ctx, const Asn1X509Cert *cert, char **commonName);
