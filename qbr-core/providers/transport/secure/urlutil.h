// urlutil.h - the activation addresses a key server may hand out to be
// opened in the user's browser, and who may hand them out.
#pragma once

#include <cstddef>

#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_transport.h"
#include "quiblumo/zk_types.h"

// The longest activation address taken, in bytes (the address bar limit of
// the common browsers is about 2 KB).
inline constexpr std::size_t kActivationUrlMaxLength = 2048;

// 1 when the NUL-terminated url may be handed to the system's URL handler:
// an absolute "https" URL (RFC 3986 section 3; the scheme in any letter
// case) of at most kActivationUrlMaxLength bytes whose authority is a host
// name (CorxIsHostName) with an optional port of 1 to 65535, and without
// user information; then nothing, or a path, query and fragment made of
// RFC 3986 characters, "%" only before two hexadecimal digits.  Quotes,
// blanks, backslashes, control bytes and bytes outside printable ASCII are
// never taken, so the address stays one argument to whatever program the
// system starts with it.  Else 0 (NULL too).
int CorxIsActivationUrl(const char *url);

// 1 when the activation address url, received for a request of identity's
// key, may be opened: CorxIsActivationUrl, and its host is the one the
// transport's credentials may go to for that identity (the district's own
// key server, never one worked out from an e-mail domain:
// CorxTransportMayAuthenticate).  Else 0.
int CorxMayOpenActivationUrl(ZkTransportCtx *transport, ZkIdentityObject *identity, const char *url);

// Opens url in the user's browser.  On Windows: url must pass
// CorxIsActivationUrl and goes as it is to the registered handler of its
// scheme (ShellExecuteExW); no command line is built.  Status 0, or
// ZK_ERROR_NETWORK_CONNECT (572) for a refused address or a failed start,
// recorded under "mDoActivateURL".  The Linux library opens no browser and
// answers ZK_ERROR_UNIMPLEMENTED (2).
int mDoActivateURL(ZkLibCtx *ctx, const char *url);
