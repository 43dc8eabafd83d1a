// reader_lists.h - what a secure-file or secure-mail reader builds its
// EnvelopedData reader with: the caller's coder and schema-decoder lists or
// the library context's, and the coder list with the SHA-256 form of BF
// type 1 added.  (The multiple-precision context comes as for every PKCS #7
// reader: qbr::p7::readerMpCtx.)
#pragma once

#include "quiblumo/zk_der.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_pkcs7.h"

namespace qbr::tarnix {

// The lists a reader works with (borrowed: the caller's or the library
// context's).
struct ReaderLists {
    const ZkDerCoder *coders = nullptr;
    ZkU32 coderCount = 0;
    const ZkIdentitySchemaDecode *decoders = nullptr;
    ZkU32 decoderCount = 0;
};

// Each list from given (NULL or a ZkPkcs7ReadInfo) when it holds a
// non-empty one, else the library context's.  Returns 0;
// ZK_ERROR_NO_DER_CODERS or ZK_ERROR_NO_SCHEMA_DECODERS when neither has
// the list (nothing recorded: the caller raises).
int readerLists(ZkLibCtx *ctx, const ZkPkcs7ReadInfo *given, ReaderLists &lists);

// Copies count coders to out (room for count + 1), with
// ZkDerCoderBFType1IBEwSHA256 inserted once right after the first
// ZkDerCoderBFType1IBE; the number written.
ZkU32 withBfSha256(const ZkDerCoder *coders, ZkU32 count, ZkDerCoder *out);

} // namespace qbr::tarnix
