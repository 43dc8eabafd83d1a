// default_texts.h - the header and footer texts of protected messages when
// the client policy gives none.
//
// Each answers a new NUL-terminated UTF-8 text from ctx's memory table that
// the caller frees, or NULL when it cannot be allocated.  The Linux library
// answers the built-in texts (kPolicyBuiltin*).  The Windows library first
// asks the branding library QXBuildStrings.dll, loaded once per policy
// record from the directory of the module holding this code, as resources
// only (its code never runs), for the string resource of the text: 10003
// internal header, 10001 external header, 10002 footer, at most 511 UTF-16
// units; a missing library or string, or one that is no valid UTF-16, gives
// the built-in text, and nothing is recorded.
#pragma once

#include "qbr-core/providers/policy/localdefault/client_policy.h"

char *DefaultMessageHeaderInternal(const ClientPolicy *policy, ZkLibCtx *ctx);
char *DefaultMessageHeaderExternal(const ClientPolicy *policy, ZkLibCtx *ctx);
char *DefaultMessageFooter(const ClientPolicy *policy, ZkLibCtx *ctx);
