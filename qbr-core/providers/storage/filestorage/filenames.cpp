// filenames.cpp - store root, file kinds, hashed names and directory
// listings of the file store.
#include "qbr-core/providers/storage/filestorage/filenames.h"

#ifndef _WIN32 // the Unix home directory and directory walk
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/object/filectx.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/providers/storage/filestorage/store_labels.h"
#include "quiblumo/zk_status.h"

namespace {

// Turns record kinds and identifiers into file paths or entry keys, and lists the files a store
// directory holds. A path request looks its kind up in one table, takes the root from the link or
// from a directory function, hashes the identifier into a file name and joins the pieces; a
// request by index lists the directory and copies out one name. Strings and lists handed out come
// from the library context's memory and belong to the caller. A CorxFileList is three parallel
// arrays under one count, which appendEntry extends together.
constexpr const char *kSource = "qbr-core/providers/storage/filestorage/filenames.cpp";
// Folder that unixQyDirectory appends to the home directory. With another name the default root
// points elsewhere, and files already stored are no longer found.
constexpr const char kFolderName[] = ".Corvane";

using qbr::ErrorSite;

ZkMemoryCtx *memoryOfCtx(ZkLibCtx *ctx) { return ctx->memory; }

// Allocates length characters plus a terminator, which is set here so that callers copy only the
// payload. The text has to be freed through the same context's memory; function and line tell the
// allocator who asked.
char *allocText(ZkLibCtx *ctx, std::uint32_t length, const char *function, std::uint32_t line) {
    // At UINT32_MAX the sum length + 1 would wrap to 0 and the terminator would land far outside
    // the block, so this length is answered like a failed allocation.
    if (length == UINT32_MAX)
        return nullptr;
    auto *text = static_cast<char *>(qbr::tableAlloc(memoryOfCtx(ctx), length + 1, 0, function, line));
    if (text != nullptr)
        text[length] = '\0';
    return text;
}

// Each row gives a kind, its directory below the root and whether the path may carry an extra
// component after that directory. A null directory puts the files in the root itself. The
// directory names are part of the paths on disk, so a changed name hides the files already there.
// Kinds are unique here, but two of them may share a directory, as 18 and 162 do.
const qbr::filestore::FileKind kKinds[] = {
    {1, "ibekeys", false},
    {2, "ibeTokens", true},
    {33, "ibekeyspbe", false},
    {34, "ibetokenspbe", true},
    {257, "signkeys", false},
    {261, "keyandcert", false},
    {289, "signkeyspbe", false},
    {293, "keyandcertpbe", false},
    {337, "symkeys", false},
    {369, "symkeyspbe", false},
    {513, "signcerts", false},
    {545, "signcertspbe", false},
    {769, "currentdistrict", false},
    {770, "params", false},
    {774, "ietfparams", false},
    {801, "currentdistrictpbe", false},
    {802, "paramspbe", false},
    {806, "ietfparamspbe", false},
    {1281, "policyxml", false},
    {1313, "policyxmlpbe", false},
    {1537, "ibecacheentry", false},
    {1569, "ibecacheentrypbe", false},
    {1793, "ktbcacheentry", false},
    {1809, "merchkeycacheentry", false},
    {4097, nullptr, false},
    {4609, nullptr, false},
    {1041, nullptr, false},
    {4, "ActiveEnrollments", true},
    {17, "Keys", false},
    {18, "Tokens", true},
    {162, "Tokens", true},
    {273, "SigningKeys", false},
    {277, "signingkeyandcert", false},
    {353, "symmetrickeys", false},
    {529, "SigningCerts", false},
};

// The separator of the file context ('/' when it has none to tell).
bool separatorOf(ZkFileCtx *fileCtx, char separator[3], std::uint32_t &length) {
    // Only a reported length of 1 or 2 is accepted from the callback. A missing callback, an error
    // or another length ends in '/', and the answer is true either way, which is why callers do
    // not test it.
    length = 0;
    if (fileCtx != nullptr && fileCtx->GetDirectorySeparator != nullptr &&
        fileCtx->GetDirectorySeparator(fileCtx, separator, 3, &length) == 0 && length > 0 && length < 3)
        return true;
    separator[0] = '/';
    length = 1;
    return true;
}

// Replaces the three arrays by larger ones. All three are allocated before the list is touched, so
// on failure it keeps its old arrays, count and capacity and stays usable. capacity must not be
// below list->count, since that many entries are copied over.
bool growList(ZkLibCtx *ctx, CorxFileList *list, std::uint32_t capacity, const char *function) {
    ZkMemoryCtx *memory = memoryOfCtx(ctx);
    auto *names = static_cast<char **>(qbr::tableAlloc(memory, capacity * sizeof(char *), 0, function, __LINE__));
    auto *times =
        static_cast<std::uint32_t *>(qbr::tableAlloc(memory, capacity * sizeof(std::uint32_t), 0, function, __LINE__));
    auto *sizes =
        static_cast<std::uint32_t *>(qbr::tableAlloc(memory, capacity * sizeof(std::uint32_t), 0, function, __LINE__));
    if (names == nullptr || times == nullptr || sizes == nullptr) {
        qbr::tableFree(memory, names);
        qbr::tableFree(memory, times);
        qbr::tableFree(memory, sizes);
        return false;
    }
    std::memset(names, 0, capacity * sizeof(char *));
    std::memset(times, 0, capacity * sizeof(std::uint32_t));
    std::memset(sizes, 0, capacity * sizeof(std::uint32_t));
    // The name pointers move to the new array while the strings behind them stay where they are,
    // so below only the old arrays are freed, not the names. A list without entries may have no
    // arrays to copy from.
    if (list->count > 0) {
        std::memcpy(names, list->names, list->count * sizeof(char *));
        std::memcpy(times, list->times, list->count * sizeof(std::uint32_t));
        std::memcpy(sizes, list->sizes, list->count * sizeof(std::uint32_t));
    }
    qbr::tableFree(memory, list->names);
    qbr::tableFree(memory, list->times);
    qbr::tableFree(memory, list->sizes);
    list->names = names;
    list->times = times;
    list->sizes = sizes;
    list->capacity = capacity;
    return true;
}

// Appends one entry with its time already in seconds.
bool appendEntry(ZkLibCtx *ctx, CorxFileList *list, const char *name, std::uint32_t nameLength,
                 std::uint32_t seconds, std::uint32_t size, const char *function) {
    // Capacity grows by five at a time: a zeroed list goes to 5 on its first entry and to 10 on
    // its sixth.
    if (list->count >= list->capacity && !growList(ctx, list, list->capacity + 5, function))
        return false;
    // The list takes its own copy, so the caller may reuse or free name at once. The count is
    // raised last: CorxFileListFree frees the names below count, and each of those must be set.
    char *copy = allocText(ctx, nameLength, function, __LINE__);
    if (copy == nullptr)
        return false;
    std::memcpy(copy, name, nameLength);
    list->names[list->count] = copy;
    list->times[list->count] = seconds;
    list->sizes[list->count] = size;
    ++list->count;
    return true;
}

// A missing time, or one that cannot be converted, becomes 0 instead of an error, so a file with
// an odd time is still listed.
std::uint32_t secondsOf(ZkLibCtx *ctx, const ZkTime *time) {
    std::uint32_t seconds = 0;
    if (time == nullptr || CorxConvertTimeToSeconds(ctx, time, &seconds) != 0)
        return 0;
    return seconds;
}

#ifndef _WIN32 // only the Unix directory walk starts a list of its own
// The zeroed list has count and capacity 0, which makes the first appendEntry allocate the arrays.
CorxFileList *newList(ZkLibCtx *ctx, const char *function) {
    auto *list = static_cast<CorxFileList *>(qbr::tableAlloc(memoryOfCtx(ctx), sizeof(CorxFileList), 0, function,
                                                             __LINE__));
    if (list != nullptr)
        std::memset(list, 0, sizeof(CorxFileList));
    return list;
}
#endif

// The root of a link: the configured directory or a fresh default root
// (owned through *allocated).
int rootOf(const CorxFileStoreNaming *link, bool forceDefault, const char *&root, std::uint32_t &rootLength,
           char *&allocated) {
    // Stays null when the configured directory is used, as root then only borrows the link's own
    // string. Callers free allocated, never root, and must not do so before they have finished
    // with root.
    allocated = nullptr;
    if (link->directory != nullptr && link->directoryLength > 0 && !forceDefault) {
        root = link->directory;
        rootLength = link->directoryLength;
        return 0;
    }
    // Reached when no directory is configured or when forceDefault sets a configured one aside.
    // The link's own function goes before the platform's.
    CorxDirectoryFunction function =
        link->directoryFunction != nullptr ? link->directoryFunction : kPlatformDirectoryFunction;
    if (int status = function(link->ctx, &allocated, &rootLength); status != 0)
        return status;
    root = allocated;
    return 0;
}

} // namespace

