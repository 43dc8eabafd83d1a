// defaulttrans.cpp - the parameters of the transport family that need no
// identity: credentials, component version, time-out, collector, download
// trace and the cipher-suite restriction; and the trace itself.
//
// Secrets (password, token) are overwritten before their blocks go back to
// the memory table and never reach an error record.
#include <atomic>
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Stores and hands out settings on a transport context and keeps its list of download trace
// entries. The exported functions for text convert between the caller's character set and UTF-8
// and leave checks and storage to Corx functions that work in UTF-8 alone; the other exported
// functions check their arguments through paramEntry and touch the fields directly. Memory comes
// from the table of the transport's library context. ZkTransportParamDownloadTrace switches the
// trace on by installing the add and clear callbacks, and an add replaces two parallel arrays
// under the context's lock.
constexpr const char kSource[] = "qbr-core/providers/transport/secure/defaulttrans";

using qbr::ErrorSite;
using qbr::ObjectKind;

// Shared by the whole process and null until CorxSetServerMessageReader stores a reader; while it
// is null, trace entries made from an answer text carry no server message.
std::atomic<CorxServerMessageReader> gServerMessageReader{nullptr};

// Attachment keys of the converted copies the public gets hand out.
constexpr int kKeyConvertedUserPass = 1;
constexpr int kKeyConvertedComponentVersion = 2;

// Dereferences the transport without a check, so call it only after the object kind has been
// verified.
ZkMemoryCtx *memoryOf(const ZkTransportCtx *transport) { return transport->header.libCtx->memory; }


// The text must not be null, because strlen reads it; callers test optional texts first. The
// result belongs to the caller and is null when the table has no memory.
char *copyText(ZkMemoryCtx *memory, const char *text, const char *function, std::uint32_t line) {
    return qbr::tableCopyText(memory, text, static_cast<std::uint32_t>(std::strlen(text)), function, line);
}

// Wipes and frees a secret block and clears its pointer.
template <typename T>
void wipeAndClear(ZkMemoryCtx *memory, T *&block) {
    qbr::wipeFree(memory, block);
    block = nullptr;
}

// Returns 0 for the set and get selectors only, so other selectors fail before a parameter
// function looks at its info argument.
int selectorStatus(ZkU32 selector) {
    return selector == ZK_SEL_PARAM_SET || selector == ZK_SEL_PARAM_GET ? 0 : ZK_ERROR_INVALID_TYPE;
}

// Relaxed order is enough because the flag word is tested by itself and no other data is published
// through it.
bool hasFlag(const ZkTransportCtx *transport, std::uint32_t flag) {
    return (transport->flags.load(std::memory_order_relaxed) & flag) != 0;
}

// The entry of a parameter function: the transport, then the selector.
qbr::Entry paramEntry(const char *function, ZkTransportCtx *transport, ZkU32 selector) {
    // Further conditions are chained onto the returned entry. A condition that reads the transport
    // or info goes in as a lambda through rule: a plain check argument is evaluated at the call,
    // even when the pointer has already failed the checks here.
    qbr::Entry entry(kSource, function);
    entry.object(transport, ObjectKind::TransportCtx, ZK_ERROR_INVALID_TRANSPORT_CTX)
        .check(selectorStatus(selector) == 0, ZK_ERROR_INVALID_TYPE);
    return entry;
}

// Frees what an entry owns but not its array slot. Parts may be null, as after an add that failed
// halfway, and the pointers are cleared through the references so that no stale ones stay behind.
void freeEntryParts(ZkMemoryCtx *memory, ZkDownloadTraceEntry &entry, char *&message) {
    qbr::tableFree(memory, entry.text1);
    qbr::tableFree(memory, entry.text2);
    qbr::tableFree(memory, entry.text3);
    qbr::tableFree(memory, message);
    entry.text1 = entry.text2 = entry.text3 = nullptr;
    message = nullptr;
    if (entry.identity != nullptr) {
        // The release call takes the address of a ZkObject pointer, which the differently typed
        // field cannot supply, hence the local copy.
        ZkObject *identity = entry.identity;
        ZkReleaseObjectReference(&identity);
        entry.identity = nullptr;
    }
}

