// tarnix_create.cpp - a file encrypted into a secure file for a list of
// e-mail recipients, streamed in chunks, landing at its path only once it
// is complete.
#include "c/src/tarnix/tarnix_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/zk_status.h"

namespace {

// Encrypts an input file into a secure file for a list of recipients. The exported call checks its
// arguments and reports the output path, then createInParts opens both files, prepares the
// identities and the transport, sets up a writer object and drives it chunk by chunk. What the
// writer produces passes through one growing buffer to the output file, which is committed as the
// last step, so an earlier failure returns without a commit. QxCreateTarnix is the same call with
// its authentication given as text and converted first.
constexpr char kSource[] = "c/src/tarnix/tarnix_create";
constexpr char kV1[] = "QxCreateTarnixV1InParts";
constexpr char kV2[] = "QxCreateTarnixV2InParts";
constexpr char kAuthCreate[] = "qxAuth_CreateTarnix";

// The name the file embeds: the input path's part after its last '/'.
const char *embeddedName(QjLibCtx *libCtx, const char *path) {
    const char slash = static_cast<char>(QxintGetCharNumber(libCtx, 6));
    // The result points into path and lives only as long as it. For "a/b/c.txt" it is "c.txt"; a
    // path without a slash is returned whole, and one that ends in a slash gives an empty name.
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == slash)
            name = p + 1;
    return name;
}

} // namespace

namespace qx::tarnix {

namespace {

// Writer step with the output buffer grown once on 22; what it produced
// goes to the output file.
int writeStep(ZkLibCtx *ctx, ZkTarnixObject *writer, bool final, const unsigned char *input, ZkU32 length,
              Growing &out, OutputFile &file, const char *function) {
    // Update and Final take the same arguments, so one pointer serves both, and the retry below
    // repeats the same kind of step.
    auto step = final ? ZkTarnixWriteFinal : ZkTarnixWriteUpdate;
    ZkU32 produced = 0;
    int status = step(writer, nullptr, input, length, out.data(), out.size(), &produced);
    // On this status produced holds the size needed. If the buffer has 1000 bytes and produced
    // says 5000, it is grown for 5000 and the same input is given again. A second short result is
    // not retried but logged as a failure.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        if (!out.grow(produced))
            return logNew(ctx, QJ_ERROR_MEMORY, function, __LINE__, nullptr);
        status = step(writer, nullptr, input, length, out.data(), out.size(), &produced);
    }
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, final ? kWriteFinal : kWriteOut);
    return file.write(out.data(), produced, function);
}

// The recipients' identities into list.
int addRecipients(QjLibCtx *libCtx, ZkIdentityList *list, const char *const *recipients, ZkU32 count,
                  const char *function) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    // Stops at the first recipient that fails. Entries are not compared with each other, so one
    // named twice is handed to the list twice.
    for (ZkU32 i = 0; i < count; ++i) {
        IdentityHolder id;
        if (int s = QxConstructQZIdentityFromString(libCtx, recipients[i], &id.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
        if (int s = ZkAddIdObjectToIdentityList(list, id.p, nullptr); s != 0)
            return logPass(ctx, s, function, __LINE__, kAddIdentity);
    }
    return 0;
}

} // namespace

