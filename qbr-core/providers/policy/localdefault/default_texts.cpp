// default_texts.cpp - the built-in header and footer texts (the Linux
// library has no branding library).
#include "qbr-core/providers/policy/localdefault/default_texts.h"

#include "qbr-core/providers/policy/localdefault/builtin_texts.h"
#include "qbr-core/providers/policy/localdefault/policy_xml_read.h"

char *DefaultMessageHeaderInternal(const ClientPolicy *, ZkLibCtx *ctx) {
    return qbr::policyxml::copyText(ctx, kPolicyBuiltinHeaderInternal);
}
char *DefaultMessageHeaderExternal(const ClientPolicy *, ZkLibCtx *ctx) {
    return qbr::policyxml::copyText(ctx, kPolicyBuiltinHeaderExternal);
}
char *DefaultMessageFooter(const ClientPolicy *, ZkLibCtx *ctx) {
    return qbr::policyxml::copyText(ctx, kPolicyBuiltinFooter);
}
