// winhttp_exchange.h - one HTTPS exchange over WinHTTP: the session,
// connection and request handles, the authentication loop after a 401, the
// redirects, the answer's body, and the mapping of WinHTTP's errors to
// statuses.
//
// The exchange speaks https only (a URL of another scheme answers
// ZK_ERROR_URL before any connection), always asks for the certificate's
// revocation to be checked, bounds the wait for the answer
// (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT besides WinHttpSetTimeouts),
// follows at most 5 redirects itself (https only, none for a POST, no
// credentials after one), and hands credentials only to a request the
// transport's binding check lets them go to (CorxTransportMayAuthenticate).
// The autologon policy is never lowered: NTLM gets configured or collected
// credentials only.  Kept apart from anything that includes wininet.h,
// whose declarations clash with winhttp.h.
#pragma once

#include <cstdint>
#include <string>

#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/providers/win32/win_exchange_common.h"
#include "quiblumo/zk_libctx.h"

struct CorxWinHttpExchange : CorxWinExchangeRequest {
    std::uint32_t timeoutMs; // 0 is taken as 1 ms, never as "no limit"
};

// Runs the exchange.  Request kind 1 is a GET whose only header is the
// extra one; any other kind with a body is a POST with the header
// "Content-Type: application/x-www-form-urlencoded" (and the extra header
// after CR LF when both fit into 512 bytes).  *body: the answer,
// NUL-terminated, from ctx's memory table (the caller frees it with
// ZkFree), for every HTTP status but 404 (which answers ZK_ERROR_URL);
// NULL on failure.  *httpStatus: the last HTTP status read (0 when none
// arrived).  A 401 the credentials cannot answer (none may go there, the
// stored pair was refused once, a collector's three times) is handed out
// as it came.  Statuses: ZK_ERROR_URL (573) for a URL that does not crack
// or is not https; ZK_ERROR_CANNOT_VERIFY_CERT (571) for the certificate
// errors; ZK_ERROR_TIMEOUT (590) when the time-out ran out;
// ZK_ERROR_UNKNOWN_AUTH_SCHEME (567) for a 401 offering neither NTLM nor
// Basic; ZK_ERROR_NEED_USERNAME_PASSWORD (598) without a pair or collector;
// a collector's own status; ZK_ERROR_MEMORY (3); otherwise
// ZK_ERROR_NETWORK_CONNECT (572) for opening, sending and receiving and
// ZK_ERROR_DOWNLOAD_FAILURE (574) for reading the answer, for too many
// redirects and for the redirect of a POST.  Failures are recorded once
// with the Win32 error as external code ("System function <name> failed").
int CorxWinHttpDoExchange(const CorxWinHttpExchange &exchange, char **body, std::uint32_t *httpStatus);

namespace qbr {

// A WinHTTP (or Winsock) error to a status: the certificate errors
// ZK_ERROR_CANNOT_VERIFY_CERT, the time-outs ZK_ERROR_TIMEOUT, memory
// ZK_ERROR_MEMORY, every other error defaultStatus.
int winHttpErrorToStatus(std::uint32_t error, int defaultStatus);

// The widening time-out: 0 becomes 1 ms, anything above INT_MAX INT_MAX
// (WinHTTP takes ints, where -1 would mean "no limit").
int winHttpTimeout(std::uint32_t timeoutMs);

// The URL a Location header points at, from the URL that answered:
// absolute ("scheme://..."), network-path ("//host/..."), absolute-path
// ("/...") or relative to the answering path's directory (RFC 3986, 5.2,
// without dot-segment removal).  Empty when base has no authority.
std::string winHttpRedirectTarget(const std::string &base, const std::string &location);

// The redirect statuses both Windows exchanges follow themselves (301, 302,
// 303, 307, 308).
constexpr bool isFollowedRedirect(std::uint32_t httpStatus) {
    return httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308;
}

} // namespace qbr
