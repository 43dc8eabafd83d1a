/*
 * qj_diag.h - process-wide diagnostic counters of the Lumo and embedded
 * APIs.
 *
 * Each counter is an unsigned 32-bit word that the library increments with
 * relaxed atomic additions (no ordering with anything else) and never
 * resets; it wraps at 2^32.  Readers should load it the same way
 * (__atomic_load_n(&x, __ATOMIC_RELAXED) or an equivalent) and compare
 * differences, since other contexts and threads of the process count too.
 */
#ifndef QUIBLUMO_QJ_DIAG_H
#define QUIBLUMO_QJ_DIAG_H

#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* Rebuilds of Lumo FPE objects that were 60 seconds or more past their last
 * build when used (qj_FPERefresh, qx_fpe.h). */
ZK_EXPORT extern ZkU32 QjDiag_fpeRefreshCount;

/* The same for Lumo AES objects (qj_AESRefresh, qx_aes.h). */
ZK_EXPORT extern ZkU32 QjDiag_aesRefreshCount;

ZK_EXTERN_C_END

#endif /* QUIBLUMO_QJ_DIAG_H */
