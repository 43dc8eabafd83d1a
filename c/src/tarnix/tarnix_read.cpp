// tarnix_read.cpp - a secure file decrypted for the caller's identity into
// an output file that appears only after its signature has been checked.
#include "c/src/tarnix/tarnix_feed.h"
#include "c/src/tarnix/tarnix_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_pkcs7.h"
#include "quiblumo/zk_status.h"

namespace {

// Decrypts a secure file for one reader and gives the plaintext its final name only after the
// signature check. Input chunks go to feed, whose sink writes into an OutputFile and whose choose
// callback picks the recipient entry and creates the transport that the signature check uses
// again. A return before commit leaves the temporary file to OutputFile's destructor, which
// removes it. The exported calls check the arguments and copy the output path first; the form
// taking authMethod and authInfo converts them and calls the other.
constexpr char kSource[] = "c/src/tarnix/tarnix_read";
constexpr char kV1[] = "QxReadTarnixV1InParts";
constexpr char kV2[] = "QxReadTarnixV2InParts";
constexpr char kAuthRead[] = "qxAuth_ReadTarnix";

} // namespace

namespace qx::tarnix {

namespace {

// The caller's entry among the recipients: the first whose common name is
// the reader identity's and whose district is the one that identity
// resolves to.  Names matching only in other districts: 686, nothing
// asked of any server.  No name matching: an index past the list, which
// the reader refuses with its own status.
int chooseRecipient(QjLibCtx *libCtx, ZkTarnixObject *reader, const char *readerText, const QxAuthParams *auth,
                    TransportHolder &transport, const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    void *out = nullptr;
    if (int s = ZkGetTarnixParam(reader, ZkTarnixParamRecipientList, &out); s != 0)
        return logPass(ctx, s, function, __LINE__, kGetParam);
    auto *list = static_cast<ZkIdentityList *>(out);
    ZkU32 count = 0, last = 0;
    if (int s = ZkGetIdentityListCount(list, &count, &last); s != 0)
        return logPass(ctx, s, function, __LINE__, kListCount);
    IdentityHolder me;
    if (int s = QxConstructQZIdentityFromString(libCtx, readerText, &me.p); s != 0)
        return logPass(ctx, s, function, __LINE__, nullptr);
    std::string myName, myDomain;
    if (int s = commonName(libCtx, me.p, myName, function); s != 0)
        return s;
    // Both sides of the later comparison come from districtDomain, so an entry that names no
    // district matches a reader whose district is the default one.
    if (int s = districtDomain(libCtx, me.p, myDomain, function); s != 0)
        return s;
    bool nameSeen = false;
    ZkIdentityObject *chosen = nullptr;
    // Starts one past the highest index, so that it names no entry unless the loop finds one: with
    // last = 2 it is 3. For an empty list it is 0, which names no entry either.
    ZkU32 index = count == 0 ? 0 : last + 1;
    for (ZkU32 i = 0; count != 0 && i <= last && chosen == nullptr; ++i) {
        ZkIdentityObject *entry = nullptr;
        if (ZkGetIdentityListIdentity(list, i, &entry) != 0)
            continue;
        std::string name;
        if (int s = commonName(libCtx, entry, name, function); s != 0)
            return s;
        // The name is compared first, so the district is worked out only for entries that could be
        // the reader's. A failure in either lookup ends the search, unlike an index without an
        // identity, which is passed over.
        if (name != myName)
            continue;
        nameSeen = true;
        std::string domain;
        if (int s = districtDomain(libCtx, entry, domain, function); s != 0)
            return s;
        if (domain == myDomain) {
            chosen = entry;
            index = i;
        }
    }
    if (chosen == nullptr && nameSeen)
        return logNew(ctx, QJ_ERROR_DISTRICT_MISMATCH, function, __LINE__, kMismatch);
    // The transport is made for the list's entry and kept in the caller's holder, because
    // readInParts needs it again for the signature. Without a match it stays as it came in.
    if (chosen != nullptr)
        if (int s = QxintCreateTransportCtxWithAuth(libCtx, chosen, auth, &transport.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
    ZkPkcs7RecipientIndexInfo info{index, nullptr, nullptr, transport.p};
    const int status = ZkSetTarnixParam(reader, ZkTarnixParamRecipientIndex, &info);
    return logPass(ctx, status, function, __LINE__, status != 0 ? kSetParam : nullptr);
}

} // namespace

int readInParts(QjLibCtx *libCtx, ZkU32 version, const char *inputPath, const char *outputPath,
                const char *readerText, const QxAuthParams *auth, char *signer, ZkU32 signerSize, ZkU32 *signerLen) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    const bool v1 = version == TARNIX_VERSION_1;
    const char *function = v1 ? kV1 : kV2;
    InputFile input(ctx);
    if (int s = input.open(inputPath, function); s != 0)
        return s;
    // Opened before the first chunk is read, so a destination that cannot be written fails before
    // anything is decrypted.
    OutputFile output(ctx);
    if (int s = output.open(outputPath, function); s != 0)
        return s;
    TarnixHolder reader;
    if (int s = createReader(libCtx, version, &reader.p, function); s != 0)
        return s;
    if (int s = ZkTarnixReadInit(reader.p); s != 0)
        return logPass(ctx, s, function, __LINE__, kReadInit);

    TransportHolder transport;
    Growing out(ctx);
    bool chosen = false;
    // The sink writes to the temporary file only; nothing decrypted here is visible under the
    // destination's name yet.
    auto sink = [&](const unsigned char *data, ZkU32 length) { return output.write(data, length, function); };
    auto choose = [&] { return chooseRecipient(libCtx, reader.p, readerText, auth, transport, function); };
    for (bool atEnd = false; !atEnd;) {
        if (int s = input.next(atEnd, function); s != 0)
            return s;
        // The last chunk can arrive together with atEnd, so it has to be fed before the loop
        // condition is tested again.
        if (input.length() != 0)
            if (int s = feed(ctx, reader.p, false, input.data(), input.length(), out, chosen, sink, choose, function);
                s != 0)
                return s;
    }
    // The closing call carries no data and runs once, after the loop and before the signature
    // check, which needs the reader to have finished.
    if (int s = feed(ctx, reader.p, true, nullptr, 0, out, chosen, sink, choose, function); s != 0)
        return s;
    // Input that raised no error but never got as far as choosing a recipient is refused here,
    // before a signature check is tried on it.
    if (!chosen)
        return logNew(ctx, QJ_ERROR_INVALID_TARNIX_MSG, function, __LINE__, kNotSecureFile);

    // The output lands only once the signature is verified.
    const int verified = v1 ? QxintVerifyV1QZSignature(libCtx, reader.p, transport.p, signer, signerSize, signerLen)
                            : QxintVerifyV2QZSignature(libCtx, reader.p, transport.p, signer, signerSize, signerLen);
    // Returning here skips commit, so the decrypted temporary is deleted and a file already at the
    // destination stays as it was.
    if (verified != 0)
        return verified;
    return output.commit(function);
}

} // namespace qx::tarnix

extern "C" ZK_EXPORT int qxAuth_ReadTarnix(QjLibCtx *libCtx, ZkU32 version, const char *inputPath,
                                           const char *outputPath, const char *reader, ZkU32 /*reserved*/,
                                           const QxAuthParams *auth, char *signer, ZkU32 signerSize,
                                           ZkU32 *signerLen, char *outPath, ZkU32 outPathSize, ZkU32 *outPathLen) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kAuthRead);
    return qbr::guarded(site, [&] {
        // outPath is not tested here because copyOutputPath takes NULL as a buffer that does not
        // fit. signer may be NULL only with a size of 0.
        if (inputPath == nullptr || outputPath == nullptr || reader == nullptr || auth == nullptr ||
            signerLen == nullptr || outPathLen == nullptr || (signer == nullptr && signerSize != 0))
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *signerLen = 0;
        bool fits = false;
        if (int s = qx::tarnix::copyOutputPath(libCtx, outputPath, outPath, outPathSize, outPathLen, fits, kAuthRead);
            s != 0)
            return s;
        const int status = qx::tarnix::readInParts(libCtx, version, inputPath, outputPath, reader, auth, signer,
                                                   signerSize, signerLen);
        if (status != 0)
            return status;
        // Told only after the read has succeeded, so with this status the output file is already
        // in place and *outPathLen holds the path's length. A 20-character path needs 21 bytes.
        if (!fits)
            return static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL);
        qj_clearErrorStack(libCtx);
        return 0;
    });
}

extern "C" ZK_EXPORT int QxReadTarnix(QjLibCtx *libCtx, ZkU32 version, const char *inputPath,
                                      const char *outputPath, const char *reader, ZkU32 reserved,
                                      const char *authMethod, const char *authInfo, char *signer, ZkU32 signerSize,
                                      ZkU32 *signerLen, char *outPath, ZkU32 outPathSize, ZkU32 *outPathLen) {
    // The whole read runs inside the callback, where the converted parameters are at hand, and the
    // argument checks stay in the one shared function.
    return qx::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_ReadTarnix(libCtx, version, inputPath, outputPath, reader, reserved, auth, signer, signerSize,
                                 signerLen, outPath, outPathSize, outPathLen);
    });
}
