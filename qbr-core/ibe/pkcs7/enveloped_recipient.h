// enveloped_recipient.h - the recipient side of EnvelopedData: recipient
// infos made for the writer's identities, the content key unwrapped from
// the chosen recipient info, the private key of a listed recipient, and
// the recipient-info list a writer is given or a reader hands out.
#pragma once

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pkcs7/enveloped.h"

namespace qbr::p7 {

// For every active identity of the writer's list (each identity once): a
// recipient info wrapping the content key, added as a record.
int buildRecipientRecords(ZkPkcs7Object *object, CorxP7EnvWriteCtx *context, ZkPolicyCtx *policy,
                          ZkStorageCtx *storage, ZkTransportCtx *transport, ZkRandomObject *random);

// Releases the writer's reference on a recipient-info list (NULL accepted).
void releaseRecipientInfoList(void *list);

// The content key of one recipient info (its DER) under a private key, in
// a new wiping block of ctx's memory.  ZK_ERROR_UNKNOWN_ENVELOPE_ALG (695)
// for a key-encryption algorithm no coder knows; the IBE decryption's
// statuses.
int unwrapContentKey(ZkPkcs7Object *object, const std::uint8_t *der, ZkU32 length, ZkKeyObject *key,
                     std::uint8_t **contentKey, ZkU32 *contentKeyLength, const ErrorSite &err);

// The identity's IBE private key through the key service, into a new key
// object.
int obtainRecipientKey(ZkPkcs7Object *object, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                       ZkStorageCtx *storage, ZkTransportCtx *transport, ZkKeyObject **key, const ErrorSite &err);

} // namespace qbr::p7
