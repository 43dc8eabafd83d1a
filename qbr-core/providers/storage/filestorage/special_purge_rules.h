// special_purge_rules.h - the platform-independent half of the special purge
// of the file stores' KTB and merchant-key cache directories.
//
// At the first purge time and then at every whole interval after it, the
// purge thread samples a cache directory at random (a file is chosen with
// probability sample size / files seen by the previous selection), deletes
// the sampled files while the directory holds more files than allowed (the
// count rule repeats only while a round deletes something, so a file that
// will not go ends the pass instead of spinning on it), and deletes sampled
// files older than the maximum age.
//
// The rules live in special_purge_rules.cpp, built on every platform; each
// platform supplies the directory walk, the file checks and the thread
// (special_purge.cpp over POSIX calls, win32/special_purge_win32.cpp over
// the wide Windows calls), through the functions declared at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/storage/filestorage/filestore.h"

namespace qbr::filestore {

// The sample size when the purge information gives none.
inline constexpr std::uint32_t kDefaultPurgeSampleSize = 1000;

// The selection state of one purge session.  A platform's thread record
// derives from it; the session's handle->thread points at this base.
struct PurgeRecord {
    std::vector<std::string> selection; // ring of chosen paths, capacity = sample size
    std::uint32_t capacity = 0;
    std::uint32_t selected = 0;
    std::uint32_t position = 0;
    std::uint32_t found = 0;
    std::uint32_t filesSeenBefore = 0;
    std::atomic<std::uint32_t> nextPurge{0}; // seconds since 1970
};

inline PurgeRecord *purgeRecordOf(ZkSpecialPurgeCtx *handle) { return static_cast<PurgeRecord *>(handle->thread); }

// Sizes rec's selection and sets its first purge time from the purge
// information.  0, or the time conversion's status (recorded against err's
// function) or ZK_ERROR_MEMORY (recorded); rec is the caller's to free.
int preparePurgeRecord(ZkLibCtx *ctx, ZkSpecialPurgeCtx *handle, const ErrorSite &err, PurgeRecord *rec);

// A regular file `name` (UTF-8) the walk found in a cache directory, named
// `path`: counted, and drawn into the selection unless it is a temporary.
// 0, or the random generator's status, which ends the walk.
int purgeNoteFile(ZkSpecialPurgeCtx *handle, PurgeRecord *rec, const char *name, const std::string &path);

// One round of the purge thread: the purge when it is due, the session's
// status counters, the next purge time.  Answers the seconds to wait before
// the next round; *previous carries the status of the round before.
std::uint32_t purgeRound(ZkSpecialPurgeCtx *handle, int *previous);

// --- What each platform supplies ------------------------------------------

// The source file and function named by the cache purge's error records.
extern const char kPurgeSourceFile[];
extern const char kCachePurgeFunction[];

// The separator the selection's paths are joined with.
extern const char kPurgePathSeparator[];

// Walks the cache directory `sub` of io's root (named `dir`: the root, the
// separator above, sub) and its subdirectories without following links,
// handing each regular file to purgeNoteFile with its path below dir.
// *present is false when there is no such directory of the store's
// (nothing selected).  0 or a status recorded against err.
int purgeWalk(ZkSpecialPurgeCtx *handle, PurgeRecord *rec, const CorxFileIo &io, const char *sub,
              const std::string &dir, const ErrorSite &err, bool *present);

// Deletes a selected file; 0 when it went.
int purgeDelete(ZkStorageCtx *head, const CorxFileIo &io, const std::string &path);

// Whether a selected file is still a regular file last written before
// `cutoff` (seconds since 1970).
bool purgeOlderThan(const CorxFileIo &io, const std::string &path, std::int64_t cutoff);

// The system clock in seconds since 1970.
std::int64_t purgeSystemSeconds();

} // namespace qbr::filestore
