// inner_content.h - the start of the inner content of a SignedData or
// DigestedData being read: the digest built from the message's digest
// algorithm, and the nested reader (made for the content type) set to read
// the content while the digest starts.
//
// The reading of the content itself stays in each reader's update loop:
// it runs once per update call, and as a shared function (even inlined) it
// made the reading of 16-octet chunks measurably slower.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pkcs7/p7object.h"
#include "quiblumo/zk_algorithm.h"

namespace qbr::p7 {

// The digest of the AlgorithmIdentifier the complete `element` holds, by
// the reader's coders, into *digest (an earlier one destroyed first).  An
// algorithm of another class is refused (ZK_ERROR_UNSUPPORTED with
// `noDigestText`, *digest NULL).  Failures are recorded.
int makeContentDigest(const ErrorSite &err, ZkLibCtx *ctx, ZkDerCoder *coders, ZkU32 coderCount,
                      const CorxDerElement &element, const char *noDigestText, ZkAlgorithmObject **digest);

// Begins an inner content of `inner` octets of content type `type` whose
// first element has the tag `innerTag`: the nested reader is set to read
// it and the digest starts anew.  Failures are recorded.
int beginInnerContent(const ErrorSite &err, ZkPkcs7Object *object, ZkU32 type, ZkU32 innerTag, std::uint64_t inner,
                      ZkAlgorithmObject *digest);

} // namespace qbr::p7
