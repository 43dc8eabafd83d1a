// builtin_texts.cpp - the built-in header and footer texts of protected
// messages.
#include "qbr-core/providers/policy/localdefault/builtin_texts.h"

// Holds the fixed footer and header wording that default_texts.cpp hands to copyText, so a caller
// of the DefaultMessage functions gets its own copy to free and never a pointer into these arrays.
const char kPolicyBuiltinFooter[] = "This message was sent using Corvane Pellisk.\r\n";
const char kPolicyBuiltinHeaderExternal[] =
    "This message was sent securely using Corvane Pellisk.  Please contact your local administrator or the "
    "sender to learn how to view this message.";
const char kPolicyBuiltinHeaderInternal[] =
    "This message was sent using the Corvane Pellisk evaluation system.\r\n"
    "Learn how to secure your business communication at https://www.corvane.example/pellisk.\r\n";
