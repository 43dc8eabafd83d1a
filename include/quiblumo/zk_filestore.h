/*
 * zk_filestore.h - stored forms of the key store: symmetric keys as DER, and
 * the arbitrary storage of request information.
 *
 * A symmetric key is stored as the DER (ITU-T X.690) of
 *
 *     SEQUENCE { keyType INTEGER, encodedID OCTET STRING, keyData OCTET STRING }
 *
 * where keyType is the key's 32-bit type word (zk_key.h) written as a
 * non-negative INTEGER in the fewest octets (1 to 5; a leading zero octet
 * when bit 31 is set), encodedID the DER of the identity the key belongs to
 * (empty when the key carries none) and keyData the key bytes.
 *
 * Failures are recorded in the calling thread's error record (zk_error.h);
 * ZK_ERROR_BUFFER_TOO_SMALL (22) is not recorded.
 */
#ifndef QUIBLUMO_ZK_FILESTORE_H
#define QUIBLUMO_ZK_FILESTORE_H

#include "zk_key.h"
#include "zk_libctx.h"
#include "zk_types.h"

ZK_EXTERN_C_BEGIN

/*
 * Writes the stored form of a symmetric key into buffer (bufferSize bytes).
 * *length always receives the size of the encoding once the checks passed;
 * a NULL or too small buffer answers ZK_ERROR_BUFFER_TOO_SMALL (22) with
 * nothing written.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL context, key
 * or length; ZK_ERROR_INVALID_LIB_CTX (23); ZK_ERROR_INVALID_KEY_OBJ (28)
 * for an object of another kind; ZK_ERROR_INVALID_STORAGE_ENTRY (565) for a
 * key that is not symmetric (type word without bit 0x01000000 or
 * 0x02000000); ZK_ERROR_UNSUPPORTED (75) for a type word with all bits of
 * 0x64000000; the status of reading the key bytes (an empty key:
 * ZK_ERROR_GET_INFO_UNAVAILABLE (15)).  The key is not changed.
 */
ZK_EXPORT int ZkSerializeSymmetricKey(ZkLibCtx *ctx, ZkKeyObject *key, unsigned char *buffer, ZkU32 bufferSize,
                                      ZkU32 *length);

/*
 * Loads an empty key object from a stored form: the key bytes with the
 * stored type word, and a copy of encodedID as the key's identity encoding
 * (ZkKeyParamEncodedIdentity).  The DER must be exactly the SEQUENCE above,
 * nothing before or after it.  Returns 0; ZK_ERROR_NULL_ARG (8) for a NULL
 * context, DER or key; ZK_ERROR_INVALID_LIB_CTX (23);
 * ZK_ERROR_INVALID_KEY_OBJ (28); ZK_ERROR_UNKNOWN_BER (550) for bytes of
 * another form; ZK_ERROR_UNSUPPORTED (75) for a wrapped key (both bits of
 * 0x24000000); ZK_ERROR_INVALID_STORAGE_ENTRY (565) for a type word that is
 * not a symmetric key held in the object, empty key bytes, or a key that
 * already carries an identity encoding; ZK_ERROR_INVALID_SET (12) for a
 * loaded key; ZK_ERROR_MEMORY (3).  After a failure the key is as it was.
 */
ZK_EXPORT int ZkDeserializeSymmetricKey(ZkLibCtx *ctx, const unsigned char *der, ZkU32 length, ZkKeyObject *key);

/*
 * The arbitrary storage of request information: a container whose
 * implementation keeps free-form entries under handles.  This build has no
 * such store: the implementation answers ZK_ERROR_UNIMPLEMENTED (2) to every
 * call and installs nothing, so creating the container with it fails with 2
 * and hands out no object.
 */
typedef struct CorxArbitraryStorageObject CorxArbitraryStorageObject;
ZK_EXPORT int ZkArbitraryStorageImplRequestInfo(CorxArbitraryStorageObject **object, void *info, ZkU32 selector);

ZK_EXTERN_C_END

#endif
