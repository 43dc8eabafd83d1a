// clientid.cpp - checking, storing and formatting the client identifier.
#include "c/src/clientid.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

#include "c/src/libctx_record.h"
#include "c/src/platform/libctx_platform.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "quiblumo/zk_status.h"

namespace {

// Large enough for a full encoded part: 1299 bytes become 1732 Base64 characters, a product name
// and version of 127 each with a slash add 255, and the space and terminator make 1989.
constexpr std::uint32_t kWholeSize = 1995;  // the identifier
// Stored texts total at most 512 characters, which escaping can double to 1024. The three field
// names with their quotes, commas and slashes add 25 more, and the defaults have to fit in what
// remains.
constexpr std::uint32_t kEncodedSize = 1300; // the part sent in Base64
constexpr std::uint32_t kMaxText = 127;
// Shared by the stored names and versions of one identifier and counted before escaping: a total
// of 512 passes, 513 is refused.
constexpr std::uint32_t kBudget = 512;

// The characters of a product name or version besides letters and digits.
bool productChar(unsigned char c) {
    // strchr also finds the terminator, so a zero byte would count as allowed here; checkText ends
    // its loop before passing one. The slash is not in the set, which keeps it free as the mark
    // between product and version.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("()-.[]_{}", c) != nullptr;
}

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// 0, 31 for a character outside the rule, 18 at the 128th character.
int checkText(const char *text, bool product) {
    for (std::uint32_t i = 0; text[i] != '\0'; ++i) {
        // The length is tested before the character, so 127 characters pass and a 128th gives the
        // length error whatever it is. A bad character earlier in the text is reported first.
        if (i >= kMaxText)
            return ZK_ERROR_INVALID_INPUT_LENGTH;
        const auto c = static_cast<unsigned char>(text[i]);
        if (!printable(c) || (product && !productChar(c)))
            return ZK_ERROR_INVALID_PARAMS;
    }
    return 0;
}

// A bounded text buffer: an append that does not fit is dropped and marks
// the buffer overflowed.
class Bounded {
public:
    Bounded(char *start, std::uint32_t size) : start_(start), size_(size) {}
    void put(char c) {
        // With size 1300 the last character goes to index 1298 and index 1299 is kept for
        // terminate(). Once full, the buffer drops all later characters too, so it holds an
        // unbroken beginning of the text.
        if (count_ + 1 >= size_) { // one byte stays for the terminator
            overflow_ = true;
            return;
        }
        start_[count_++] = c;
    }
    void put(const char *text) {
        for (; *text != '\0'; ++text)
            put(*text);
    }
    // The backslash keeps a quote from ending the field and a slash from reading as the mark
    // before the version: a/b is written as a\/b.
    void putEscaped(const char *text) {
        for (; *text != '\0'; ++text) {
            if (*text == '"' || *text == '/' || *text == '\\')
                put('\\');
            put(*text);
        }
    }
    // Needs a size of at least 1; put() then keeps count_ below size_, so the zero lands inside
    // the buffer even after an overflow.
    void terminate() { start_[count_] = '\0'; }
    std::uint32_t count() const { return count_; }
    bool overflowed() const { return overflow_; }
    const char *text() const { return start_; }

private:
    char *start_;
    std::uint32_t size_;
    std::uint32_t count_ = 0;
    bool overflow_ = false;
};

struct Default {
    const char *value;
    const char *version;
};

// The field-append rule: the stored pair, else the default (outside the
// budget); nothing when both are empty.
int appendField(ZkLibCtx *ctx, Bounded &out, const QjClientIdField &stored, const Default &fallback,
                const char *fieldName, std::uint32_t &budget) {
    // Name and version are taken as a pair: when the stored name is empty, a stored version is
    // ignored as well and both come from the fallback.
    const char *value = stored.name;
    const char *version = stored.version;
    if (value == nullptr || value[0] == '\0') {
        value = fallback.value;
        version = fallback.version;
        if (value == nullptr || value[0] == '\0')
            return 0;
    } else {
        // budget is the caller's running total, so a field is refused for what the earlier ones
        // used: after 400 characters, a name of 100 and a version of 13 make 513 and fail.
        budget += static_cast<std::uint32_t>(std::strlen(value));
        if (version != nullptr)
            budget += static_cast<std::uint32_t>(std::strlen(version));
        if (budget > kBudget)
            return qx::logNew(ctx, ZK_ERROR_INVALID_INPUT_LENGTH, "bbuf_appendFieldValues", __LINE__,
                              "Client Identifier is too long.");
    }
    // The product is written without a field name into its own buffer, so it gets neither comma
    // nor quotes. Named fields come out as api="LumoAPI/4.2.1",os="..." with a comma before each
    // one but the first.
    if (out.count() != 0 && fieldName != nullptr)
        out.put(',');
    if (fieldName != nullptr) {
        out.put(fieldName);
        out.put("=\"");
    }
    out.putEscaped(value);
    if (version != nullptr && version[0] != '\0') {
        out.put('/');
        out.putEscaped(version);
    }
    if (fieldName != nullptr)
        out.put('"');
    return 0;
}

struct Block {
    ZkLibCtx *ctx;
    char *bytes = nullptr;
    Block(ZkLibCtx *c, std::uint32_t size) : ctx(c) {
        bytes = static_cast<char *>(qbr::tableAlloc(c->memory, size, 0, "getFormattedClientIdString", __LINE__));
    }
    ~Block() { qbr::tableFree(ctx->memory, bytes); }
    // Hands the memory to the caller and clears the pointer, so the destructor no longer frees it.
    char *release() {
        char *b = bytes;
        bytes = nullptr;
        return b;
    }
};

// The identifier, allocated from the context's memory table.
int format(QjLibCtx *libCtx, char **text) {
    // Writes the product into one buffer and the api, os and device fields into another, encodes
    // the second as Base64 and appends it to the first after a space. The blocks free themselves
    // on every return; on success the finished text is released to the caller, who frees it
    // through the same memory table.
    static constexpr char kName[] = "getFormattedClientIdString";
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    Block whole(ctx, kWholeSize), encoded(ctx, kEncodedSize);
    if (whole.bytes == nullptr || encoded.bytes == nullptr)
        return qx::logNew(ctx, ZK_ERROR_MEMORY, kName, __LINE__, "Failed to allocate buffer at beginning of function.");
    Bounded a(whole.bytes, kWholeSize), b(encoded.bytes, kEncodedSize);
    std::uint32_t budget = 0;
    const QjClientIdField *fields = libCtx->clientId;
    int status = 0;
    // The field constants count from 1 and the array from 0, hence the - 1. The chain stops at the
    // first failure, and all four calls share one budget. The device has no default, so it is left
    // out when unset.
    if ((status = appendField(ctx, a, fields[CLIENT_ID_PRODUCT - 1], {"Unknown", nullptr}, nullptr, budget)) != 0 ||
        (status = appendField(ctx, b, fields[CLIENT_ID_API - 1], {"LumoAPI", "4.2.1"}, "api", budget)) != 0 ||
        (status = appendField(ctx, b, fields[CLIENT_ID_OPERATING_SYSTEM - 1], {qx::platformOSName(), nullptr}, "os",
                              budget)) != 0 ||
        (status = appendField(ctx, b, fields[CLIENT_ID_DEVICE - 1], {nullptr, nullptr}, "device", budget)) != 0)
        return qx::logPass(ctx, status, kName, __LINE__, nullptr);
    b.terminate();
    // An overflowed buffer holds cut text, so the identifier is refused as a whole instead of
    // being sent incomplete.
    if (b.overflowed())
        return qx::logNew(ctx, ZK_ERROR_GENERAL, kName, __LINE__, nullptr);
    if (b.count() != 0) {
        // (n + 2) / 3 * 4 characters and a terminator.
        const std::uint32_t size = (b.count() + 2) / 3 * 4 + 20;
        // For 100 bytes the size is 102 / 3 * 4 + 20 = 156, of which EVP_EncodeBlock uses 136
        // characters and the zero it adds. The append below depends on that zero to find the end.
        Block base64(ctx, size);
        if (base64.bytes == nullptr)
            return qx::logNew(ctx, ZK_ERROR_MEMORY, kName, __LINE__, nullptr);
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(base64.bytes),
                        reinterpret_cast<const unsigned char *>(b.text()), static_cast<int>(b.count()));
        a.put(' ');
        a.put(base64.bytes);
    }
    a.terminate();
    if (a.overflowed())
        return qx::logNew(ctx, ZK_ERROR_GENERAL, kName, __LINE__, nullptr);
    *text = whole.release();
    return 0;
}