namespace qbr::filestore {

// Answers a row of the static table, which is never freed, or null for an unknown kind. Callers
// have to test for null before they read the directory.
const FileKind *findFileKind(std::uint32_t kind) {
    for (const FileKind &row : kKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

// Stricter than a check for "." and ".." alone: the text is joined into a path unsplit, so it must
// not bring separators of its own. Names such as "..." or ".a" are accepted.
bool isPathComponent(const char *text, std::uint32_t length) {
    if (text == nullptr || length == 0)
        return false;
    if ((length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.'))
        return false;
    // Both slashes are refused whatever separator the file context uses. A zero byte is refused
    // because the finished path is handed on as a C string and would end there.
    for (std::uint32_t i = 0; i < length; ++i)
        if (text[i] == '/' || text[i] == '\\' || text[i] == '\0')
            return false;
    return true;
}

// Writes base64 of the digest with two changes that suit a file name: '/' becomes '^', and the
// padding becomes 'E'. Three bytes of 0xFF give v = 0xFFFFFF, four times index 63, so "////" and
// in the end "^^^^". out gets no terminator; callers add their own.
void hashedNameOfDigest(const std::uint8_t digest[20], char out[kHashedNameLength]) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint32_t at = 0;
    // Twenty bytes make six full groups and a last one of two bytes. At i = 18 the byte at 19
    // exists and the one at 20 does not, so that group ends in a single '=' and the name has 7 * 4
    // = 28 characters.
    for (std::uint32_t i = 0; i < 20; i += 3) {
        const std::uint32_t v = (std::uint32_t(digest[i]) << 16) | (i + 1 < 20 ? std::uint32_t(digest[i + 1]) << 8 : 0) |
                                (i + 2 < 20 ? digest[i + 2] : 0);
        out[at++] = kAlphabet[v >> 18 & 63];
        out[at++] = kAlphabet[v >> 12 & 63];
        out[at++] = i + 1 < 20 ? kAlphabet[v >> 6 & 63] : '=';
        out[at++] = i + 2 < 20 ? kAlphabet[v & 63] : '=';
    }
    // The replacement runs after the encoding so that it sees the finished padding. As the '=' is
    // always the last character, the 'E' put there cannot be confused with an 'E' that encodes
    // data, which stands earlier.
    bool paddingSeen = false;
    for (std::uint32_t i = 0; i < kHashedNameLength; ++i) {
        if (out[i] == '/')
            out[i] = '^';
        else if (out[i] == '=' && !paddingSeen) {
            out[i] = 'E';
            paddingSeen = true;
        }
    }
}

} // namespace qbr::filestore

// The name is the SHA-1 of first, the name label and second, in that order, encoded by
// hashedNameOfDigest. The result always has kHashedNameLength characters, however long the inputs
// are. Stored files are found again by this name, so the order and the label must stay as they
// are.
int CorxGetNameFromStringsAlloc(ZkLibCtx *ctx, const std::uint8_t *first, std::uint32_t firstLength,
                                const std::uint8_t *second, std::uint32_t secondLength, char **name,
                                std::uint32_t *nameLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxGetNameFromStringsAlloc");
    if (name == nullptr || nameLength == nullptr || (first == nullptr && firstLength > 0) ||
        (second == nullptr && secondLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *name = nullptr;
    *nameLength = 0;
    qbr::digest::Digest digest;
    qbr::digest::setup(digest, qbr::digest::sha1Core());
    qbr::digest::init(digest);
    qbr::digest::update(digest, first, firstLength);
    // Without a second string the label is left out too, and the name is the hash of first alone.
    // Lookups that pass no value depend on this to reach files stored without one.
    if (secondLength > 0) {
        qbr::digest::update(digest, qbr::filestore::kNameLabel, qbr::filestore::kNameLabelLength);
        qbr::digest::update(digest, second, secondLength);
    }
    std::uint8_t d[20];
    qbr::digest::final(digest, d);
    qbr::digest::wipe(digest);
    char encoded[qbr::filestore::kHashedNameLength];
    qbr::filestore::hashedNameOfDigest(d, encoded);
    OPENSSL_cleanse(d, sizeof d);
    char *out = allocText(ctx, qbr::filestore::kHashedNameLength, "CorxGetNameFromStringsAlloc", __LINE__);
    if (out != nullptr)
        std::memcpy(out, encoded, sizeof encoded);
    // Done before the allocation is tested, so the stack copy is cleared on failure as well as on
    // success.
    OPENSSL_cleanse(encoded, sizeof encoded);
    if (out == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *name = out;
    *nameLength = qbr::filestore::kHashedNameLength;
    return 0;
}

// Builds an entry key, not a file name: the prefix as it is, followed by the raw 20-byte SHA-1 of
// value and the label. Here the label comes after the value, whereas CorxGetNameFromStringsAlloc
// hashes it before its second string, so the digests of the two do not match. The key can hold
// zero bytes; *nameLength tells its end, not the terminator.
int CorxGetNameFromStringsCatAlloc(ZkLibCtx *ctx, const std::uint8_t *prefix, std::uint32_t prefixLength,
                                   const std::uint8_t *value, std::uint32_t valueLength, std::uint8_t **name,
                                   std::uint32_t *nameLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxGetNameFromStringsCatAlloc");
    if (name == nullptr || nameLength == nullptr)
        return 0;
    *name = nullptr;
    *nameLength = 0;
    if ((prefix == nullptr && prefixLength > 0) || (value == nullptr && valueLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // An empty value adds no digest, so the key is then the prefix alone.
    const std::uint32_t digestLength = valueLength > 0 ? 20 : 0;
    // The 21 is the digest plus the terminator, which keeps both the sum below and the + 1 inside
    // allocText within 32 bits.
    if (prefixLength > UINT32_MAX - 21)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    char *out = allocText(ctx, prefixLength + digestLength, "CorxGetNameFromStringsCatAlloc", __LINE__);
    if (out == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (prefixLength > 0)
        std::memcpy(out, prefix, prefixLength);
    if (valueLength > 0) {
        qbr::digest::Digest digest;
        qbr::digest::setup(digest, qbr::digest::sha1Core());
        qbr::digest::init(digest);
        qbr::digest::update(digest, value, valueLength);
        qbr::digest::update(digest, qbr::filestore::kNameLabel, qbr::filestore::kNameLabelLength);
        // The digest is written straight behind the prefix; the terminator that allocText set lies
        // just after its 20 bytes.
        qbr::digest::final(digest, reinterpret_cast<std::uint8_t *>(out) + prefixLength);
        qbr::digest::wipe(digest);
    }
    *name = reinterpret_cast<std::uint8_t *>(out);
    *nameLength = prefixLength + digestLength;
    return 0;
}

// Joins base and up to three parts, with a separator before each part. A null part is skipped
// along with its separator, while an empty part that is not null still adds one. Base "/r" with
// "Keys", null and "ab" gives "/r/Keys/ab", 2 + 5 + 3 = 10 characters. The parts are not checked
// here; callers do that beforehand.
int CorxCombineStringsForPathAlloc(ZkLibCtx *ctx, ZkFileCtx *fileCtx, const char *base, std::uint32_t baseLength,
                                   const char *s1, std::uint32_t l1, const char *s2, std::uint32_t l2, const char *s3,
                                   std::uint32_t l3, char **out, std::uint32_t *outLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxCombineStringsForPathAlloc");
    if (out == nullptr || outLength == nullptr || (base == nullptr && baseLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *out = nullptr;
    *outLength = 0;
    char separator[3] = {};
    std::uint32_t separatorLength = 0;
    separatorOf(fileCtx, separator, separatorLength);
    const char *parts[3] = {s1, s2, s3};
    const std::uint32_t lengths[3] = {l1, l2, l3};
    // Summed in 64 bits because four 32-bit lengths can exceed 32 bits. The test below also
    // refuses UINT32_MAX itself, which would leave no room for the terminator.
    std::uint64_t total = baseLength;
    for (int i = 0; i < 3; ++i)
        if (parts[i] != nullptr)
            total += separatorLength + std::uint64_t(lengths[i]);
    if (total >= UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    char *text = allocText(ctx, static_cast<std::uint32_t>(total), "CorxCombineStringsForPathAlloc", __LINE__);
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t at = 0;
    if (baseLength > 0)
        std::memcpy(text, base, baseLength);
    at = baseLength;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] == nullptr)
            continue;
        std::memcpy(text + at, separator, separatorLength);
        at += separatorLength;
        if (lengths[i] > 0)
            std::memcpy(text + at, parts[i], lengths[i]);
        at += lengths[i];
    }
    *out = text;
    *outLength = at;
    return 0;
}

#ifndef _WIN32 // the Windows key store has its own root
static int unixQyDirectory(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength);

// The string and vector used inside can throw. Exceptions stop here and become a memory status,
// since callers reach this through a function pointer and look only at the status.
int CorxUnixGetQyDirectoryAlloc(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength) {
    try {
        return unixQyDirectory(ctx, root, rootLength);
    } catch (...) {
        return ErrorSite(ctx, nullptr, kSource, "CorxUnixGetQyDirectoryAlloc").raise(ZK_ERROR_MEMORY, __LINE__);
    }
}

static int unixQyDirectory(ZkLibCtx *ctx, char **root, std::uint32_t *rootLength) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxUnixGetQyDirectoryAlloc");
    if (root == nullptr || rootLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *root = nullptr;
    *rootLength = 0;
    std::string base;
    const char *home = std::getenv("HOME");
    // A HOME that is set and not empty is final: if it is a relative path, the call fails further
    // down and does not turn to the password entry.
    if (home != nullptr && home[0] != '\0') {
        base = home;
    } else {
        // Never the working directory: the password entry's home.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd *found = nullptr;
        int rc = 0;
        // ERANGE means the buffer was too small for the entry, so it is doubled and the lookup
        // repeated. From 16384 bytes that takes six doublings to reach 1 MiB, where the loop gives
        // up. A result of 0 with found still null means that the user has no entry.
        while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (rc == 0 && found != nullptr && found->pw_dir != nullptr)
            base = found->pw_dir;
    }
    // Catches both an unknown home and a relative one. A relative root would move with the working
    // directory of the process.
    if (base.empty() || base[0] != '/')
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    // Avoids a doubled slash: "/home/a" and "/home/a/" both lead to "/home/a/.Corvane".
    if (base.back() != '/')
        base += '/';
    base += kFolderName;
    if (base.size() >= UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_FILE_NAME, __LINE__);
    char *text = allocText(ctx, static_cast<std::uint32_t>(base.size()), "CorxUnixGetQyDirectoryAlloc", __LINE__);
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(text, base.data(), base.size());
    *root = text;
    *rootLength = static_cast<std::uint32_t>(base.size());
    return 0;
}
#endif

// Appends a copy of name with its time and size. A failed append leaves the entries already in the
// list as they were. A null time is allowed and recorded as 0.
int CorxAddNameToNameList(ZkLibCtx *ctx, const char *name, std::uint32_t nameLength, const ZkTime *time,
                          std::uint32_t size, CorxFileList *list) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxAddNameToNameList");
    if (list == nullptr || (name == nullptr && nameLength > 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!appendEntry(ctx, list, name, nameLength, secondsOf(ctx, time), size, "CorxAddNameToNameList"))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// Appends the entries of src to dst with copies of the names, so each list is freed on its own. An
// empty or null src succeeds even when dst is null, which lets a directory without a list be
// merged without a test.
int CorxCopyFileList(ZkLibCtx *ctx, const CorxFileList *src, CorxFileList *dst) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxCopyFileList");
    if (src == nullptr || src->count == 0)
        return 0;
    if (dst == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Makes room once for all entries instead of five at a time. With 3 entries in dst, a capacity
    // of 5 and 4 to add, 5 is below 7 and the capacity becomes 12, so the appends below need not
    // grow it.
    if (dst->capacity < dst->count + src->count &&
        !growList(ctx, dst, dst->count + src->count + 5, "CorxCopyFileList"))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // If a copy fails midway, the entries appended so far stay in dst and still belong to it; dst
    // is not rolled back.
    for (std::uint32_t i = 0; i < src->count; ++i)
        if (!appendEntry(ctx, dst, src->names[i], static_cast<std::uint32_t>(std::strlen(src->names[i])),
                         src->times[i], src->sizes[i], "CorxCopyFileList"))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// Frees the names, the arrays and the list itself, then clears the caller's pointer, so a second
// call does nothing. ctx must carry the memory the list was made in.
void CorxFileListFree(ZkLibCtx *ctx, CorxFileList **list) {
    if (list == nullptr || *list == nullptr)
        return;
    ZkMemoryCtx *memory = memoryOfCtx(ctx);
    CorxFileList *l = *list;
    for (std::uint32_t i = 0; i < l->count; ++i)
        qbr::tableFree(memory, l->names[i]);
    qbr::tableFree(memory, l->names);
    qbr::tableFree(memory, l->times);
    qbr::tableFree(memory, l->sizes);
    qbr::tableFree(memory, l);
    *list = nullptr;
}

#ifndef _WIN32 // the Windows key store walks directories its own way
static int unixFileList(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list);

// Subdirectories are walked through this function too, so an exception in a nested walk comes back
// to its parent as a status.
int CorxUnixGetFileListAlloc(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list) {
    try {
        return unixFileList(ctx, path, recurse, list);
    } catch (...) {
        return ErrorSite(ctx, nullptr, kSource, "CorxUnixGetFileListAlloc").raise(ZK_ERROR_MEMORY, __LINE__);
    }
}

static int unixFileList(ZkLibCtx *ctx, const char *path, int recurse, CorxFileList **list) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxUnixGetFileListAlloc");
    if (list == nullptr || path == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *list = nullptr;
    DIR *dir = opendir(path);
    // *list is still null with status 0 here, whereas an existing but empty directory gives a list
    // with count 0. Callers have to handle both forms.
    if (dir == nullptr)
        return 0; // an absent directory is an empty store
    CorxFileList *result = newList(ctx, "CorxUnixGetFileListAlloc");
    if (result == nullptr) {
        closedir(dir);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    int status = 0;
    std::string full;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        full.assign(path);
        full += '/';
        full += entry->d_name;
        struct stat info {};
        // lstat describes a link itself and not its target, which the test for links below depends
        // on; stat would report the target's type and the link would go unnoticed.
        if (lstat(full.c_str(), &info) != 0) {
            if (errno == ENOENT)
                continue; // gone since the directory was read
            status = err.raiseExternal(ZK_ERROR_FILE_ATTRIBUTES, static_cast<std::uint32_t>(errno), __LINE__);
            break;
        }
        if (S_ISLNK(info.st_mode))
            continue; // never followed: nothing outside the root is reached
        if (S_ISDIR(info.st_mode)) {
            if (!recurse)
                continue;
            CorxFileList *inner = nullptr;
            status = CorxUnixGetFileListAlloc(ctx, full.c_str(), recurse, &inner);
            // The names are copied into result, so the inner list is freed right after, whether or
            // not the copy succeeded. Each name already holds the full path from the starting
            // directory and needs no prefix.
            if (status == 0)
                status = CorxCopyFileList(ctx, inner, result);
            CorxFileListFree(ctx, &inner);
            if (status != 0) {
                err.pass(status, __LINE__);
                break;
            }
            continue;
        }
        // Pipes, sockets and devices are left out; only regular files count as store entries.
        if (!S_ISREG(info.st_mode))
            continue;
        // Last access, in UTC.
        std::uint32_t seconds = 0;
        {
            // The time passes through ZkTime so that it is converted by the same routine as times
            // given to CorxAddNameToNameList; one that cannot be converted is recorded as 0.
            ZkTime t = qbr::calendar::utcOfSeconds(static_cast<std::int64_t>(info.st_atime));
            seconds = secondsOf(ctx, &t);
        }
        if (full.size() >= UINT32_MAX ||
            !appendEntry(ctx, result, full.data(), static_cast<std::uint32_t>(full.size()), seconds,
                         static_cast<std::uint32_t>(info.st_size), "CorxUnixGetFileListAlloc")) {
            status = err.raise(ZK_ERROR_MEMORY, __LINE__);
            break;
        }
    }
    closedir(dir);
    // A failure discards all that was collected, and *list stays null: the caller gets a whole
    // listing or none.
    if (status != 0) {
        CorxFileListFree(ctx, &result);
        return status;
    }
    *list = result;
    return 0;
}
#endif

// Lists the directory sub below the link's root, or the root itself when sub is null. sub is
// joined as given, without a check of its components. The link's own listing function is used when
// there is one, else the platform's.
int CorxGetStorageFileListAlloc(const CorxFileStoreNaming *link, const char *sub, std::uint32_t subLength,
                                int recurse, CorxFileList **list) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource, "CorxGetStorageFileListAlloc");
    if (link == nullptr || list == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *list = nullptr;
    const char *root = nullptr;
    std::uint32_t rootLength = 0;
    char *allocated = nullptr;
    if (int status = rootOf(link, false, root, rootLength, allocated); status != 0)
        return err.pass(status, __LINE__);
    char *path = nullptr;
    std::uint32_t pathLength = 0;
    int status = CorxCombineStringsForPathAlloc(link->ctx, link->fileCtx, root, rootLength, sub, subLength, nullptr,
                                                0, nullptr, 0, &path, &pathLength);
    // The path now holds its own copy of the root, so a default root can be freed before the
    // status is looked at, which covers both outcomes.
    qbr::tableFree(memoryOfCtx(link->ctx), allocated);
    if (status != 0)
        return err.pass(status, __LINE__);
    CorxFileListFunction function =
        link->fileListFunction != nullptr ? link->fileListFunction : kPlatformFileListFunction;
    status = function(link->ctx, path, recurse, list);
    qbr::tableFree(memoryOfCtx(link->ctx), path);
    return err.pass(status, __LINE__);
}

// Gives the path of a record in one of two ways. With listMode the directory of the kind is listed
// and the file at index is taken; otherwise the path is put together from root, directory, extra
// and a last component, without a look at the disk. name and value matter only in the second way,
// index only in the first.
int CorxGetFileNameCombinedAlloc(const CorxFileStoreNaming *link, const char *extra, std::uint32_t extraLength,
                                 const std::uint8_t *name, std::uint32_t nameLength, const std::uint8_t *value,
                                 std::uint32_t valueLength, int listMode, std::uint32_t index, std::uint32_t kind,
                                 char **path, std::uint32_t *pathLength) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource, "CorxGetFileNameCombinedAlloc");
    if (link == nullptr || path == nullptr || pathLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *path = nullptr;
    *pathLength = 0;
    const qbr::filestore::FileKind *row = qbr::filestore::findFileKind(kind);
    if (row == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // Kinds that take no extra component ignore one that is passed, so callers may hand it over
    // for every kind. For the others null means no component, while an empty text that is not null
    // is refused.
    if (!row->extra) {
        extra = nullptr;
        extraLength = 0;
    } else if (extra != nullptr && !qbr::filestore::isPathComponent(extra, extraLength)) {
        // A district name goes into the path as it is: it must stay one
        // component below the root.
        return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
    }
    ZkLibCtx *ctx = link->ctx;
    ZkMemoryCtx *memory = memoryOfCtx(ctx);
    const char *root = nullptr;
    std::uint32_t rootLength = 0;
    char *allocatedRoot = nullptr;
    // For kKindDefaultRootTokens the default root is used even if the link has a directory
    // configured.
    if (int status = rootOf(link, kind == qbr::filestore::kKindDefaultRootTokens, root, rootLength, allocatedRoot);
        status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t subLength = row->subdirectory != nullptr ? static_cast<std::uint32_t>(std::strlen(row->subdirectory)) : 0;
    int status = 0;
    // The directory is listed afresh on each call, so an index means the same file only as long as
    // the directory's content and order do not change between calls.
    if (listMode) {
        char *directory = nullptr;
        std::uint32_t directoryLength = 0;
        status = CorxCombineStringsForPathAlloc(ctx, link->fileCtx, root, rootLength, row->subdirectory, subLength,
                                                extra, extraLength, nullptr, 0, &directory, &directoryLength);
        CorxFileList *list = nullptr;
        if (status == 0) {
            CorxFileListFunction function =
                link->fileListFunction != nullptr ? link->fileListFunction : kPlatformFileListFunction;
            // The listing goes into subdirectories only when an extra component was given and the
            // kind takes one.
            status = function(ctx, directory, row->extra && extraLength > 0, &list);
        }
        qbr::tableFree(memory, directory);
        // A null list stands for an absent directory and is treated like an index past the end. A
        // caller that counts index up from 0 can take ZK_ERROR_ENTRY_NOT_FOUND as the end of the
        // entries.
        if (status == 0 && (list == nullptr || index >= list->count))
            status = err.raise(ZK_ERROR_ENTRY_NOT_FOUND, __LINE__);
        else if (status == 0) {
            const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(list->names[index]));
            char *copy = allocText(ctx, length, "CorxGetFileNameCombinedAlloc", __LINE__);
            if (copy == nullptr)
                status = err.raise(ZK_ERROR_MEMORY, __LINE__);
            else {
                std::memcpy(copy, list->names[index], length);
                *path = copy;
                *pathLength = length;
            }
        } else
            err.pass(status, __LINE__);
        // The chosen name was copied because the list and all its names go away here, on every
        // outcome.
        CorxFileListFree(ctx, &list);
        qbr::tableFree(memory, allocatedRoot);
        return status;
    }
    char *hashed = nullptr;
    std::uint32_t hashedLength = 0;
    const char *last = nullptr;
    std::uint32_t lastLength = 0;
    // Without a name, kKindIdList gets a fixed file name. For other kinds last stays null and the
    // result is the path of the directory itself.
    if (name != nullptr) {
        status = CorxGetNameFromStringsAlloc(ctx, name, nameLength, value, valueLength, &hashed, &hashedLength);
        last = hashed;
        lastLength = hashedLength;
    } else if (kind == qbr::filestore::kKindIdList) {
        last = "idList";
        lastLength = 6;
    }
    if (status == 0)
        status = CorxCombineStringsForPathAlloc(ctx, link->fileCtx, root, rootLength, row->subdirectory, subLength,
                                                extra, extraLength, last, lastLength, path, pathLength);
    // last points into hashed and root may point into allocatedRoot, so both can be freed only
    // after the pieces have been joined.
    qbr::tableFree(memory, hashed);
    qbr::tableFree(memory, allocatedRoot);
    return err.pass(status, __LINE__);
}

// Chooses the form of the name by the link's provider flags: a path for a store that keeps files,
// an entry key for others. A key is built from name and value alone, so extra and kind have no
// influence on it.
int CorxGetFileNameFromValueAlloc(const CorxFileStoreNaming *link, const char *extra, std::uint32_t extraLength,
                                  const std::uint8_t *name, std::uint32_t nameLength, const std::uint8_t *value,
                                  std::uint32_t valueLength, std::uint32_t kind, char **path,
                                  std::uint32_t *pathLength) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource, "CorxGetFileNameFromValueAlloc");
    if (link == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if ((link->providerFlags & qbr::filestore::kProviderFlagFiles) != 0)
        return err.pass(CorxGetFileNameCombinedAlloc(link, extra, extraLength, name, nameLength, value, valueLength,
                                                     0, 0, kind, path, pathLength),
                        __LINE__);
    // What comes back through path is then a byte string that may contain zeros, so callers must
    // go by *pathLength and not by strlen.
    return err.pass(CorxGetNameFromStringsCatAlloc(link->ctx, name, nameLength, value, valueLength,
                                                   reinterpret_cast<std::uint8_t **>(path), pathLength),
                    __LINE__);
}

// A null name asks for the file at index, and any other name for its hashed path, where index is
// ignored. No value is passed on, so the hash covers the name alone.
int CorxGetFileNameValIndexAlloc(const CorxFileStoreNaming *link, const char *extra, std::uint32_t extraLength,
                                 const std::uint8_t *name, std::uint32_t nameLength, std::uint32_t index,
                                 std::uint32_t kind, char **path, std::uint32_t *pathLength) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource, "CorxGetFileNameValIndexAlloc");
    return err.pass(CorxGetFileNameCombinedAlloc(link, extra, extraLength, name, nameLength, nullptr, 0,
                                                 name == nullptr, index, kind, path, pathLength),
                    __LINE__);
}

// Names a cache entry by two quarters of its reference, the first and the third, together with
// value. References that differ only in the second or fourth quarter therefore get the same name.
int CorxGetCacheEntryFileNameAlloc(const CorxFileStoreNaming *link, std::uint32_t kind, const std::uint8_t *reference,
                                   std::uint32_t referenceLength, const std::uint8_t *value,
                                   std::uint32_t valueLength, char **path, std::uint32_t *pathLength) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource, "CorxGetCacheEntryFileNameAlloc");
    if (link == nullptr || reference == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // The division drops a remainder: 18 bytes give q = 4, so bytes 0 to 3 and 8 to 11 are used
    // and the last two play no part. The name has 8 bytes.
    const std::uint32_t q = referenceLength / 4;
    auto *text = static_cast<std::uint8_t *>(
        qbr::tableAlloc(memoryOfCtx(link->ctx), 2 * q + 1, 0, "CorxGetCacheEntryFileNameAlloc", __LINE__));
    if (text == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(text, reference, q);
    std::memcpy(text + q, reference + 2 * q, q);
    const int status =
        CorxGetFileNameFromValueAlloc(link, nullptr, 0, text, 2 * q, value, valueLength, kind, path, pathLength);
    qbr::tableFree(memoryOfCtx(link->ctx), text);
    return err.pass(status, __LINE__);
}

// Builds the file path of a cache entry and spreads the files over two levels of directories named
// after the first four characters of the hashed name. It does not create these directories. Only
// entry types 12 and 13 are known, and each has a kind of its own.
int CorxDetermineKtbCacheFilenameAlloc(const CorxFileStoreNaming *link, const std::uint8_t *reference,
                                       std::uint32_t referenceLength, std::uint32_t entryType, char **path,
                                       std::uint32_t *pathLength) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource,
                        "CorxDetermineKtbCacheFilenameAlloc");
    if (link == nullptr || reference == nullptr || path == nullptr || pathLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *path = nullptr;
    *pathLength = 0;
    if (entryType != 12 && entryType != 13)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const std::uint32_t kind = entryType == 12 ? qbr::filestore::kKindKtbCache : qbr::filestore::kKindMerchKeyCache;
    // The plain path goes into locals first, so *path stays null on every failure from here on.
    char *p = nullptr;
    std::uint32_t length = 0;
    if (int status = CorxGetFileNameFromValueAlloc(link, nullptr, 0, reference, referenceLength, nullptr, 0, kind,
                                                   &p, &length);
        status != 0)
        return err.pass(status, __LINE__);
    if ((link->providerFlags & qbr::filestore::kProviderFlagFiles) == 0) {
        // Not a file store: the entry key has no directories to fan out.
        *path = p;
        *pathLength = length;
        return 0;
    }
    char separator[3] = {};
    std::uint32_t separatorLength = 0;
    separatorOf(link->fileCtx, separator, separatorLength);
    // The hashed name follows the last separator; it needs 28 characters.
    std::uint32_t i = length;
    // Stops one past the last separator, or at 1 when there is none beyond the first character.
    // The hashed name cannot contain a '/', because hashedNameOfDigest replaced it, so with that
    // separator the search ends at the directory boundary.
    while (i > 1 && p[i - 1] != separator[0])
        --i;
    ZkMemoryCtx *memory = memoryOfCtx(link->ctx);
    // Five characters are the least that can be split: two for each directory level and one for
    // the file.
    if (i <= 1 || length - i < 5) {
        qbr::tableFree(memory, p);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    const std::uint32_t at = i - 1; // index of the separator
    // Two separators are inserted, hence length + 2. allocText sets the terminator, so the copies
    // below move characters only.
    char *out = allocText(link->ctx, length + 2, "CorxDetermineKtbCacheFilenameAlloc", __LINE__);
    if (out == nullptr) {
        qbr::tableFree(memory, p);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // For "/r/k/ABCDEFG" at is 4: seven bytes give "/r/k/AB", then follow a separator, "CD", a
    // separator and the last 12 - 9 = 3 bytes, which makes "/r/k/AB/CD/EFG", 14 characters.
    std::memcpy(out, p, at + 3);
    out[at + 3] = separator[0];
    std::memcpy(out + at + 4, p + at + 3, 2);
    out[at + 6] = separator[0];
    std::memcpy(out + at + 7, p + at + 5, length - (at + 5));
    qbr::tableFree(memory, p);
    *path = out;
    *pathLength = length + 2;
    return 0;
}

// Adds up the sizes of the files in the named directories below the root and gives the sum in
// units of 2^20 bytes. A null entry in names stands for the root itself.
int CorxGetStorageSize(const CorxFileStoreNaming *link, const char *const *names, const std::uint32_t *lengths,
                       std::uint32_t count, std::uint32_t *megabytes) {
    const ErrorSite err(link != nullptr ? link->ctx : nullptr, nullptr, kSource, "CorxGetStorageSize");
    if (link == nullptr || megabytes == nullptr || (count > 0 && (names == nullptr || lengths == nullptr)))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        CorxFileList *list = nullptr;
        // Recursion is off, so only files directly in each directory count, and a directory named
        // twice is counted twice.
        if (int status = CorxGetStorageFileListAlloc(link, names[i], lengths[i], 0, &list); status != 0)
            return err.pass(status, __LINE__);
        for (std::uint32_t j = 0; list != nullptr && j < list->count; ++j)
            total += list->sizes[j];
        CorxFileListFree(link->ctx, &list);
    }
    if (total == 0)
        return 0;
    // Rounded down, but to no less than 1 once there is any content: 500 bytes give 1, and 3670016
    // bytes, three and a half units, give 3. Sums too large for the result are held at UINT32_MAX.
    const std::uint64_t mb = total >> 20;
    *megabytes = mb == 0 ? 1 : (mb > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(mb));
    return 0;
}
