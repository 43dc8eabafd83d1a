// defaulttrans_url.h - the address of a district's parameters.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// 1 when the length bytes of text are a host name (RFC 1123 section 2.1):
// at most 253 bytes of dot-separated labels, each 1 to 63 ASCII letters,
// digits and '-' neither first nor last in its label; else 0.
int CorxIsHostName(const char *text, std::uint32_t length);

// 1 when the NUL-terminated text is a key-server address as a request URL
// takes it: a host name (CorxIsHostName), optionally followed by ':' and a
// port of 1 to 5 digits; else 0 (NULL too).  Anything else - a path, a
// query, user information - could send a request somewhere else.
int CorxIsServerAddress(const char *text);

// The URL of a district's parameters:
// "https://" host "/params/" name (".pem" for form 1, ".ietf" for form 2).
// With a qualified district name (domain#serial) the host is the parameter
// server of its domain part and the name is the qualified name; otherwise
// the parameter server of domain and the name is domain.  The name part
// keeps ASCII letters, digits and ".-_~" and percent-encodes every other
// byte (RFC 3986 section 2.1), so that no name can leave the path.  A domain
// (or the qualified name's domain part) that is no host name is
// ZK_ERROR_INVALID_INPUT; neither name ZK_ERROR_INVALID_PARAMS;
// ZK_ERROR_MEMORY.  *url is a block of ctx's memory table (NULL on failure).
int qyBuildParamsURLAlloc(ZkLibCtx *ctx, const char *domain, const char *district, std::uint32_t form, char **url);