// Holds the library context's lock for a scope.
class ContextLock {
public:
    explicit ContextLock(ZkLibCtx *ctx) : ctx_(ctx) {
        // A context without a lock counts as locked with status 0. Any other status means the lock
        // was not obtained, and the caller has to ask status() for it.
        status_ = ctx_->lock != nullptr ? ctx_->threads->AcquireLock(ctx_->threads, ctx_->lock) : 0;
    }
    ~ContextLock() {
        // Releases only what the constructor obtained; a failed acquire must not be followed by a
        // release.
        if (status_ == 0 && ctx_->lock != nullptr)
            ctx_->threads->ReleaseLock(ctx_->threads, ctx_->lock);
    }
    // A copy would release the same lock a second time.
    ContextLock(const ContextLock &) = delete;
    ContextLock &operator=(const ContextLock &) = delete;
    int status() const { return status_; }

private:
    ZkLibCtx *ctx_;
    int status_;
};

} // namespace

// ---------------------------------------------------------------------------
// The download trace.

void CorxSetServerMessageReader(CorxServerMessageReader reader) {
    // Release order pairs with the acquire load in CorxAddDownloadTrace, so whatever the reader
    // depends on and was written before this call is visible to the thread that uses it.
    gServerMessageReader.store(reader, std::memory_order_release);
}

// Has the registered reader extract a message from the answer text, then leaves the entry to
// CorxAddDownloadTraceMessage. The message counts only if the reader returns 1 and wrote at least
// one character; otherwise the entry gets a null message and is still added.
int CorxAddDownloadTrace(ZkTransportCtx *transport, const char *answerText, std::uint32_t kind, const char *text1,
                         const char *text2, const char *text3, ZkIdentityObject *identity, std::uint32_t httpStatus,
                         std::uint32_t status) {
    // One byte beyond the maximum leaves room for the terminator, and the zero fill keeps the
    // buffer a valid empty string if the reader writes nothing.
    char message[kTraceServerMessageMax + 1] = {};
    bool haveMessage = false;
    if (answerText != nullptr)
        if (CorxServerMessageReader reader = gServerMessageReader.load(std::memory_order_acquire); reader != nullptr)
            haveMessage = reader(transport->header.libCtx, answerText, message, sizeof message) == 1 &&
                          message[0] != '\0';
    return CorxAddDownloadTraceMessage(transport, haveMessage ? message : nullptr, kind, text1, text2, text3,
                                       identity, httpStatus, status);
}

