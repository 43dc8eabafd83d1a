// libctx_support.h - completing an operation's support objects from the
// library context, and the domain mappings the HTTP transport reads.
#pragma once

#include <cstdint>

#include "quiblumo/zk_libctx.h"

struct ZkPolicyCtx;
struct ZkStorageCtx;
struct ZkTransportCtx;
struct ZkCertVerifyCtx;
struct ZkVerifyFailureList;
struct ZkRandomObject;

// ---------------------------------------------------------------------------
// Support objects.

// Completes the support objects of an operation.  Every pointer may be NULL,
// which skips that item.  The six objects are looked at first, in this
// order: one that is given must be of its kind (flag bits ignored), else
// ZK_ERROR_INVALID_POLICY_CTX, ZK_ERROR_INVALID_STORAGE_CTX,
// ZK_ERROR_INVALID_TRANSPORT_CTX, ZK_ERROR_INVALID_CERT_VFY_CTX,
// ZK_ERROR_INVALID_VERIFY_FAIL_LIST or ZK_ERROR_INVALID_RANDOM_OBJ,
// recorded, and then nothing is filled in.  Otherwise every object given as
// NULL receives the context's default (NULL when none is loaded), handed out
// without a reference.  The DER coders (coders is the address of the
// caller's ZkDerCoder array pointer) are kept when both array and count are
// set, else replaced by the context's list, or by NULL and 0 when it has
// none; the schema decoders likewise.  ZK_ERROR_NULL_ARG for a NULL context, ZK_ERROR_INVALID_LIB_CTX for
// something that is not one.  Callers test the filled pointers themselves.
int CorxCheckSupportObjects(ZkLibCtx *ctx, ZkPolicyCtx **policy, ZkStorageCtx **storage, ZkTransportCtx **transport,
                            ZkCertVerifyCtx **certVerify, ZkVerifyFailureList **failures, ZkRandomObject **random,
                            void *coders, std::uint32_t *coderCount, void *decoders, std::uint32_t *decoderCount);

// ---------------------------------------------------------------------------
// Domain mappings.

// The room of every text field of a mapping set: ZK_DOMAIN_MAPPING_NAME_MAX
// bytes and a terminator.
inline constexpr std::uint32_t kDomainFieldSize = ZK_DOMAIN_MAPPING_NAME_MAX + 1;

// What the HTTP transport asks for a URL: the mapped source domain found in
// it, its tag, and the targets of every mapping of that source.
struct CorxDomainMappingSet {
    std::uint32_t count; // targets filled in
    char source[kDomainFieldSize];
    char tag[kDomainFieldSize];
    char targets[ZK_DOMAIN_MAPPING_MAX][kDomainFieldSize];
};

// 1 when the source domain of any mapping occurs in url (any letter case),
// else 0 (also for NULL arguments).
int CorxLibCtxHasDomainMapping(ZkLibCtx *ctx, const char *url);

// Clears set, then for each mapping in list order whose source domain occurs
// in url (any letter case): copies its source and tag into the set (a later
// match replaces an earlier one) and its target into the next target field.
// 0; ZK_ERROR_NULL_ARG for a NULL argument; ZK_ERROR_INVALID_LIB_CTX.
int CorxLibCtxGetDomainMappingSet(ZkLibCtx *ctx, const char *url, CorxDomainMappingSet *set);

// Writes url with its first occurrence of from (any letter case) replaced by
// to into buffer (which must not overlap url), NUL-terminated.  The buffer must hold
// len(to) + len(url) - len(from) + 4 bytes.  When the context keeps no
// mappings or from does not occur in url, url is written unchanged (the
// buffer must hold len(url) + 1 bytes).  0; ZK_ERROR_BUFFER_TOO_SMALL,
// not recorded, with the buffer untouched; ZK_ERROR_NULL_ARG for a NULL argument;
// ZK_ERROR_INVALID_INPUT for an empty from; ZK_ERROR_INVALID_LIB_CTX.
int CorxLibCtxSubstituteDomainMapping(ZkLibCtx *ctx, const char *url, const char *from, const char *to,
                                      char *buffer, std::uint32_t bufferLength);
