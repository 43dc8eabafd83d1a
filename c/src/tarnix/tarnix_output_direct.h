// tarnix_output_direct.h - the secure-file output written straight to the
// operating system, for a context whose file provider is the POSIX one (or
// that has none): a temporary file beside the destination, made
// exclusively and owner-only, synced and then renamed over the
// destination.  One file per platform defines these
// (tarnix_output_posix.cpp, tarnix_output_win32.cpp).  Each answers 0 or a
// toolkit status; the caller records it.
#pragma once

#include <string>

#include "quiblumo/zk_types.h"

namespace qx::tarnix {

// Makes the temporary beside destination; *fd and temporary name it.
// ZK_ERROR_FILE_DOES_NOT_EXIST when the destination's directory is missing,
// ZK_ERROR_FILE_OPEN otherwise.
int directOpen(const std::string &destination, int *fd, std::string &temporary);
// The whole of data, or ZK_ERROR_FILE_WRITE.
int directWrite(int fd, const unsigned char *data, ZkU32 length);
// Syncs and closes *fd (set to -1): ZK_ERROR_FILE_CLOSE on failure; then
// renames temporary over destination: ZK_ERROR_FILE_WRITE on failure.
int directCommit(int *fd, const std::string &temporary, const std::string &destination);
// Closes *fd when open (set to -1) and deletes temporary when named.
void directAbandon(int *fd, const std::string &temporary);

} // namespace qx::tarnix
