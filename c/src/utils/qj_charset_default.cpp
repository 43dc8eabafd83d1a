// qj_charset_default.cpp - the character set of a context where the library
// context module does not provide it: ASCII.  A weak definition, replaced by
// the library context's own.  The Windows library leaves the Lumo library
// context out for now (it builds transports and stores the DLL does not
// have yet), and a weak definition is not reliably resolved in a PE link:
// there the definition is an ordinary one.
#include "c/src/errors/qj_record.h"

#ifdef _WIN32
extern "C" ZkU32 qj_LibCtxCharacterSet(const QjLibCtx *) { return 0; }
#else
extern "C" __attribute__((weak)) ZkU32 qj_LibCtxCharacterSet(const QjLibCtx *) { return 0; }
#endif
