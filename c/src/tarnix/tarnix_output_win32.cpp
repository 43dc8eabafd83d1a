// tarnix_output_win32.cpp - the secure-file output in quiblumojava.dll.
// Every Windows library context has the Win32 file provider, through which
// the output is written; a context without a file provider has no other
// way to the disk here.
#include "c/src/tarnix/tarnix_output_direct.h"

#include "quiblumo/zk_status.h"

namespace qx::tarnix {

int directOpen(const std::string &, int *, std::string &) { return ZK_ERROR_NO_FILE_CTX; }
int directWrite(int, const unsigned char *, ZkU32) { return ZK_ERROR_FILE_WRITE; }
int directCommit(int *, const std::string &, const std::string &) { return ZK_ERROR_FILE_CLOSE; }
void directAbandon(int *, const std::string &) {}

} // namespace qx::tarnix
