// wininet_exchange.h - one HTTPS exchange over WinINet (mDoHTTP): the
// session, connection and request handles, the blocking send and read each
// on a worker thread waited for no longer than the time-out, the error
// dialog where the caller allows one, the redirects and credentials, and
// the mapping of WinINet's errors to statuses.
//
// The exchange speaks https only (a URL of another scheme answers
// ZK_ERROR_URL before any connection), to the URL's own port (443 when it
// names none), with the certificate's revocation checked.  A certificate
// error is never passed over silently: only with the interactive flag and
// a parent window is the error dialog shown, and only what the person at
// it confirms sends the request again; without a window, or when the
// dialog cannot be shown, the error stands (ZK_ERROR_DISTRICT_NOT_VERIFIED).
// Redirects are followed here (at most 5, https only, none for a POST).
// The exchange sends no HTTP credentials and lets WinINet answer no 401 by
// itself (INTERNET_FLAG_NO_AUTH): the logged-on user's credentials go
// nowhere, and a 401 is handed out as it came.  (Basic credentials that
// the application itself gave WinINet for the same server before are still
// sent by WinINet's process-wide cache.)  (Its one
// transport, the delegated one, carries its secrets in the request body.)  Kept apart from anything that includes winhttp.h,
// whose declarations clash with wininet.h.
//
// Workers: each blocking call runs on a thread of its own whose record is
// shared with the caller by a reference count and holds nothing of the
// library context.  When the time-out runs out the caller closes the
// request handle, which ends the worker's call, waits a short bounded
// grace for the worker, and answers ZK_ERROR_TIMEOUT; a worker that still
// outlives that frees its record itself when its call returns.
#pragma once

#include <cstdint>

#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/providers/win32/win_exchange_common.h"
#include "quiblumo/zk_libctx.h"

// The error dialog (InternetErrorDlg's form): window, request handle, the
// WinINet error, the dialog flags; answers ERROR_SUCCESS (0) when the
// person confirmed, ERROR_CANCELLED (1223), ERROR_INTERNET_FORCE_RETRY
// (12032), or anything else when it could not be shown.
using CorxWinInetErrorDialog = std::uint32_t (*)(void *window, void *request, std::uint32_t error,
                                                 std::uint32_t flags, void *data);

struct CorxWinInetExchange : CorxWinExchangeRequest {
    std::uint32_t interactive; // 1: the error dialog may be shown (with a window)
    std::uint32_t timeoutMs;   // each blocking call's bound; 0 is taken as 1 ms
    void *parentWindow;        // HWND of the dialog's owner, or NULL (no dialog)
    CorxWinInetErrorDialog dialog; // NULL: InternetErrorDlg
    void *dialogData;              // handed to dialog
};

// Runs the exchange.  Request kind 1 is a GET whose only header is the
// extra one; any other kind with a body is a POST with the header
// "Content-Type: application/x-www-form-urlencoded" (and CR LF and the
// extra header after it).  *body: the answer, NUL-terminated, from ctx's
// memory table (freed with ZkFree), for every HTTP status but 404 (which
// answers ZK_ERROR_URL); NULL on failure.  *httpStatus: the last HTTP
// status read (0 when none arrived).  Statuses: ZK_ERROR_URL (573) for a
// URL that does not crack, is not https or does not resolve;
// ZK_ERROR_DISTRICT_NOT_VERIFIED (553) for the certificate errors (also when
// the dialog was cancelled); ZK_ERROR_TIMEOUT (590);
// ZK_ERROR_NETWORK_CONNECT (572) when no connection was made or it broke;
// ZK_ERROR_DOWNLOAD_FAILURE
// (574) for too many redirects and the redirect of a POST; ZK_ERROR_MEMORY
// (3); ZK_ERROR_UNKNOWN_DISTRICT (568) for every other WinINet error.
// Failures are recorded under "mDoHTTP" with the WinINet error as external
// code.
int CorxWinInetDoExchange(const CorxWinInetExchange &exchange, char **body, std::uint32_t *httpStatus);

namespace qbr {

// A WinINet error to a status (the table above); 0 for 0.
int winInetErrorToStatus(std::uint32_t error);

// Worker threads of WinINet exchanges still running in this process.
long winInetLiveWorkers();

} // namespace qbr