int pushInto(QjLibCtx *libCtx, ZkTransportCtx *transport, const char *function) {
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    char *text = nullptr;
    int status = format(libCtx, &text);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, nullptr);
    status = ZkSetTransportParam(transport, ZkTransportParamComponentVersion, text);
    // Freed before the status is returned, so the text is released whether or not the transport
    // accepted it.
    qbr::tableFree(ctx->memory, text);
    return qx::logPass(ctx, status, function, __LINE__, nullptr);
}

// Resets a field to its default. appendField treats a null name and an empty one alike, so the
// results of the two copies need no check.
void clearField(ZkLibCtx *ctx, QjClientIdField &field) {
    qx::freeText(ctx, &field.name, false);
    qx::freeText(ctx, &field.version, false);
    // Two empty texts: the formatter falls back to the default.  Without
    // memory for them the field is simply left unset, which reads the same.
    qx::copyText(ctx, "", &field.name);
    qx::copyText(ctx, "", &field.version);
}

} // namespace

// Checks the texts first and the field number second. A refused text resets a known field to its
// default, so an empty name returns an error and clears the field too. This changes the stored
// fields and leaves the transport alone; the identifier has to be pushed afterwards.
extern "C" ZK_EXPORT int QxintUpdateClientIdValue(QjLibCtx *libCtx, int field, const char *name,
                                                  const char *version) {
    static constexpr char kName[] = "QxintUpdateClientIdValue";
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    const bool known = field >= 1 && field <= kClientIdFieldCount;
    const bool product = field == CLIENT_ID_PRODUCT;
    int status = 0;
    if (name == nullptr || name[0] == '\0')
        status = ZK_ERROR_NULL_ARG;
    else if ((status = checkText(name, product)) == 0 && version != nullptr)
        status = checkText(version, product);
    if (status != 0) {
        if (known)
            clearField(ctx, libCtx->clientId[field - 1]);
        return qx::logNew(ctx, status, kName, __LINE__, nullptr);
    }
    if (!known)
        return qx::logNew(ctx, ZK_ERROR_INVALID_PARAMS, kName, __LINE__, nullptr);
    char *nameCopy = nullptr, *versionCopy = nullptr;
    // Both copies exist before the slot is touched, so running out of memory keeps the old pair,
    // and name or version may even point to the texts stored in the slot.
    if ((status = qx::copyText(ctx, name, &nameCopy)) != 0 || (status = qx::copyText(ctx, version, &versionCopy)) != 0) {
        qx::freeText(ctx, &nameCopy, false);
        return qx::logNew(ctx, status, kName, __LINE__, nullptr);
    }
    QjClientIdField &slot = libCtx->clientId[field - 1];
    qx::freeText(ctx, &slot.name, false);
    qx::freeText(ctx, &slot.version, false);
    slot.name = nameCopy;
    slot.version = versionCopy;
    return 0;
}

