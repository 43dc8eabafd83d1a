// object.h - the object model: creation, references, destruction and the
// attachments of toolkit objects (the header itself is object_header.h).
#pragma once

#include <cstdint>

#include "qbr-core/crypto/object/object_header.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_surrender.h"

// Creates a zeroed object of size bytes (the header included) with the given
// type word (0x4000 is added), count 1 and destroy function, holding one
// reference on ctx.  *object must be NULL.  Failures are recorded under
// "ZkCreateObject".
int CorxCreateObject(ZkLibCtx *ctx, ZkObject **object, std::uint32_t size, std::uint32_t typeWord,
                     CorxDestroyFunction destroy);

// Adds one reference unless the count already reached 0 (then 84), in one
// indivisible step; records nothing.  For callers that reach an object
// through a pointer they hold no reference of their own on.
int CorxAddObjectReference(ZkObject *object);

// Releases one reference; remaining (optional) receives the count left.
int CorxReleaseObjectReference(ZkObject **object, std::uint32_t *remaining);

// The last step of every destroy function: frees the attachments and the
// block, then releases the object's reference on its library context (which
// may tear the context down), and clears *object.
int CorxDestroyObject(ZkObject **object);

// Frees an object's surrender record, element list and special list, in this
// order, running their free and cleanup functions.
void CorxDestroyObjectElements(ZkLibCtx *ctx, ZkObject *object);

// Attaches a block allocated through the memory table under key, freeing a
// block already held there (its node keeps its position).
int CorxLoadConvertedString(ZkObject *object, int key, void *block);

// Allocates a zeroed block of size bytes and attaches it under key.
int CorxAllocAndLoadStruct(ZkObject *object, std::uint32_t size, int key, void **block);

// Runs a set-up that the object's destruction undoes through cleanup.
int CorxLoadSpecial(ZkObject *object, CorxSpecialSetup setup, CorxSpecialCleanup cleanup, void *info);

// An owned copy of source in destination (which must be empty), with a NUL
// after the bytes when addTerminator is set (not counted in len).
int CorxCopyItemDataAlloc(ZkLibCtx *ctx, std::uint32_t flags, int addTerminator, const ZkItem *source,
                          ZkItem *destination);

// An owned copy of a NUL-terminated string, freed with the memory table.
int StrdupConvert(const char *string, char **copy, ZkLibCtx *ctx);