namespace {

// Both versions: version 1 always signs (the caller checked the sender);
// version 2 signs when given a sender and otherwise writes an unsigned
// file, with the library context's transport.
int createInParts(QjLibCtx *libCtx, bool v1, const char *inputPath, const char *outputPath,
                  const char *const *recipients, ZkU32 count, const char *sender, const QxAuthParams *auth) {
    ZkLibCtx *ctx = toolkitOf(libCtx);
    const char *function = v1 ? kV1 : kV2;
    const char *name = embeddedName(libCtx, inputPath);
    InputFile input(ctx);
    // The input is opened and measured before the output is opened, so an unreadable input ends
    // the call without an output file being started.
    if (int s = input.open(inputPath, function); s != 0)
        return s;
    std::uint64_t size = 0;
    if (int s = input.size(size, function); s != 0)
        return s;
    OutputFile output(ctx);
    if (int s = output.open(outputPath, function); s != 0)
        return s;

    // Declared ahead of the writer: locals are destroyed in reverse order, so the holders of what
    // the writer is given outlast it.
    IdentityHolder senderId;
    TransportHolder transport;
    // Without a sender auth is not used, and transport.p stays as the holder set it up when it
    // reaches ZkTarnixWriteInit.
    if (sender != nullptr) {
        if (int s = QxConstructQZIdentityFromString(libCtx, sender, &senderId.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
        if (int s = QxintCreateTransportCtxWithAuth(libCtx, senderId.p, auth, &transport.p); s != 0)
            return logPass(ctx, s, function, __LINE__, nullptr);
    }
    ListHolder list;
    if (int s = ZkCreateIdentityList(ctx, ZkIdentityListImplMpCtx, nullptr, &list.p); s != 0)
        return logPass(ctx, s, function, __LINE__, kCreateList);
    if (int s = addRecipients(libCtx, list.p, recipients, count, function); s != 0)
        return s;
    // The sender can open the file it wrote.
    if (senderId.p != nullptr)
        if (int s = ZkAddIdObjectToIdentityList(list.p, senderId.p, nullptr); s != 0)
            return logPass(ctx, s, function, __LINE__, kAddIdentity);

    TarnixHolder writer;
    if (int s = ZkCreateTarnixObject(ctx, v1 ? ZkTarnixImplWrite : ZkTarnix2ImplWrite, nullptr, &writer.p); s != 0)
        return logPass(ctx, s, function, __LINE__, kCreateTarnix);
    // The settings are chained on status, so the first failure skips the rest and is the one
    // logged. All of them have to be in place before ZkTarnixWriteInit.
    int status = senderId.p != nullptr ? ZkSetTarnixParam(writer.p, ZkTarnixParamSenderId, senderId.p) : 0;
    if (status == 0)
        status = ZkSetTarnixParam(writer.p, ZkTarnixParamRecipientList, list.p);
    if (status == 0)
        status = ZkSetTarnixParam(writer.p, ZkTarnixParamFileName, const_cast<char *>(name));
    if (status == 0)
        status = ZkSetTarnixParam(writer.p, ZkTarnixParamAES128CBC, nullptr);
    // The total length is declared before any data is written, which is why the input was measured
    // up front.
    if (status == 0)
        status = ZkSetTarnixParam(writer.p, ZkTarnixParamDataLen64, &size);
    if (status != 0)
        return logPass(ctx, status, function, __LINE__, kSetParam);
    if (int s = ZkTarnixWriteInit(writer.p, nullptr, nullptr, transport.p, nullptr); s != 0)
        return logPass(ctx, s, function, __LINE__, kWriteInit);

    Growing out(ctx);
    // The turn that sets atEnd may still carry bytes, so the length is tested apart from the flag.
    // An empty input makes no Update call and goes straight to Final.
    for (bool atEnd = false; !atEnd;) {
        if (int s = input.next(atEnd, function); s != 0)
            return s;
        if (input.length() != 0)
            if (int s = writeStep(ctx, writer.p, false, input.data(), input.length(), out, output, function); s != 0)
                return s;
    }
    // Final runs once, even for an empty input, and whatever it still produces must reach the
    // output before the commit.
    if (int s = writeStep(ctx, writer.p, true, nullptr, 0, out, output, function); s != 0)
        return s;
    return output.commit(function);
}

} // namespace

// Needs a non-null sender, which qxAuth_CreateTarnix makes sure of before it calls.
int createV1(QjLibCtx *libCtx, const char *inputPath, const char *outputPath, const char *const *recipients,
             ZkU32 count, const char *sender, const QxAuthParams *auth) {
    return createInParts(libCtx, true, inputPath, outputPath, recipients, count, sender, auth);
}

// Here sender may be null, which gives an unsigned file.
int createV2(QjLibCtx *libCtx, const char *inputPath, const char *outputPath, const char *const *recipients,
             ZkU32 count, const char *sender, const QxAuthParams *auth) {
    return createInParts(libCtx, false, inputPath, outputPath, recipients, count, sender, auth);
}

} // namespace qx::tarnix

extern "C" ZK_EXPORT int qxAuth_CreateTarnix(QjLibCtx *libCtx, ZkU32 version, const char *inputPath,
                                             const char *outputPath, const char *const *recipients, ZkU32 count,
                                             const char *sender, const QxAuthParams *auth, char *outPath,
                                             ZkU32 outPathSize, ZkU32 *outPathLen) {
    // Tested outside the guarded block because the error site itself is built from the context's
    // toolkit.
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kAuthCreate);
    return qbr::guarded(site, [&] {
        // outPath is not among these tests; it goes to copyOutputPath together with its size.
        if (inputPath == nullptr || outputPath == nullptr || recipients == nullptr || auth == nullptr ||
            outPathLen == nullptr)
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        for (ZkU32 i = 0; i < count; ++i)
            if (recipients[i] == nullptr)
                return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        // With a count of 0 the loop above looks at nothing, so an empty list is refused here.
        if (count == 0)
            return site.raise(QJ_ERROR_INVALID_INPUT, __LINE__, qx::tarnix::kNoRecipients);
        // Only TARNIX_VERSION_1 is compared; any other value takes the version 2 path.
        const bool v1 = version == TARNIX_VERSION_1;
        if (v1 && sender == nullptr)
            return site.raise(QJ_ERROR_INVALID_ASSOCIATED_INFO, __LINE__, qx::tarnix::kNoSender);
        bool fits = false;
        // The path is reported before any file is opened, so a caller whose outPath is too small
        // learns it without the cost of an encryption and can call again with more room.
        if (int s = qx::tarnix::copyOutputPath(libCtx, outputPath, outPath, outPathSize, outPathLen, fits,
                                               kAuthCreate);
            s != 0)
            return s;
        if (!fits)
            return static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL);
        const int status = v1 ? qx::tarnix::createV1(libCtx, inputPath, outputPath, recipients, count, sender, auth)
                              : qx::tarnix::createV2(libCtx, inputPath, outputPath, recipients, count, sender, auth);
        // Cleared only on success; after a failure the entries stay for the caller to read.
        if (status == 0)
            qj_clearErrorStack(libCtx);
        return status;
    });
}

extern "C" ZK_EXPORT int QxCreateTarnix(QjLibCtx *libCtx, ZkU32 version, const char *inputPath,
                                        const char *outputPath, const char *const *recipients, ZkU32 count,
                                        const char *sender, const char *authMethod, const char *authInfo,
                                        char *outPath, ZkU32 outPathSize, ZkU32 *outPathLen) {
    // The converted record is lent to the lambda, so the whole creation runs inside it.
    return qx::withConvertedAuth(libCtx, authMethod, authInfo, [&](const QxAuthParams *auth) {
        return qxAuth_CreateTarnix(libCtx, version, inputPath, outputPath, recipients, count, sender, auth, outPath,
                                   outPathSize, outPathLen);
    });
}
