// qx_fake_lumo_tarnix.h - the secure-file calls of the scripted Lumo
// stand-in (qx_fake_lumo.h), answering by the rules of qx_tarnix.h: the
// output path's length without its terminator and 22 when the path and
// its terminator do not fit; the signer report's size with its terminator
// and 22 when it does not fit (the path's length is stored all the same);
// the listing's recipient count, names copied while they fit, 22 for a
// short name or too few buffers.  Every call is recorded with its buffer
// sizes and its texts.  The fixture QxFakeLumoTarnix installs them on top
// of QxFakeLumo's table.
#pragma once

#include "qx_fake_lumo.h"
#include "quiblumo/qx_tarnix.h"

namespace qx_fake {

struct TarnixScript {
    // What the read answers: the path comes from the Answer's payload.
    std::string report;
    // The listing's names (empty: a missing entry).
    std::vector<std::string> names;
    // What the last call was given.
    ZkU32 version = 0;
    ZkU32 option = 0;
    ZkU32 count = 0;
    uint32_t pathSize = 0;
    uint32_t signerSize = 0;
    std::vector<std::string> recipients;
    std::optional<std::string> sender;
};
inline TarnixScript gTarnix;

inline void noteAuth(const QxAuthParams *auth) {
    g.auth = *auth;
    g.authTexts[0] = auth->sharedSecret != nullptr ? auth->sharedSecret : "<null>";
    g.authTexts[1] = auth->userName != nullptr ? auth->userName : "<null>";
    g.authTexts[2] = auth->password != nullptr ? auth->password : "<null>";
}

inline int createAnswer(const char *fn, ZkU32 version, const char *in, const char *out,
                        const char *const *recipients, ZkU32 count, const char *sender, char *path, ZkU32 size,
                        ZkU32 *reported) {
    g.calls.push_back({fn, size, count});
    gTarnix.version = version;
    gTarnix.count = count;
    gTarnix.recipients.clear();
    for (ZkU32 i = 0; i < count; ++i)
        gTarnix.recipients.push_back(recipients[i]);
    gTarnix.sender = text(sender);
    g.texts.insert(g.texts.begin(), {text(in), text(out)});
    return answerText(next(), path, size, reported);
}
inline int fakeCreateTarnix(QjLibCtx *, ZkU32 version, const char *in, const char *out,
                            const char *const *recipients, ZkU32 count, const char *sender, const char *method,
                            const char *info, char *path, ZkU32 size, ZkU32 *reported) {
    FakeScope scope;
    g.texts = {text(method), text(info)};
    return createAnswer("QxCreateTarnix", version, in, out, recipients, count, sender, path, size, reported);
}
inline int fakeAuthCreateTarnix(QjLibCtx *, ZkU32 version, const char *in, const char *out,
                                const char *const *recipients, ZkU32 count, const char *sender,
                                const QxAuthParams *auth, char *path, ZkU32 size, ZkU32 *reported) {
    FakeScope scope;
    g.texts.clear();
    noteAuth(auth);
    return createAnswer("qxAuth_CreateTarnix", version, in, out, recipients, count, sender, path, size, reported);
}

inline int readAnswer(const char *fn, ZkU32 version, const char *in, const char *out, const char *reader,
                      ZkU32 option, char *signer, ZkU32 signerSize, ZkU32 *signerLen, char *path, ZkU32 pathSize,
                      ZkU32 *pathLen) {
    g.calls.push_back({fn, pathSize});
    gTarnix.version = version;
    gTarnix.option = option;
    gTarnix.pathSize = pathSize;
    gTarnix.signerSize = signerSize;
    g.texts.insert(g.texts.begin(), {text(in), text(out), text(reader)});
    const Answer a = next();
    if (a.status != kModel) {
        *pathLen = a.reported;
        *signerLen = a.reported;
        return a.status;
    }
    *pathLen = static_cast<ZkU32>(a.payload.size());
    const bool pathFits = pathSize > a.payload.size();
    if (pathFits)
        std::memcpy(path, a.payload.c_str(), a.payload.size() + 1);
    if (signerSize <= gTarnix.report.size()) {
        *signerLen = static_cast<ZkU32>(gTarnix.report.size()) + 1;
        return 22;
    }
    std::memcpy(signer, gTarnix.report.c_str(), gTarnix.report.size() + 1);
    *signerLen = static_cast<ZkU32>(gTarnix.report.size());
    return pathFits ? 0 : 22;
}
inline int fakeReadTarnix(QjLibCtx *, ZkU32 version, const char *in, const char *out, const char *reader,
                          ZkU32 option, const char *method, const char *info, char *signer, ZkU32 signerSize,
                          ZkU32 *signerLen, char *path, ZkU32 pathSize, ZkU32 *pathLen) {
    FakeScope scope;
    g.texts = {text(method), text(info)};
    return readAnswer("QxReadTarnix", version, in, out, reader, option, signer, signerSize, signerLen, path,
                      pathSize, pathLen);
}
inline int fakeAuthReadTarnix(QjLibCtx *, ZkU32 version, const char *in, const char *out, const char *reader,
                              ZkU32 option, const QxAuthParams *auth, char *signer, ZkU32 signerSize,
                              ZkU32 *signerLen, char *path, ZkU32 pathSize, ZkU32 *pathLen) {
    FakeScope scope;
    g.texts.clear();
    noteAuth(auth);
    return readAnswer("qxAuth_ReadTarnix", version, in, out, reader, option, signer, signerSize, signerLen, path,
                      pathSize, pathLen);
}

inline int fakeTarnixAccessList(QjLibCtx *, ZkU32 version, const char *in, char **names, ZkU32 nameCount,
                          ZkU32 nameSize, ZkU32 *count) {
    FakeScope scope;
    g.calls.push_back({"QxGetTarnixAccessList", nameSize, nameCount});
    gTarnix.version = version;
    g.texts = {text(in)};
    const Answer a = next();
    if (a.status != kModel) {
        *count = a.reported;
        return a.status;
    }
    *count = static_cast<ZkU32>(gTarnix.names.size());
    int status = nameCount < *count ? 22 : 0;
    for (ZkU32 i = 0; i < *count && i < nameCount; ++i) {
        const std::string &name = gTarnix.names[i];
        if (name.empty())
            continue;
        if (name.size() >= nameSize) {
            status = 22;
            break;
        }
        std::memcpy(names[i], name.c_str(), name.size() + 1);
    }
    return status;
}

class QxFakeLumoTarnix : public QxFakeLumo {
public:
    void SetUp() override {
        QxFakeLumo::SetUp();
        gTarnix = TarnixScript{};
        calls_.QxCreateTarnix = fakeCreateTarnix;
        calls_.qxAuth_CreateTarnix = fakeAuthCreateTarnix;
        calls_.QxReadTarnix = fakeReadTarnix;
        calls_.qxAuth_ReadTarnix = fakeAuthReadTarnix;
        calls_.QxGetTarnixAccessList = fakeTarnixAccessList;
    }
};

} // namespace qx_fake