// Appends one entry with copies of the texts and a clone of the identity, so the caller keeps
// ownership of its arguments. Null texts, message and identity are allowed and stay null. On
// failure the existing trace is unchanged and the new parts are freed.
int CorxAddDownloadTraceMessage(ZkTransportCtx *transport, const char *serverMessage, std::uint32_t kind,
                                const char *text1, const char *text2, const char *text3, ZkIdentityObject *identity,
                                std::uint32_t httpStatus, std::uint32_t status) {
    const ErrorSite err(nullptr, transport, kSource, "CorxAddDownloadTrace");
    ZkLibCtx *lib = transport->header.libCtx;
    ZkMemoryCtx *memory = lib->memory;

    // The new entry's own parts first, outside the lock.
    ZkDownloadTraceEntry fresh{};
    fresh.kind = kind;
    fresh.httpStatus = httpStatus;
    fresh.status = status;
    char *message = nullptr;
    int result = 0;
    // The first failed copy sets result, which makes the remaining rounds, the message and the
    // identity steps do nothing, and the single clean-up below frees what was copied so far.
    for (auto [from, to] : {std::pair{text1, &fresh.text1}, std::pair{text2, &fresh.text2},
                            std::pair{text3, &fresh.text3}})
        if (result == 0 && from != nullptr && (*to = copyText(memory, from, err.function(), __LINE__)) == nullptr)
            result = ZK_ERROR_MEMORY;
    if (result == 0 && serverMessage != nullptr) {
        // A direct caller may pass a longer message than the reader's buffer allows; it is cut at
        // kTraceServerMessageMax bytes.
        const std::size_t length = strnlen(serverMessage, kTraceServerMessageMax);
        if ((message = qbr::tableCopyText(memory, serverMessage, static_cast<std::uint32_t>(length), err.function(),
                                 __LINE__)) == nullptr)
            result = ZK_ERROR_MEMORY;
    }
    // The entry needs a hold of its own on the identity, since the caller may give its own back
    // while the trace lives on; freeEntryParts releases it.
    if (result == 0 && identity != nullptr) {
        ZkObject *clone = nullptr;
        result = ZkCloneObject(identity, &clone);
        fresh.identity = static_cast<ZkIdentityObject *>(clone);
    }
    if (result != 0) {
        freeEntryParts(memory, fresh, message);
        return result == ZK_ERROR_MEMORY ? err.raise(result, __LINE__) : err.pass(result, __LINE__);
    }

    // From here to the return the count is read and the arrays are exchanged, so two threads
    // adding at once cannot both take the same slot. The lock is released on every return below.
    ContextLock lock(lib);
    if (lock.status() != 0) {
        freeEntryParts(memory, fresh, message);
        return err.pass(lock.status(), __LINE__);
    }
    // The arrays grow by exactly one element per add. With a count of 2, both new arrays have 3
    // elements, indexes 0 and 1 take over the old entries and the new one goes to index 2.
    const std::uint32_t count = transport->trace.count;
    const std::uint32_t entryBytes = (count + 1) * static_cast<std::uint32_t>(sizeof(ZkDownloadTraceEntry));
    const std::uint32_t exBytes = (count + 1) * static_cast<std::uint32_t>(sizeof(ZkDownloadTraceExEntry));
    auto *entries = static_cast<ZkDownloadTraceEntry *>(
        qbr::tableAlloc(memory, entryBytes, ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    auto *exEntries = static_cast<ZkDownloadTraceExEntry *>(
        entries != nullptr ? qbr::tableAlloc(memory, exBytes, ZK_MEM_FLAG_NONE, err.function(), __LINE__) : nullptr);
    // Either both arrays exist or the add fails. exEntries is null in both cases, so only entries
    // can need freeing, and the transport still holds its old arrays.
    if (entries == nullptr || exEntries == nullptr) {
        qbr::tableFree(memory, entries);
        freeEntryParts(memory, fresh, message);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    std::memset(entries, 0, entryBytes);
    std::memset(exEntries, 0, exBytes);
    // The plain struct copy moves ownership of the texts, identities and messages to the new
    // arrays. The back pointer is set afresh because the old one points into the array that is
    // about to be freed.
    for (std::uint32_t i = 0; i < count; ++i) {
        entries[i] = transport->trace.entries[i];
        exEntries[i].entry = &entries[i];
        exEntries[i].serverMessage = transport->traceEx.entries[i].serverMessage;
    }
    entries[count] = fresh;
    exEntries[count].entry = &entries[count];
    exEntries[count].serverMessage = message;
    // Only the old arrays go, not their parts, which now belong to the new arrays; calling
    // freeEntryParts here would leave the new entries dangling.
    qbr::tableFree(memory, transport->trace.entries);
    qbr::tableFree(memory, transport->traceEx.entries);
    transport->trace.entries = entries;
    transport->traceEx.entries = exEntries;
    // Both counts change together, because the clear loop uses the count of trace to index traceEx
    // as well.
    transport->trace.count = count + 1;
    transport->traceEx.count = count + 1;
    return 0;
}

// Empties the trace but leaves the callbacks installed, so tracing goes on and the next add starts
// again at index 0.
int CorxClearDownloadTrace(ZkTransportCtx *transport) {
    ZkLibCtx *lib = transport->header.libCtx;
    ZkMemoryCtx *memory = lib->memory;
    ContextLock lock(lib);
    // The parts go before the arrays, since the loop reads the pointers out of them.
    for (std::uint32_t i = 0; i < transport->trace.count; ++i)
        freeEntryParts(memory, transport->trace.entries[i], transport->traceEx.entries[i].serverMessage);
    qbr::tableFree(memory, transport->trace.entries);
    qbr::tableFree(memory, transport->traceEx.entries);
    // Null arrays with a count of 0 are the state an add expects to start from, and they keep a
    // second clear from touching freed entries.
    transport->trace = ZkDownloadTrace{};
    transport->traceEx = ZkDownloadTraceEx{};
    return 0;
}

// ---------------------------------------------------------------------------
// Inner (UTF-8) text parameters.

int CorxResetComponent(ZkTransportCtx *transport, const char *text) {
    // The text must not be null. The new copy is made before the old one is freed, so a memory
    // failure keeps the old version and the text may even be the stored version itself.
    ZkMemoryCtx *memory = memoryOf(transport);
    char *copy = copyText(memory, text, "CorxResetComponent", __LINE__);
    if (copy == nullptr)
        return ErrorSite(nullptr, transport, kSource, "CorxResetComponent").raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::tableFree(memory, transport->componentVersion);
    transport->componentVersion = copy;
    return 0;
}

// Get hands out the address of the stored pair, not a copy, so a later set shows through it. Set
// replaces both texts, and a null info just clears them. Texts are taken as UTF-8.
int CorxTransportParamUserPass(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    // The two rules give a transport without the flag an error that fits the call: a set fails the
    // first with ZK_ERROR_INVALID_SET, while a get passes it and fails the second with
    // ZK_ERROR_INVALID_GET.
    return paramEntry("CorxTransportParamUserPass", transport, selector)
        .rule([&] { return hasFlag(transport, ZK_TRANSPORT_FLAG_USER_PASS) || selector != ZK_SEL_PARAM_SET; },
              ZK_ERROR_INVALID_SET)
        .rule([&] { return hasFlag(transport, ZK_TRANSPORT_FLAG_USER_PASS); }, ZK_ERROR_INVALID_GET)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_PARAM_GET) {
                if (info == nullptr)
                    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
                *static_cast<ZkUserPass **>(info) = &transport->userPass;
                return 0;
            }
            ZkMemoryCtx *memory = memoryOf(transport);
            // The old pair goes before the new one is copied, so if a copy fails the transport has
            // no credentials rather than the old ones.
            wipeAndClear(memory, transport->userPass.userName);
            wipeAndClear(memory, transport->userPass.password);
            const auto *pair = static_cast<const ZkUserPassInfo *>(info);
            if (pair == nullptr)
                return 0;
            if (pair->password != nullptr &&
                (transport->userPass.password = copyText(memory, pair->password, err.function(), __LINE__)) ==
                    nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if (pair->userName != nullptr &&
                (transport->userPass.userName = copyText(memory, pair->userName, err.function(), __LINE__)) ==
                    nullptr) {
                // The password was stored first; dropping it here means a memory failure never
                // leaves half a pair.
                wipeAndClear(memory, transport->userPass.password);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            return 0;
        });
}

// Set only: a get is refused, so the token cannot be read back this way. A null info, a null token
// or a length of 0 removes the stored token.
int CorxTransportParamToken(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return paramEntry("CorxTransportParamToken", transport, selector)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .run([&](ErrorSite &err) {
            ZkMemoryCtx *memory = memoryOf(transport);
            wipeAndClear(memory, transport->token);
            // The length drops to 0 together with the pointer, so the early returns below leave a
            // consistent empty token.
            transport->tokenLength = 0;
            const auto *token = static_cast<const ZkTransportTokenInfo *>(info);
            if (token == nullptr || token->token == nullptr || token->length == 0)
                return 0;
            // The length plus one terminating byte would wrap to 0 in 32 bits. The old token has
            // already been wiped at this point.
            if (token->length == UINT32_MAX)
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            auto *copy = reinterpret_cast<unsigned char *>(
                qbr::tableCopyText(memory, token->token, token->length, err.function(), __LINE__));
            if (copy == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            transport->token = copy;
            transport->tokenLength = token->length;
            return 0;
        });
}

// Info is a pointer to the result on get but the text itself on set; it must not be null in either
// case.
int CorxTransportParamComponentVersion(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return paramEntry("CorxTransportParamComponentVersion", transport, selector)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_PARAM_GET) {
                *static_cast<const char **>(info) = transport->componentVersion;
                return 0;
            }
            return err.pass(CorxResetComponent(transport, static_cast<const char *>(info)), __LINE__);
        });
}

