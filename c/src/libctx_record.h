// libctx_record.h - the record behind a QjLibCtx and the helpers of the
// Lumo layer's own memory.
//
// Every Lumo record starts with the same header: a magic word while it is
// alive (overwritten when it is released), a type id and the owner (for the
// library context its toolkit context, for objects the owning QjLibCtx).
// The record is allocated, zero-filled, from its toolkit context's memory
// table.
#pragma once

#include <cstdint>

#include "quiblumo/qj_libctx.h"
#include "quiblumo/zk_thread.h"

struct QjObjHeader {
    std::uint32_t magic;
    std::uint32_t typeId;
    void *owner;
};

inline constexpr std::uint32_t kQjMagicAlive = 0x38C0DAB7u;
inline constexpr std::uint32_t kQjMagicDead = 0xC73F2548u;
inline constexpr std::uint32_t kQjTypeLibCtx = 1;
inline constexpr std::uint32_t kQjTypeFPEObject = 2;
inline constexpr std::uint32_t kQjTypeAESObject = 3;

// The client-identifier fields, numbered as QxSetClientIdField numbers
// them; the record keeps one (name, version) pair for each.
inline constexpr int kClientIdFieldCount = 4;

struct QjClientIdField {
    char *name;
    char *version;
};

struct QjLibCtx {
    QjObjHeader header;                 // owner: the toolkit context, owned
    char *trustStore;                   // NUL-terminated copy, or NULL
    unsigned char *password;            // copy of the key-store password, or NULL; wiped before release
    std::uint32_t passwordLength;
    std::int32_t defaultIdentityTime[6]; // year, month, day, hour, minute, second
    std::uint32_t charset;              // CHARACTER_SET_...
    std::uint32_t flags;                // LIB_CTX_...
    // 1 product, 2 operating system, 3 device, 4 api (index = number - 1).
    QjClientIdField clientId[kClientIdFieldCount];
    std::uint32_t transportTimeout;     // milliseconds
};

// The password manager's application data (QxPasswordManager): a password
// copy one byte longer than its length.
struct QjPasswordData {
    unsigned char *password;
    std::uint32_t length;
};

namespace qx {

inline ZkLibCtx *toolkitOf(const QjLibCtx *libCtx) { return static_cast<ZkLibCtx *>(libCtx->header.owner); }

// Text and byte copies through the toolkit context's memory table.  A NULL
// source gives a NULL copy and 0; allocation failure 3 with *out unchanged.
int copyText(ZkLibCtx *ctx, const char *text, char **out);
int copyBytes(ZkLibCtx *ctx, const unsigned char *bytes, std::uint32_t length, unsigned char **out);
// Frees *text and clears it; wiped first when it may hold a secret.
void freeText(ZkLibCtx *ctx, char **text, bool wipe);
void freeBytes(ZkLibCtx *ctx, unsigned char **bytes, std::uint32_t length);

// Records a failure of a Lumo function under its name with a message (a
// trace entry: the status came from a callee), or as one that arose in it.
// The source path is the calling file's, as the compiler names it (the
// error text keeps it from "src/" on).
int logPass(ZkLibCtx *ctx, int status, const char *function, std::uint32_t location, const char *message,
            const char *source = __builtin_FILE());
int logNew(ZkLibCtx *ctx, int status, const char *function, std::uint32_t location, const char *message,
           const char *source = __builtin_FILE());

} // namespace qx
