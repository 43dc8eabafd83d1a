// qj_charset_default.cpp - the character set of a context where the library
// context module does not provide it: ASCII.  A weak definition, replaced by
// the library context's own (libctx.cpp).  The Windows library leaves this
// file out: a weak definition is not reliably resolved in a PE link, and
// the library context is always there.
#include "c/src/errors/qj_record.h"

extern "C" __attribute__((weak)) ZkU32 qj_LibCtxCharacterSet(const QjLibCtx *) { return 0; }