// Rebuilds the identifier from all stored fields and sets it on the context's own transport.
extern "C" ZK_EXPORT int QxintUpdateClientIdFromFields(QjLibCtx *libCtx) {
    static constexpr char kName[] = "QxintUpdateClientIdFromFields";
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    ZkLibCtx *ctx = qx::toolkitOf(libCtx);
    void *transport = nullptr;
    if (int status = ZkGetLibCtxParam(ctx, ZkLibCtxParamTransportCtx, &transport); status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to get a lib context parameter.");
    return pushInto(libCtx, static_cast<ZkTransportCtx *>(transport), kName);
}

// For a transport made for one operation, such as those of QxintCreateTransportCtxWithAuth; the
// context's own transport is not touched.
extern "C" ZK_EXPORT int QxintUpdateClientIdFromFieldsDirectlyIntoTransportCtx(QjLibCtx *libCtx,
                                                                               ZkTransportCtx *transport) {
    if (libCtx == nullptr || transport == nullptr)
        return ZK_ERROR_NULL_ARG;
    return pushInto(libCtx, transport, "QxintUpdateClientIdFromFieldsDirectlyIntoTransportCtx");
}

extern "C" ZK_EXPORT int QxSetClientIdField(QjLibCtx *libCtx, int field, const char *name, const char *version) {
    if (libCtx == nullptr)
        return ZK_ERROR_NULL_ARG;
    int status = QxintUpdateClientIdValue(libCtx, field, name, version);
    if (status != 0)
        return status;
    status = QxintUpdateClientIdFromFields(libCtx);
    // Reached after the value was stored, so field is known to be in range and the length error
    // means the combined total, not one text.
    if (status == ZK_ERROR_INVALID_INPUT_LENGTH) {
        // Too long with this field: push the identifier without it.
        clearField(qx::toolkitOf(libCtx), libCtx->clientId[field - 1]);
        // The result is ignored because the caller needs the length error that led here. Failures
        // other than the length leave the new field stored.
        QxintUpdateClientIdFromFields(libCtx);
        return ZK_ERROR_INVALID_INPUT_LENGTH;
    }
    if (status != 0)
        return status;
    QxClearErrorCtx(libCtx);
    return 0;
}

// The text comes from the context's memory table and has to go back through QxTestHook__QxFree
// with the same context.
extern "C" ZK_EXPORT int QxTestHook__getFormattedClientIdString(QjLibCtx *libCtx, char **text) {
    if (libCtx == nullptr || text == nullptr)
        return ZK_ERROR_NULL_ARG;
    *text = nullptr;
    return format(libCtx, text);
}

extern "C" ZK_EXPORT void QxTestHook__QxFree(QjLibCtx *libCtx, void **pointer) {
    if (libCtx == nullptr || pointer == nullptr || *pointer == nullptr)
        return;
    qbr::tableFree(qx::toolkitOf(libCtx)->memory, *pointer);
    *pointer = nullptr;
}

extern "C" ZK_EXPORT const char *QxTestHook__getDefaultOSName(void) { return qx::platformOSName(); }

extern "C" ZK_EXPORT int QxTestHook__get_CORX_OS(void) { return qx::platformOSNumber(); }
