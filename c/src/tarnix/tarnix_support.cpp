// tarnix_support.cpp - the pieces every secure-file call uses: the output
// path copy, the reader set-up, input chunks, the growing output buffer,
// the temporary output file and the names of identities.
#include <cstring>
#include <vector>

#include "c/src/tarnix/tarnix_internal.h"
#include "c/src/tarnix/tarnix_output_direct.h"
#include "qbr-core/crypto/object/filectx.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_status.h"

namespace {

// The coders of the secure-file readers: the two PKCS #7 layers, the
// Boneh-Franklin recipients (RFC 5409), the content ciphers, and DSA with
// SHA-1 signers.
ZkDerCoder kReaderCoders[] = {ZkDerCoderPkcs7EnvelopedData, ZkDerCoderPkcs7SignedData, ZkDerCoderBFType1IBE,
                              ZkDerCoderPkcs7AES128CBC,     ZkDerCoder3DESEDEwCBCPad,  ZkDerCoderSHA1,
                              ZkDerCoderDSAwSHA1,           ZkDerCoderDSAPublicKey};
// createReader passes the length of this array as a literal 1, so a second decoder would have to
// be counted there too.
ZkIdentitySchemaDecode kReaderDecoders[] = {ZkIdentitySchemaDecode822Email};

// The readers the version-2 calls try: the version-2 file, then the
// version-1 file.
int readEither(ZkTarnixObject **object, void *info, ZkU32 selector) {
    // The order is the order of the comment above, and the 2 passed below must stay equal to the
    // number of entries.
    static const ZkTarnixImpl impls[] = {ZkTarnix2ImplRead, ZkTarnixImplRead};
    return ZkTarnixImplReadGenericShared(object, info, selector, impls, 2);
}

// Shared by the sizing call and the encoding call in encodedDomain: with different flags the
// length from the first might not suit the second.
constexpr ZkU32 kEncodeDefault = ZK_ID_VERSION_DEFAULT | ZK_ID_FLAG_NO_PARAMS;

// Only A to Z are changed, whatever the locale, so two spellings of a domain compare equal on
// every system.
std::string lowerCase(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The domain named by an identity's encoding ("" for none).
int encodedDomain(ZkLibCtx *ctx, ZkIdentityObject *identity, std::string &domain, const char *function) {
    ZkU32 length = 0;
    int status = ZkEncodeIdentity(identity, kEncodeDefault, nullptr, nullptr, nullptr, nullptr, 0, &length);
    // The first call has no buffer and is expected to fail with the too-small status while setting
    // length. Success would mean an encoding of no bytes, so it is turned into a logic error
    // instead of being passed on as 0.
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return qx::logPass(ctx, status == 0 ? QJ_ERROR_LOGIC : status, function, __LINE__,
                           "Failed to encode the identity.");
    std::vector<unsigned char> der(length);
    status = ZkEncodeIdentity(identity, kEncodeDefault, nullptr, nullptr, nullptr, der.data(), length, &length);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to encode the identity.");
    ZkU32 nameLength = 0;
    status = ZkDecodeIdentityDistrict(ctx, der.data(), length, nullptr, 0, &nameLength);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return qx::logPass(ctx, status == 0 ? QJ_ERROR_LOGIC : status, function, __LINE__,
                           "Failed to decode the identity district.");
    std::string name(nameLength, '\0');
    status = ZkDecodeIdentityDistrict(ctx, der.data(), length, name.data(), nameLength, &nameLength);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to decode the identity district.");
    // nameLength may count a terminator or padding, so the string is cut at its first zero byte
    // before it is searched.
    name.resize(std::strlen(name.c_str()));
    // Keeps what stands before the first '#': "Example.com#12" gives "example.com". Without a '#'
    // find answers npos and the whole name is kept.
    domain = lowerCase(name.substr(0, name.find('#')));
    return 0;
}

} // namespace

namespace qx::tarnix {

int copyOutputPath(QjLibCtx *libCtx, const char *path, char *buffer, ZkU32 size, ZkU32 *length, bool &fits,
                   const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    ZkU32 n = 0;
    if (int s = ZkStrlen(ctx, path, &n); s != 0)
        return logPass(ctx, s, function, __LINE__, kPathLength);
    *length = n;
    // The comparison is strict to leave room for the terminator: a path of 20 characters needs a
    // size of 21. A short or NULL buffer is no error here; the caller learns of it through fits
    // and *length.
    fits = buffer != nullptr && size > n;
    if (fits) {
        std::memcpy(buffer, path, n);
        buffer[n] = '\0';
    }
    return 0;
}

int createReader(QjLibCtx *libCtx, ZkU32 version, ZkTarnixObject **reader, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    ZkPkcs7ReadInfo info{kReaderCoders, static_cast<ZkU32>(sizeof kReaderCoders / sizeof kReaderCoders[0]),
                         kReaderDecoders, 1, nullptr};
    // Any version other than 1 gets the generic reader, so a version-1 file can also be read
    // through the version-2 calls.
    const ZkTarnixImpl impl = version == TARNIX_VERSION_1 ? ZkTarnixImplRead : readEither;
    const int status = ZkCreateTarnixObject(ctx, impl, &info, reader);
    return logPass(ctx, status, function, __LINE__, status != 0 ? kCreateTarnix : nullptr);
}

int InputFile::open(const char *path, const char *function) {
    // The buffer is made once, before the file is opened, and next() reuses it, so each chunk
    // overwrites the one before.
    if (!chunk_.allocate(kChunk, function, __LINE__))
        return logNew(ctx_, QJ_ERROR_MEMORY, function, __LINE__, nullptr);
    const int status = ZkOpenFile(ctx_, nullptr, path, ZK_FILE_OPEN_READ, ZK_FILE_MODE_OWNER_ONLY, &file_.p);
    return logPass(ctx_, status, function, __LINE__, status != 0 ? kOpenInput : nullptr);
}

int InputFile::size(std::uint64_t &bytes, const char *function) {
    const int status = ZkGetFileSize64(file_.p, &bytes);
    return logPass(ctx_, status, function, __LINE__, status != 0 ? kInputSize : nullptr);
}

int InputFile::next(bool &atEnd, const char *function) {
    length_ = 0;
    // Once the end has been seen the file is not read again: further calls give length 0 and atEnd
    // true.
    atEnd = end_;
    if (end_)
        return 0;
    int endFlag = 0;
    ZkU32 count = 0;
    const int status = ZkReadFile(file_.p, kChunk, chunk_.data(), &count, &endFlag);
    // An end reported as a status is no failure. It covers a file whose size is a multiple of
    // kChunk when the last full read did not flag the end.
    if (status == ZK_ERROR_FILE_END_OF_FILE) {
        end_ = atEnd = true;
        return 0;
    }
    if (status != 0)
        return logPass(ctx_, status, function, __LINE__, kOpenInput);
    length_ = count;
    // A short read also counts as the end. A file of 40000 bytes gives 16384, 16384 and then 7232
    // with atEnd already true, so callers must use the data before they stop.
    end_ = endFlag != 0 || count < kChunk;
    atEnd = end_;
    return 0;
}

bool Growing::grow(ZkU32 needed) {
    // The block never shrinks, and asking an empty buffer for 0 bytes succeeds without an
    // allocation.
    if (needed <= size())
        return true;
    return buffer_.allocate(needed, "qx::tarnix::Growing", __LINE__);
}

int OutputFile::open(const char *destination, const char *function) {
    destination_ = destination;
    void *loaded = nullptr;
    // A failed query, no provider and the POSIX provider all lead to the direct calls below. From
    // here on files_ being set or not tells every other method which way was taken.
    if (ZkGetLibCtxParam(ctx_, ZkLibCtxParamFileCtx, &loaded) == 0 && loaded != nullptr &&
        static_cast<ZkFileCtx *>(loaded)->providerWord != qbr::kFileProviderPOSIX) {
        auto *files = static_cast<ZkFileCtx *>(loaded);
        if (int s = ZkAcquireObjectReference(reinterpret_cast<ZkObject *>(files)); s != 0)
            return logPass(ctx_, s, function, __LINE__, kOpenOutput);
        // Set only once the reference is held, because abandon() releases whatever files_ points
        // to.
        files_ = files;
        return openThroughProvider(function);
    }
    // The direct functions record nothing themselves, so their status starts a new error entry,
    // while failures of toolkit calls are passed along with logPass.
    if (int s = directOpen(destination_, &fd_, temporary_); s != 0)
        return logNew(ctx_, s, function, __LINE__, kOpenOutput);
    return 0;
}

int OutputFile::freshName(const char *tag, std::string &name, const char *function) {
    // The provider has no exclusive open: a name is taken only once an
    // open for reading says that nothing is there.
    constexpr int kAttempts = 8;
    constexpr ZkU32 kLetters = 12;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned char random[kLetters];
        if (int s = ZkGenerateRandomBytesLibCtx(ctx_, nullptr, random, kLetters); s != 0)
            return logPass(ctx_, s, function, __LINE__, kOpenOutput);
        // The suffix is added to the full destination path, so the new name lies in the same
        // directory and the later rename does not leave it.
        name = destination_ + tag;
        // The remainder keeps each byte within a to z: 27 % 26 is 1 and gives 'b'.
        for (unsigned char r : random)
            name += static_cast<char>('a' + r % 26);
        if (!providerHas(name.c_str()))
            return 0;
    }
    // Eight names in a row were already there; giving up keeps the loop finite.
    return logNew(ctx_, ZK_ERROR_FILE_OPEN, function, __LINE__, kOpenOutput);
}

bool OutputFile::providerHas(const char *name) const {
    FileHolder probe;
    // Every status other than 0 reads as "not there". The holder closes the probe on return, so it
    // is not open when commit renames the same file.
    return ZkOpenFile(ctx_, files_, name, ZK_FILE_OPEN_READ, 0, &probe.p) == 0;
}

int OutputFile::openThroughProvider(const char *function) {
    std::string name;
    if (int s = freshName(".qxtmp-", name, function); s != 0)
        return s;
    const int status =
        ZkOpenFile(ctx_, files_, name.c_str(), ZK_FILE_OPEN_CREATE, ZK_FILE_MODE_OWNER_ONLY, &handle_.p);
    if (status != 0)
        return logPass(ctx_, status, function, __LINE__, kOpenOutput);
    // The name is stored only after the file has been created, so abandon() cannot delete
    // something this object did not make.
    temporary_ = std::move(name);
    return 0;
}

int OutputFile::write(const unsigned char *data, ZkU32 length, const char *function) {
    if (files_ != nullptr) {
        const int status = ZkWriteFile(handle_.p, data, length);
        return logPass(ctx_, status, function, __LINE__, status != 0 ? kWriteOut : nullptr);
    }
    const int status = directWrite(fd_, data, length);
    return status == 0 ? 0 : logNew(ctx_, status, function, __LINE__, kWriteOut);
}

int OutputFile::commit(const char *function) {
    if (files_ != nullptr)
        return commitThroughProvider(function);
    // On failure temporary_ keeps its name, and the destructor then deletes the file. A close
    // failure is reported as a write failure, since the data may not have reached the disk.
    if (int s = directCommit(&fd_, temporary_, destination_); s != 0)
        return logNew(ctx_, s, function, __LINE__, s == ZK_ERROR_FILE_CLOSE ? kWriteOut : kOpenOutput);
    // The file now bears the destination's name; with temporary_ empty the destructor has nothing
    // left to delete.
    temporary_.clear();
    return 0;
}

int OutputFile::commitThroughProvider(const char *function) {
    // The provider's close hands the data to its device (and reports it).
    if (int s = ZkCloseFile(&handle_.p); s != 0)
        return logPass(ctx_, s, function, __LINE__, kWriteOut);
    // A provider's rename refuses an existing name: a file already at the
    // destination steps aside first and comes back if the new one cannot
    // take its place, so that a failure loses neither.
    std::string aside;
    // aside stays empty when the destination is free, and the steps below take that to mean there
    // is nothing to put back or delete. With "out.bin" present it becomes "out.bin.qxold-" and
    // twelve letters.
    if (providerHas(destination_.c_str())) {
        if (int s = freshName(".qxold-", aside, function); s != 0)
            return s;
        if (int s = files_->RenameFile(files_, destination_.c_str(), aside.c_str()); s != 0)
            return logPass(ctx_, s, function, __LINE__, kOpenOutput);
    }
    if (int s = files_->RenameFile(files_, temporary_.c_str(), destination_.c_str()); s != 0) {
        if (!aside.empty())
            files_->RenameFile(files_, aside.c_str(), destination_.c_str());
        // The status returned is that of the failed rename, whatever came of putting the old file
        // back. temporary_ is still set, so the destructor removes the new file.
        return logPass(ctx_, s, function, __LINE__, kOpenOutput);
    }
    temporary_.clear();
    // The old file is gone from the destination; one that cannot be
    // deleted stays under its aside name.
    if (!aside.empty())
        ZkDeleteFile(ctx_, files_, aside.c_str());
    return 0;
}

void OutputFile::abandon() {
    if (files_ != nullptr) {
        // Closed before it is deleted: a provider may refuse to delete an
        // open file.
        ZkCloseFile(&handle_.p);
        if (!temporary_.empty())
            ZkDeleteFile(ctx_, files_, temporary_.c_str());
        temporary_.clear();
        // Clearing files_ along with the release makes a second call harmless: it falls through to
        // directAbandon with no descriptor and no name.
        ZkReleaseObjectReferencePtr(reinterpret_cast<ZkObject *>(std::exchange(files_, nullptr)));
        return;
    }
    directAbandon(&fd_, temporary_);
    temporary_.clear();
}

int districtDomain(QjLibCtx *libCtx, ZkIdentityObject *identity, std::string &domain, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    if (int s = encodedDomain(ctx, identity, domain, function); s != 0)
        return s;
    // An empty string is encodedDomain's answer for an encoding without a district, not a failure.
    if (!domain.empty())
        return 0;
    // No district named: the default one, as an application identity
    // without a district resolves.
    IdentityHolder fallback;
    if (int s = QxConstructIBSEIdentityFromString(libCtx, "default", QX_IBSE_AES_CBC, &fallback.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    // The default identity goes through the same encoding and lower-casing, so its domain can be
    // compared directly with one that was named.
    return encodedDomain(ctx, fallback.p, domain, function);
}

int commonName(QjLibCtx *libCtx, ZkIdentityObject *identity, std::string &name, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    void *out = nullptr;
    const int status = ZkGetIdentityParam(identity, ZkIdentityParamCommonName, &out);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, kIdentityParam);
    const auto *item = static_cast<const ZkItem *>(out);
    // The item's own length sets the size of the string, so the bytes need no terminator.
    name.assign(reinterpret_cast<const char *>(item->data), item->len);
    return 0;
}

} // namespace qx::tarnix
