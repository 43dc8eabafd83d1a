// tarnix_list.cpp - the recipients of a secure file, read up to its
// recipient list and no further: nothing is decrypted, no key is asked for.
#include <cstring>

#include "c/src/tarnix/tarnix_feed.h"
#include "c/src/tarnix/tarnix_internal.h"
#include "quiblumo/qj_errors.h"
#include "quiblumo/zk_status.h"

namespace {

// Lists the recipients a secure file names by feeding its chunks to a reader until the recipient
// list can be fetched. listInParts drives the loop; the choose callback it hands to feed copies
// the names with copyNames, keeps that result in listed and answers kStopReading, which ends the
// pass. The call then returns listed, so a short buffer travels the same path as a success.
constexpr char kSource[] = "c/src/tarnix/tarnix_list";
constexpr char kList[] = "QxGetTarnixAccessList";
constexpr char kV1[] = "QxGetTarnixAccessListV1";
constexpr char kV2[] = "QxGetTarnixAccessListV2";

// The names of the list into the caller's buffers; *count the highest
// index + 1; 22 when a buffer or the number of them is short.
int copyNames(QjLibCtx *libCtx, ZkTarnixObject *reader, char **names, ZkU32 nameCount, ZkU32 nameSize, ZkU32 *count,
              const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    void *out = nullptr;
    if (int s = ZkGetTarnixParam(reader, ZkTarnixParamRecipientList, &out); s != 0)
        return qx::logPass(ctx, s, function, __LINE__, qx::tarnix::kGetParam);
    auto *list = static_cast<ZkIdentityList *>(out);
    ZkU32 active = 0, last = 0;
    if (int s = ZkGetIdentityListCount(list, &active, &last); s != 0)
        return qx::logPass(ctx, s, function, __LINE__, qx::tarnix::kListCount);
    *count = active == 0 ? 0 : last + 1;
    // *count is stored before any name is copied, so a caller with too little room still learns
    // how much it needs. With a highest index of 2 the count is 3: a nameCount of 2 gets at most
    // two names and the too-small status.
    bool shortOfRoom = nameCount < *count;
    for (ZkU32 i = 0; i < *count && i < nameCount; ++i) {
        ZkIdentityObject *id = nullptr;
        // Names keep their list index, so an index whose lookup fails leaves names[i] as it was
        // and does not shift the later ones.
        if (ZkGetIdentityListIdentity(list, i, &id) != 0)
            continue;
        std::string name;
        if (int s = qx::tarnix::commonName(libCtx, id, name, function); s != 0)
            return s;
        // Equality is too short as well, because the terminator needs a byte: a 10-character name
        // takes a nameSize of 11. Names copied before this one stay in the caller's buffers.
        if (name.size() >= nameSize || names[i] == nullptr) {
            shortOfRoom = true;
            break;
        }
        std::memcpy(names[i], name.c_str(), name.size() + 1);
    }
    return shortOfRoom ? static_cast<int>(QJ_ERROR_BUFFER_TOO_SMALL) : 0;
}

int listInParts(QjLibCtx *libCtx, ZkU32 version, const char *inputPath, char **names, ZkU32 nameCount,
                ZkU32 nameSize, ZkU32 *count) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const char *function = version == TARNIX_VERSION_1 ? kV1 : kV2;
    qx::tarnix::InputFile input(ctx);
    if (int s = input.open(inputPath, function); s != 0)
        return s;
    qx::tarnix::TarnixHolder reader;
    if (int s = qx::tarnix::createReader(libCtx, version, &reader.p, function); s != 0)
        return s;
    if (int s = ZkTarnixReadInit(reader.p); s != 0)
        return qx::logPass(ctx, s, function, __LINE__, qx::tarnix::kReadInit);
    qx::tarnix::Growing out(ctx);
    bool chosen = false;
    int listed = 0;
    // The list is complete at the first 538: reading on would only cost a
    // pass over the whole file.
    auto sink = [](const unsigned char *, ZkU32) { return 0; };
    auto choose = [&] {
        // The status of the copy is kept aside because the return value is taken up by the stop
        // signal.
        listed = copyNames(libCtx, reader.p, names, nameCount, nameSize, count, function);
        return qx::tarnix::kStopReading;
    };
    for (bool atEnd = false; !atEnd;) {
        if (int s = input.next(atEnd, function); s != 0)
            return s;
        // next() gives an empty chunk only together with atEnd, so this continue leaves the loop
        // and the closing feed below follows.
        if (input.length() == 0)
            continue;
        const int s =
            qx::tarnix::feed(ctx, reader.p, false, input.data(), input.length(), out, chosen, sink, choose, function);
        if (s == qx::tarnix::kStopReading)
            return listed;
        if (s != 0)
            return s;
    }
    const int s = qx::tarnix::feed(ctx, reader.p, true, nullptr, 0, out, chosen, sink, choose, function);
    if (s == qx::tarnix::kStopReading)
        return listed;
    if (s != 0)
        return s;
    // Reached when the whole input went through without an error and yet no recipient list turned
    // up.
    return qx::logNew(ctx, QJ_ERROR_INVALID_TARNIX_MSG, function, __LINE__, qx::tarnix::kNotSecureFile);
}

} // namespace

extern "C" ZK_EXPORT int QxGetTarnixAccessList(QjLibCtx *libCtx, ZkU32 version, const char *inputPath, char **names,
                                               ZkU32 nameCount, ZkU32 nameSize, ZkU32 *count) {
    if (libCtx == nullptr)
        return QJ_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const qbr::ErrorSite site(ctx, nullptr, kSource, kList);
    return qbr::guarded(site, [&] {
        // names may be NULL only with a nameCount of 0, which asks for the count alone.
        if (inputPath == nullptr || count == nullptr || (names == nullptr && nameCount != 0))
            return site.raise(QJ_ERROR_NULL_ARG, __LINE__);
        *count = 0;
        const int status = listInParts(libCtx, version, inputPath, names, nameCount, nameSize, count);
        if (status == 0)
            qj_clearErrorStack(libCtx);
        return status;
    });
}
