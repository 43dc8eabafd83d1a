// qj_error_text.h - the per-thread error texts of a Lumo library context.
//
// Each library context keeps one text per calling thread: the formatted
// error stack of that thread's latest qj_GetErrorDetails.  The store lives
// in the toolkit context (info key LumoErrorText); each thread's slot is
// the value of a thread-local key of the context's thread provider, and the
// store also lists every slot, so that destroying the context frees the
// texts of threads that are still running.
//
// What the library context does with it: at creation, where the error-text
// key is made, qj_CreateErrorTextKey(zk) (its failure is the step's); the
// error context it installs is made with qj_ErrorCtxImplLumo, so that the
// records of failing calls accumulate until a success; its destruction may
// call qj_DestroyErrorTextKey (the toolkit context's teardown does it
// otherwise).  It also defines qj_LibCtxCharacterSet (c/src/errors/qj_record.h).
#pragma once

#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_error.h"
#include "quiblumo/zk_types.h"

// Creates the error-text store of a toolkit context and installs it under
// its info key.  Call once, while the context is still being built (before
// it is shared between threads).  Returns 0; ZK_ERROR_NULL_ARG (8) for NULL;
// ZK_ERROR_INVALID_ASSOCIATED_INFO (13) when the context already has one;
// ZK_ERROR_MEMORY (3); ZK_ERROR_THREAD_LOCAL_DATA (72) when the platform
// refuses the key.  Nothing is left after a failure; nothing is recorded (the
// caller records with its own message).  The store is destroyed with the
// toolkit context, every thread's text with it.
int qj_CreateErrorTextKey(ZkLibCtx *zk);

// Destroys the store early (nothing when there is none); the texts of every
// thread are wiped and freed.  Only while no other thread uses the context.
void qj_DestroyErrorTextKey(ZkLibCtx *zk);

// The error text of the calling thread for a toolkit context (the body of
// qj_GetErrorDetails after its QjLibCtx check).
const char *qj_ErrorDetailsOfToolkit(ZkLibCtx *zk);

// Discards the calling thread's records of a toolkit context (NULL: nothing).
void qj_ClearErrorStackOfToolkit(ZkLibCtx *zk);

// The error-context implementation of Lumo library contexts (selector 331,
// info NULL): like ZkErrorCtxImplBasic, except that a new failure does not
// discard the records of earlier ones; they accumulate until the stack is
// cleared (a successful Lumo call, qj_clearErrorStack).
int qj_ErrorCtxImplLumo(ZkErrorCtx **errorCtx, void *info, ZkU32 selector);

// Records a Lumo function passing an out-of-memory status on, with its
// message, behind the thread's entries.  The logger records status 3
// without allocating by replacing the thread's entries with one (and adds
// nothing behind it), so a passing-on entry of the Lumo layer is appended
// here; with the Lumo error context the out-of-memory entry stays first.
// Nothing is recorded when memory for the entry is lacking.
void qj_RecordOutOfMemoryStep(ZkLibCtx *zk, const char *source, const char *function, ZkU32 location,
                              const char *description);