// ---------------------------------------------------------------------------
// Public parameters.

extern "C" ZK_EXPORT int ZkTransportParamUserPass(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTransportParamUserPass")
        .recordAgainst(transport, ObjectKind::TransportCtx)
        .run([&](ErrorSite &err) {
            // Only a set with data on a valid transport needs its input converted. The rest goes
            // to the inner function as it is, which reports a bad transport or selector, clears
            // the pair on a null info, or fills in the get result.
            if (!qbr::isKind(transport, ObjectKind::TransportCtx) || selector != ZK_SEL_PARAM_SET || info == nullptr) {
                const int status = CorxTransportParamUserPass(transport, info, selector);
                if (status != 0 || selector != ZK_SEL_PARAM_GET)
                    return err.pass(status, __LINE__);
                // The stored texts are UTF-8; hand out the caller's character set.
                ZkUserPass *stored = *static_cast<ZkUserPass **>(info);
                // converted holds the blocks allocated here, and stays null for a text that got no
                // copy; out holds the pointers the caller will see.
                char *converted[2] = {nullptr, nullptr};
                const char *out[2] = {stored->userName, stored->password};
                for (int i = 0; i < 2; ++i) {
                    std::uint32_t length = 0;
                    if (out[i] == nullptr)
                        continue;
                    if (int s = CorxUTF8ConvertAlloc(transport, nullptr, 1, 0, out[i], -1, &converted[i], &out[i],
                                                     &length);
                        s != 0) {
                        // Without this, a failure on the password would leave the converted user
                        // name behind unwiped.
                        qbr::wipeFree(memoryOf(transport), converted[0]);
                        return err.pass(s, __LINE__);
                    }
                }
                // Nothing was converted, so info already points to the stored pair and can stay
                // that way.
                if (converted[0] == nullptr && converted[1] == nullptr)
                    return 0;
                // The stored pair must keep its UTF-8 texts, so converted ones need a separate
                // ZkUserPass, allocated under the transport's attachment key.
                void *block = nullptr;
                if (int s = CorxAllocAndLoadStruct(transport, sizeof(ZkUserPass), kKeyConvertedUserPass, &block);
                    s != 0) {
                    qbr::wipeFree(memoryOf(transport), converted[0]);
                    qbr::wipeFree(memoryOf(transport), converted[1]);
                    return err.pass(s, __LINE__);
                }
                auto *pair = static_cast<ZkUserPass *>(block);
                pair->userName = const_cast<char *>(out[0]);
                pair->password = const_cast<char *>(out[1]);
                *static_cast<ZkUserPass **>(info) = pair;
                return 0;
            }
            const auto *given = static_cast<const ZkUserPassInfo *>(info);
            char *allocated[2] = {nullptr, nullptr};
            // Starts out with the caller's pointers; the conversion replaces them through fields,
            // so the caller's structure is never written to.
            ZkUserPassInfo utf8{given->userName, given->password};
            const char **fields[2] = {&utf8.userName, &utf8.password};
            int status = 0;
            // Stops at the first failure. The inner set is then skipped, and the stored
            // credentials stay as they were.
            for (int i = 0; i < 2 && status == 0; ++i) {
                std::uint32_t length = 0;
                if (*fields[i] != nullptr)
                    status = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, *fields[i], -1, &allocated[i], fields[i],
                                                  &length);
            }
            if (status == 0)
                status = CorxTransportParamUserPass(transport, &utf8, selector);
            // The inner set made its own copies, so the converted ones are wiped on success and
            // failure alike.
            qbr::wipeFree(memoryOf(transport), allocated[0]);
            qbr::wipeFree(memoryOf(transport), allocated[1]);
            return err.pass(status, __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkTransportParamToken(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTransportParamToken")
        .recordAgainst(transport, ObjectKind::TransportCtx)
        .run([&](ErrorSite &err) {
            const auto *given = static_cast<const ZkTransportTokenInfo *>(info);
            // Bad arguments and requests to clear the token need no conversion; the inner function
            // reports the former and carries out the latter.
            if (!qbr::isKind(transport, ObjectKind::TransportCtx) || selector != ZK_SEL_PARAM_SET || given == nullptr ||
                given->token == nullptr || given->length == 0)
                return err.pass(CorxTransportParamToken(transport, info, selector), __LINE__);
            char *allocated = nullptr;
            const char *utf8 = nullptr;
            std::uint32_t length = 0;
            // The conversion takes a signed length, and a larger value would turn negative, where
            // -1 is what this code passes for terminated texts. Unlike the inner length check,
            // this one leaves the stored token in place.
            if (given->length > static_cast<std::uint32_t>(INT32_MAX))
                return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
            if (int s = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, reinterpret_cast<const char *>(given->token),
                                             static_cast<int>(given->length), &allocated, &utf8, &length);
                s != 0)
                return err.pass(s, __LINE__);
            // The length has to be the converted one, as UTF-8 may need more bytes: a Latin-1 e
            // with acute is one byte there and two in UTF-8.
            ZkTransportTokenInfo converted{reinterpret_cast<const unsigned char *>(utf8), length};
            const int status = CorxTransportParamToken(transport, &converted, selector);
            qbr::wipeFree(memoryOf(transport), allocated);
            return err.pass(status, __LINE__);
        });
}

extern "C" ZK_EXPORT int ZkTransportParamComponentVersion(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkTransportParamComponentVersion")
        .recordAgainst(transport, ObjectKind::TransportCtx)
        .run([&](ErrorSite &err) {
            // Invalid calls go to the inner function purely for its error, so that the checks live
            // in one place.
            if (info == nullptr || !qbr::isKind(transport, ObjectKind::TransportCtx) ||
                selectorStatus(selector) != 0)
                return err.pass(CorxTransportParamComponentVersion(transport, info, selector), __LINE__);
            char *allocated = nullptr;
            const char *text = nullptr;
            std::uint32_t length = 0;
            if (selector == ZK_SEL_PARAM_GET) {
                if (int s = CorxTransportParamComponentVersion(transport, info, selector); s != 0)
                    return err.pass(s, __LINE__);
                if (int s = CorxUTF8ConvertAlloc(transport, nullptr, 1, 0, *static_cast<const char **>(info), -1,
                                                 &allocated, &text, &length);
                    s != 0)
                    return err.pass(s, __LINE__);
                // Without a converted copy, info keeps the pointer to the stored text. With one,
                // the copy is attached to the transport before it is handed out, and it is freed
                // here only if attaching fails.
                if (allocated != nullptr) {
                    if (int s = CorxLoadConvertedString(transport, kKeyConvertedComponentVersion, allocated); s != 0) {
                        qbr::tableFree(memoryOf(transport), allocated);
                        return err.pass(s, __LINE__);
                    }
                    *static_cast<const char **>(info) = allocated;
                }
                return 0;
            }
            if (int s = CorxUTF8ConvertAlloc(transport, nullptr, 0, 0, static_cast<const char *>(info), -1, &allocated,
                                             &text, &length);
                s != 0)
                return err.pass(s, __LINE__);
            // The cast only satisfies the void pointer parameter; on set the inner function just
            // reads and copies the text.
            const int status = CorxTransportParamComponentVersion(transport, const_cast<char *>(text), selector);
            // A plain free is enough because the component version is no secret, unlike the user
            // name, password and token above.
            qbr::tableFree(memoryOf(transport), allocated);
            return err.pass(status, __LINE__);
        });
}

// Set copies the value, while get returns the address of the transport's own field, so the caller
// sees later changes through it.
extern "C" ZK_EXPORT int ZkTransportParamTimeout(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return paramEntry("ZkTransportParamTimeout", transport, selector)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            if (selector == ZK_SEL_PARAM_GET)
                *static_cast<const ZkU32 **>(info) = &transport->timeoutMs;
            else
                transport->timeoutMs = *static_cast<const ZkU32 *>(info);
            return 0;
        });
}

