// curl_exchange.h - one HTTPS exchange over a libcurl easy handle: the
// handle from the connection cache, the options, the transfer with its one
// retry after a receive error, the authentication loop after a 401, and the
// mapping of libcurl's result to a status.
//
// The engine speaks https only, verifies the server's certificate and host
// name always, follows at most 5 redirects (https only, none for a POST)
// and sends credentials only where the transport's binding check lets them
// go (CorxTransportMayAuthenticate).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_libctx.h"

typedef void CURL;

struct CorxCurlExchange {
    ZkLibCtx *ctx;
    ZkTransportCtx *transport;    // or NULL
    const CorxHttpMethod *method;
    const char *url;              // the URL requested
    const char *givenUrl;         // the URL before a domain mapping rewrote it
    const char *header;           // one extra header line, or NULL
    const char *trustStore;       // "file:...", "dir:...", a directory, or NULL
    std::uint32_t timeoutMs;
};

// Runs the exchange.  *body: the answer, NUL-terminated, from ctx's memory
// table (the caller frees it with ZkFree), NULL on failure; *httpStatus the
// last HTTP status (0 when none arrived).  Failures are recorded once under
// "curlDoHTTP" with libcurl's code and error text.
int CorxCurlDoExchange(const CorxCurlExchange &exchange, char **body, std::uint32_t *httpStatus);

// The collector used when none is installed: records and answers
// ZK_ERROR_NEED_USERNAME_PASSWORD.
int CorxUserPassCollectorError(ZkLibCtx *ctx, void *data, ZkIdentityObject *identity, ZkU32 operation, char **user,
                               ZkU32 *userLength, char **password, ZkU32 *passwordLength);

namespace qbr {

// libcurl's result code to a status (0 for CURLE_OK).
int curlCodeToStatus(int code);

// CURLOPT_TIMEOUT in seconds for a time-out in milliseconds (at least 1).
long curlTimeoutSeconds(std::uint32_t timeoutMs);

// Where a trust-store location points: after "file:" a CA bundle (CAINFO),
// after "dir:" a certificate directory (CAPATH), anything else (texts of at
// most 4 characters included) a directory as it stands.  The pointers point
// into text.
struct CurlTrustStore {
    const char *caInfo;
    const char *caPath;
};
CurlTrustStore curlTrustStore(const char *text);

// The body buffer WriteMemoryCallback appends to.
struct CurlWriteData {
    ZkLibCtx *ctx;
    char *body;                // NUL-terminated when not NULL
    std::uint32_t length;      // without the NUL
    std::uint32_t capacity;    // bytes of the block
    bool memoryFailed;         // a growth failed: the transfer was aborted
};

// libcurl's write callback: appends size * count bytes, keeping a NUL after
// them.  A block that must grow is replaced by a larger one and the old one
// wiped.  On memory shortage it records ZK_ERROR_MEMORY, marks the data and
// answers 0, which makes libcurl abort the transfer.
std::size_t WriteMemoryCallback(void *contents, std::size_t size, std::size_t count, void *data);

// Drops the body (wiped).
void curlDropBody(CurlWriteData &data);

// The TLS context hook (CURLOPT_SSL_CTX_FUNCTION); data points at the TLS
// options word.  With ZK_TRANSPORT_FLAG_RESTRICT_CIPHERS it offers the
// AES-128 suites with ECDHE and AEAD first, then AES128-SHA, and caps TLS at
// 1.2 (TLS 1.3 would ignore the list); other options answer
// CURLE_SSL_CIPHER, failing the handshake, as does OpenSSL's refusal.
int CorxCurlSslCtxCallback(CURL *handle, void *sslCtx, void *data);

// The cipher list of the restriction.
inline constexpr const char kRestrictedCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:AES128-SHA";

// The host of a URL (after "scheme://", before the port, path, query or
// fragment; user information skipped), lower-cased into host (size bytes,
// NUL-terminated).  False when there is none or it does not fit.
bool urlHost(const char *url, char *host, std::size_t size);

} // namespace qbr
