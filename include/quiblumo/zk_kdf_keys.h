/*
 * zk_kdf_keys.h - symmetric keys that only derive further keys: the RUX-KDF
 * key (32 bytes) and the DUKPT base derivation key (BDK, 16 bytes; ANSI
 * X9.24-3).
 *
 * They are loaded into and read from an ordinary key object with
 * ZkSetKeyParam / ZkGetKeyParam (zk_key.h), like any other symmetric key,
 * but no algorithm object accepts them as a cipher key.  Their
 * AlgorithmIdentifiers are written and recognised by ZkDerCoderRUXKDF and
 * ZkDerCoderDUKPTBDK (zk_der_coders.h).
 */
#ifndef QUIBLUMO_ZK_KDF_KEYS_H
#define QUIBLUMO_ZK_KDF_KEYS_H

#include "zk_key.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/* The key parameter of RUX-KDF keys.
 *   584 (ZK_SEL_KEY_PARAM_GET): info is a ZkItem ** that receives the key's
 *       own item (owned by the key object, valid until the key is cleared or
 *       destroyed; never free it).  Returns 0; ZK_ERROR_GET_INFO_UNAVAILABLE (15)
 *       for an empty key; ZK_ERROR_INVALID_GET (14) for a key of another type;
 *       ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL info.
 *   576 (ZK_SEL_KEY_PARAM_SET): info is a const ZkItem * of exactly 32 bytes;
 *       the bytes are copied into the key object (type ZK_SYM_KEY_RUX_KDF,
 *       held in the object) and wiped when the key is cleared.  Returns 0;
 *       ZK_ERROR_INVALID_KEY_LENGTH (16) for another length; ZK_ERROR_INVALID_SET (12) for a key
 *       already loaded; ZK_ERROR_INVALID_ASSOCIATED_INFO (13) for a NULL item or data; ZK_ERROR_MEMORY (3).
 *   Any other selector: ZK_ERROR_INVALID_TYPE (34).
 * ZK_ERROR_NULL_ARG (8) for a NULL key, ZK_ERROR_INVALID_KEY_OBJ (28) for
 * something that is not a key object.  On failure the key is unchanged.
 * Every failure is recorded in the key's library context. */
ZK_EXPORT int ZkKeyParamRUXKDF(ZkKeyObject *key, void *info, ZkU32 selector);

/* The key parameter of DUKPT base derivation keys: as ZkKeyParamRUXKDF, with
 * keys of exactly 16 bytes and type ZK_SYM_KEY_DUKPT_BDK. */
ZK_EXPORT int ZkKeyParamDUKPTBDK(ZkKeyObject *key, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif /* QUIBLUMO_ZK_KDF_KEYS_H */
