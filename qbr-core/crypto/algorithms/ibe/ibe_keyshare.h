// ibe_keyshare.h - what a scheme prepares from an IBE private key for its
// decryptions (the BBX key's points with the Miller lines of the pairing),
// made once per key and shared by every cipher bound to the key: in every
// thread, by new cipher objects, and after the key object itself is
// cleared or destroyed (each holder keeps a reference).
#pragma once

#include "quiblumo/zk_memory.h"

struct CorxIBEKeyShare;

// Frees a prepared value (wiping what is secret in it).
using CorxIBEPreparedDestroy = void (*)(ZkMemoryCtx *memory, void *prepared);

// A new, empty share with one reference for the caller; ZK_ERROR_MEMORY.
int CorxCreateIBEKeyShare(ZkMemoryCtx *memory, CorxIBEKeyShare **out);
// One more reference; returns share (NULL gives NULL).
CorxIBEKeyShare *CorxAcquireIBEKeyShare(CorxIBEKeyShare *share);
// Drops the caller's reference and clears *share (NULL or *share NULL:
// nothing); the last one destroys what was published, then the share.
void CorxReleaseIBEKeyShare(CorxIBEKeyShare **share);
// The memory the share and what is published in it belong to.
ZkMemoryCtx *CorxIBEKeyShareMemory(const CorxIBEKeyShare *share);
// What was published, NULL before (an acquiring read: the published value
// is seen complete).
void *CorxIBEKeySharePrepared(const CorxIBEKeyShare *share);
// Publishes prepared (the share then owns it and destroys it with
// destroy) unless another thread published first: then prepared is
// destroyed at once.  Returns the value the share holds afterwards.
void *CorxIBEKeySharePublish(CorxIBEKeyShare *share, void *prepared, CorxIBEPreparedDestroy destroy);
