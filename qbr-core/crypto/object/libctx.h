// libctx.h - the library context's internal calls (its layout and the
// memory-table calls are in libctx_layout.h, the toolkit lock in
// toolkit_lock.h; all three come with this header).
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/libctx_info_keys.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/object/toolkit_lock.h"
#include "quiblumo/zk_libctx.h"

// Appends an entry under key.  limit >= 0 caps the entries of that key (ZK_ERROR_INVALID_LIB_CTX_PARAM);
// the same held object twice under one key answers ZK_ERROR_INVALID_ASSOCIATED_INFO.  Not recorded.
int CorxAddLibCtxInfo(ZkLibCtx *ctx, int key, int limit, void *data, CorxInfoDestroy destroy, ZkObject *object);

// The first entry under key, or NULL.
CorxLibCtxInfo *CorxGetLibCtxInfoStruct(ZkLibCtx *ctx, int key);
// The data of the first entry under key, or NULL.
void *CorxGetLibCtxInfo(ZkLibCtx *ctx, int key);

// Unloads every entry of key (0: all keys), parking an IBE cache still held
// elsewhere under key 92.
void CorxUnloadObjects(ZkLibCtx *ctx, int key);

// The body of every object-valued parameter.
int LoadOrGetObjectInLibCtx(ZkLibCtx *ctx, void *info, std::uint32_t selector, std::uint32_t expectedWord,
                            int key);

// The header's destroy function: tears the context down.
int CorxRefDestroyLibCtx(ZkObject **ctx);
void CorxDestroyLibCtxContents(ZkMemoryCtx *memory, ZkThreadCtx *threads, ZkLibCtx **ctx);

// Builds (once per thread) the calling thread's descriptor from its raw id.
int CorxBuildThreadDescriptor(ZkThreadCtx *threads, const unsigned char *id, std::uint32_t idLength,
                              ZkThreadDescriptor **descriptor);
int CorxThreadDescDelete(ZkThreadCtx *threads, void *descriptor);
