// qyrequest.h - the text side of a key request: XML escaping, URLs, the
// key-request document, its form body, and the host names of a district's
// key server and parameter server.
//
// Every block handed out comes from the library context's memory table and
// is NUL-terminated; the caller releases it (ZkFree, or qbr::wipeFree for a
// document or body that carries tokens).  Failures are recorded where they
// arise and returned: ZK_ERROR_MEMORY with nothing handed out.
#pragma once

#include <cstdint>

#include "quiblumo/zk_types.h"

// The request vocabulary's namespace: every element carries the prefix
// "qx:" bound to it.
inline constexpr const char kQyRequestNamespace[] = "http://quiblumo.org/xmlns/qxpv1";
// The host labels put before a district's domain.
inline constexpr const char kQyKeyServerLabel[] = "keys";
inline constexpr const char kQyParameterServerLabel[] = "params";
// The key server's enrolment path (URL type 1).
inline constexpr const char kQyEnrollPath[] = "/v1/enroll";

// Key forms of a request.
inline constexpr std::uint32_t kQyKeyFormPlain = 0;
inline constexpr std::uint32_t kQyKeyFormEncrypted = 1;
inline constexpr std::uint32_t kQyKeyFormEither = 255;

// URL types of qyBuildURLAlloc.
inline constexpr std::uint32_t kQyUrlPlain = 1;
inline constexpr std::uint32_t kQyUrlParamsPem = 2;
inline constexpr std::uint32_t kQyUrlParamsIetf = 3;

// *escaped = text with '"' '&' '\'' '<' '>' written as &quot; &amp; &apos;
// &lt; &gt;, every other byte copied; the block is sized exactly.
// ZK_ERROR_NULL_ARG for a NULL text.
int qyStringXMLEscapeAlloc(ZkLibCtx *ctx, const char *text, char **escaped);

// 1 when name is a name this library writes as an element name after the
// "qx:" prefix: an ASCII letter or '_', then ASCII letters, digits, '_', '-'
// and '.'.  0 otherwise (the empty name included).
int qyIsRequestTagName(const char *name);

// The URL of type 2: scheme host "/params/" name ".pem"; type 3 the same
// with ".ietf"; any other type: scheme host name.  NULL parts count as "".
int qyBuildURLAlloc(ZkLibCtx *ctx, std::uint32_t type, const char *scheme, const char *host, const char *name,
                    char **url);

// Appends the token line of one token to *lines (which may be NULL):
// four spaces, <qx:authToken value="escaped token"/> and a line feed.  The
// old block is wiped before it is released (tokens are credentials).
// ZK_ERROR_NULL_ARG for a NULL token.  On failure *lines is wiped, freed
// and cleared.
int qyAppendTokenLine(ZkLibCtx *ctx, char **lines, const char *token);

// Appends an attribute-tag line to *lines (which may be NULL): four spaces,
// <qx:name>escaped value</qx:name> and a line feed.  value holds
// valueLength bytes (a NUL byte among them is refused).  An empty name
// appends nothing.  ZK_ERROR_INVALID_INPUT for a name qyIsRequestTagName
// refuses or a value holding a NUL byte, *lines unchanged.  On memory
// failure *lines is wiped, freed and cleared.
int qyAppendAttrTagLine(ZkLibCtx *ctx, char **lines, const char *name, const std::uint8_t *value,
                        std::uint32_t valueLength);

// Writes the key-request document into *document (lines ended by a line
// feed, indented by spaces):
//   <qx:request xmlns:qx="namespace">
//     <qx:header>
//       <qx:client version="escaped client version"/>
//       attribute-tag lines, then token lines (as given)
//     </qx:header>
//     <qx:body>
//       <qx:keyRequest> (key form 0), <qx:keyRequest returnEncryptedKey="either">
//       (255) or ... returnEncryptedKey="true"> (any other)
//         <qx:id>
//           identity Base64
//         </qx:id>
//       </qx:keyRequest>
//       <qx:pkcs10> PKCS#10 Base64 </qx:pkcs10> on three lines (only when given)
//     </qx:body>
//   </qx:request>
// clientVersion NULL counts as "".  ZK_ERROR_NULL_ARG for a NULL identity
// Base64.  The document carries the tokens: release it with wipeFree.
int qyBuildServerRequestAlloc(ZkLibCtx *ctx, std::uint32_t keyForm, const char *clientVersion,
                              const char *tokenLines, const char *identityBase64, const char *pkcs10Base64,
                              const char *attrTagLines, char **document);

// The form body of a document: "request=" and the Base64 of the document
// (one line), with every "+" written "%2B" and every "=" written "%3D".
// Release it with wipeFree.
int qyWrapServerRequestAlloc(ZkLibCtx *ctx, const char *document, char **body);

// The domain of a district name: the text before its first '#', A-Z
// lowered.  ZK_ERROR_INVALID_INPUT for a name without '#';
// ZK_ERROR_NULL_ARG for a NULL name.
int qyGetDomainFromDistrict(const char *district, char **domain, ZkLibCtx *ctx);
// The key-server host (label "." domain) and the parameter-server host of a
// district name, with the domain as qyGetDomainFromDistrict gives it.
int qyDistrictToServer(const char *district, char **host, ZkLibCtx *ctx);
int qyDistrictToParameterServer(const char *district, char **host, ZkLibCtx *ctx);
// The same for a domain taken as it is.
int qyDomainToServer(const char *domain, char **host, ZkLibCtx *ctx);
int qyDomainToParameterServer(const char *domain, char **host, ZkLibCtx *ctx);
