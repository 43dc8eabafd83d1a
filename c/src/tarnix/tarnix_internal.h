// tarnix_internal.h - what the files of the Lumo secure-file calls share:
// the texts of their failures, owning holders, the reader set-up, the
// input chunks, the growing output buffer and the temporary output file.
#pragma once

#include "c/src/holder.h"
#include <cstdint>
#include <string>
#include <utility>

#include "c/src/auth_call.h"
#include "c/src/libctx_record.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/qj_error_codes.h"
#include "quiblumo/qx_tarnix.h"
#include "quiblumo/zk_file.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_tarnix.h"
#include "quiblumo/zk_transport.h"

namespace qx::tarnix {

inline constexpr std::uint32_t kChunk = 16384;

inline constexpr char kPathLength[] = "Failed to determine length of specified output file path.";
inline constexpr char kOpenInput[] = "Failed to open the input file.";
inline constexpr char kInputSize[] = "Failed to determine size of plaintext file.";
inline constexpr char kOpenOutput[] = "Failed to open the output file.";
inline constexpr char kCreateList[] = "Failed to create identity list.";
inline constexpr char kAddIdentity[] = "Failed to add an identity to the identity list.";
inline constexpr char kCreateTarnix[] = "Failed to create Tarnix object.";
inline constexpr char kSetParam[] = "Failed to set a Tarnix parameter.";
inline constexpr char kGetParam[] = "Failed to get Tarnix parameter.";
inline constexpr char kWriteInit[] = "Failed to initialize for Tarnix write.";
inline constexpr char kWriteFinal[] = "Failed final Tarnix write.";
inline constexpr char kReadInit[] = "Failed to initialize for Tarnix read.";
inline constexpr char kReadStep[] = "Failed either update or final read of Tarnix.";
inline constexpr char kWriteOut[] = "Failed writing to Tarnix.";
inline constexpr char kListCount[] = "Failed to get identity list count.";
inline constexpr char kIdentityParam[] = "Failed to get identity parameter.";
inline constexpr char kMismatch[] =
    "The secure file names the reader only in districts other than the one the reader identity belongs to.";
inline constexpr char kNoSender[] = "A version 1 secure file needs a sender.";
inline constexpr char kNoRecipients[] = "No recipients specified.";
inline constexpr char kNotSecureFile[] = "The input is not a secure file.";

// Owning holders (c/src/holder.h); each releases what it still holds.
using IdentityHolder = Holder<ZkIdentityObject, ZkDestroyIdentityObject>;
using ListHolder = Holder<ZkIdentityList, ZkDestroyIdentityList>;
using TransportHolder = Holder<ZkTransportCtx, ZkDestroyTransportCtx>;
using TarnixHolder = Holder<ZkTarnixObject, ZkDestroyTarnixObject>;
using FileHolder = Holder<ZkFileHandle, ZkCloseFile>;

// The output path into the caller's buffer: *length the path's length;
// fits false when the buffer cannot hold it and its terminator (nothing
// copied then).
int copyOutputPath(QjLibCtx *libCtx, const char *path, char *buffer, ZkU32 size, ZkU32 *length, bool &fits,
                   const char *function);

// A reader of the given version (1: the version-1 reader; another: a
// generic reader over the version-2 and version-1 readers) with the eight
// DER coders and the e-mail schema decoder.
int createReader(QjLibCtx *libCtx, ZkU32 version, ZkTarnixObject **reader, const char *function);

// The input file opened for reading, read in wiped chunks of kChunk.
class InputFile {
public:
    explicit InputFile(ZkLibCtx *ctx) : ctx_(ctx), chunk_(ctx->memory) {}
    int open(const char *path, const char *function);
    int size(std::uint64_t &bytes, const char *function);
    // The next chunk into data()/length(); atEnd once the file is exhausted.
    int next(bool &atEnd, const char *function);
    const unsigned char *data() const { return chunk_.data(); }
    ZkU32 length() const { return length_; }

private:
    ZkLibCtx *ctx_;
    FileHolder file_;
    qbr::SecureBuffer chunk_;
    ZkU32 length_ = 0;
    bool end_ = false;
};

// An output buffer grown to what a step asks for; wiped when released.
class Growing {
public:
    explicit Growing(ZkLibCtx *ctx) : buffer_(ctx->memory) {}
    unsigned char *data() const { return buffer_.data(); }
    ZkU32 size() const { return buffer_.empty() ? 0 : buffer_.size(); }
    // false when the table has no block of that size.
    bool grow(ZkU32 needed);

private:
    qbr::SecureBuffer buffer_;
};

// A new file beside the destination, renamed over it by commit(); removed
// unless committed.  With the POSIX file provider loaded (the Lumo
// context's own) the file is made here, exclusively with mode 0600, and
// renamed over the destination in one step.  With another provider loaded
// by the caller as the library context's file context, every step goes
// through that provider, as the input does: the new file is a name not yet
// there (mode 0600 asked), and commit() renames it to the destination.  A
// provider's rename refuses an existing name: a file already there steps
// aside under a new name and is deleted once the new file has its place, or
// put back when it cannot.  Either way the destination never holds a
// partial or unchecked file.
class OutputFile {
public:
    explicit OutputFile(ZkLibCtx *ctx) : ctx_(ctx) {}
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { abandon(); }
    int open(const char *destination, const char *function);
    int write(const unsigned char *data, ZkU32 length, const char *function);
    int commit(const char *function);
    void abandon();

private:
    int openThroughProvider(const char *function);
    int commitThroughProvider(const char *function);
    // A name beside the destination, destination + tag + random letters,
    // that the provider does not have.
    int freshName(const char *tag, std::string &name, const char *function);
    bool providerHas(const char *name) const;

    ZkLibCtx *ctx_;
    int fd_ = -1;
    ZkFileCtx *files_ = nullptr; // the caller's provider, a reference held; NULL: POSIX here
    FileHolder handle_;
    std::string temporary_;
    std::string destination_;
};

// The domain of the district an identity's encoding names (the default
// district when it names none), lower-cased.
int districtDomain(QjLibCtx *libCtx, ZkIdentityObject *identity, std::string &domain, const char *function);

// A common name (lower-cased) of an identity.
int commonName(QjLibCtx *libCtx, ZkIdentityObject *identity, std::string &name, const char *function);

// The two versions of create, and read.
int createV1(QjLibCtx *libCtx, const char *inputPath, const char *outputPath, const char *const *recipients,
             ZkU32 count, const char *sender, const QxAuthParams *auth);
int createV2(QjLibCtx *libCtx, const char *inputPath, const char *outputPath, const char *const *recipients,
             ZkU32 count, const char *sender, const QxAuthParams *auth);
int readInParts(QjLibCtx *libCtx, ZkU32 version, const char *inputPath, const char *outputPath,
                const char *readerText, const QxAuthParams *auth, char *signer, ZkU32 signerSize, ZkU32 *signerLen);

} // namespace qx::tarnix
