// builtin_texts.h - the built-in header and footer texts of protected
// messages, answered when neither the client policy nor a branding library
// (default_texts.h) gives one.
#pragma once

extern const char kPolicyBuiltinFooter[];
extern const char kPolicyBuiltinHeaderExternal[];
extern const char kPolicyBuiltinHeaderInternal[];