// A collector can be set once per transport: a second set fails with ZK_ERROR_INVALID_SET. The
// copy and destroy callbacks must be given together or not at all.
extern "C" ZK_EXPORT int ZkTransportParamUserPassCollector(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    const auto *given = static_cast<const ZkUserPassCollectorInfo *>(info);
    return paramEntry("ZkTransportParamUserPassCollector", transport, selector)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .rule([&] { return hasFlag(transport, ZK_TRANSPORT_FLAG_USER_PASS); }, ZK_ERROR_INVALID_SET)
        .rule([&] { return transport->collector == nullptr; }, ZK_ERROR_INVALID_SET)
        .rule([&] { return given != nullptr && given->collector != nullptr; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return (given->copy == nullptr) == (given->destroy == nullptr); },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            transport->collector = given->collector;
            transport->collectorData = given->data;
            transport->collectorCopy = given->copy;
            transport->collectorDestroy = given->destroy;
            // With a copy callback the transport holds its own data. The field is nulled first so
            // that a failing copy does not leave the caller's pointer stored beside the destroy
            // callback. Without one, the caller's pointer is kept as it is.
            if (given->copy != nullptr && given->data != nullptr) {
                transport->collectorData = nullptr;
                return err.pass(given->copy(transport->header.libCtx, given->data, &transport->collectorData),
                                __LINE__);
            }
            return 0;
        });
}

