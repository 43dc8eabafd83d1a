// pellisk_write_mail.h - the secure-mail writer's WriteInit slot (its
// implementation ZkPelliskImplWrite is declared in tarnix_object.h).
#pragma once

#include "qbr-core/ibe/pellisk/common/tarnix_object.h"

// The mail's WriteInit, in state 0xA000 only (ZK_ERROR_INVALID_CALL_ORDER
// otherwise): a Base64 encoder of 64-character lines with the writer's
// newline, both PKCS #7 writers started, "text/plain" as content type when
// none was set, the policy's message header (none without a policy or
// when the policy has none) as the line between the two begin lines.  A
// failure of the PKCS #7 writers, the encoder or the policy is returned and
// the state stays 0xA000; success leaves 0x9000.
int CorxPelliskWriteInit(ZkTarnixObject *object, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                         ZkTransportCtx *transport, ZkRandomObject *random);