// Set takes no value, so info must be null, and it switches the trace on; get needs info to
// receive the address of the live trace.
extern "C" ZK_EXPORT int ZkTransportParamDownloadTrace(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return paramEntry("ZkTransportParamDownloadTrace", transport, selector)
        .check(selector != ZK_SEL_PARAM_SET || info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .check(selector != ZK_SEL_PARAM_GET || info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            if (selector == ZK_SEL_PARAM_GET) {
                *static_cast<const ZkDownloadTrace **>(info) = &transport->trace;
                return 0;
            }
            // An installed add callback marks the trace as already on, and switching it on twice
            // is an error.
            if (transport->traceAdd != nullptr)
                return err.raise(ZK_ERROR_INVALID_TRANSPORT_CTX, __LINE__);
            transport->traceAdd = CorxAddDownloadTrace;
            transport->traceClear = CorxClearDownloadTrace;
            return 0;
        });
}

// Read only: this view shares its entries with the plain trace and adds the server messages, so it
// is switched on through ZkTransportParamDownloadTrace.
extern "C" ZK_EXPORT int ZkTransportParamDownloadTraceEx(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return paramEntry("ZkTransportParamDownloadTraceEx", transport, selector)
        .check(selector != ZK_SEL_PARAM_SET, ZK_ERROR_INVALID_SET)
        .check(info != nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            *static_cast<const ZkDownloadTraceEx **>(info) = &transport->traceEx;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkTransportParamDownloadTraceClear(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    return paramEntry("ZkTransportParamDownloadTraceClear", transport, selector)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .check(info == nullptr, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &err) {
            // A transport whose trace was never switched on has no callback, and clearing it
            // succeeds without doing anything.
            return transport->traceClear != nullptr ? err.pass(transport->traceClear(transport), __LINE__) : 0;
        });
}

// One-way: the only accepted value is 1, so the restriction cannot be lifted through this
// function. Transports without the restrictable flag answer ZK_ERROR_UNSUPPORTED.
extern "C" ZK_EXPORT int ZkTransportParamRestrictCipherSuite(ZkTransportCtx *transport, void *info, ZkU32 selector) {
    const auto *value = static_cast<const ZkU32 *>(info);
    return paramEntry("ZkTransportParamRestrictCipherSuite", transport, selector)
        .check(selector != ZK_SEL_PARAM_GET, ZK_ERROR_INVALID_GET)
        .rule([&] { return hasFlag(transport, ZK_TRANSPORT_FLAG_RESTRICTABLE); }, ZK_ERROR_UNSUPPORTED)
        .rule([&] { return value != nullptr && *value == 1; }, ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .run([&](ErrorSite &) {
            // The atomic OR leaves the other flag bits alone even if another thread changes them
            // at the same moment.
            transport->flags.fetch_or(ZK_TRANSPORT_FLAG_RESTRICT_CIPHERS, std::memory_order_relaxed);
            return 0;
        });
}
