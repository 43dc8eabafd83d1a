// jni_library_context.cpp - the native methods of the Java class
// LibraryContext: creation and deletion of a QX::LibraryContext and one
// native per operation of it (the AES operations are in
// jni_library_context_aes.cpp; the secure-file operations are not in the
// library yet).
//
// Each native converts its arguments in parameter order (a null String
// ends it with NullPointerException "null string" before anything is
// called), calls the operation on the object at its handle inside the
// guard and converts the result (jni_support.h).
#include <memory>
#include <string>
#include <vector>

#include "com_corvane_toolkit_qbrlumojavaJNI.h"
#include "jni_guard.h"
#include "quiblumo/qx_library_context.hpp"

using namespace qbrjni;

namespace {

// Carries Java calls to a native QX::LibraryContext whose address Java holds as a handle.
// Operations that share a signature go through three templates, FpeOne, FpeList and DataOp, which
// receive the operation as a member pointer and do the conversions around it; the remaining
// natives write out the same steps themselves. In both cases the handle is tested before the other
// arguments, and the object is called after they have all been converted. Results are copied into
// Java objects, so native buffers last no longer than the call.
constexpr char kNullContext[] = "QX::LibraryContext object handle is null";

// Returns null for a null handle with the exception left for Java, so callers must leave without
// making another JNI conversion.
QX::LibraryContext *Context(JNIEnv *env, jlong handle) {
    return ObjectAt<QX::LibraryContext>(env, handle, kNullContext);
}

// The five strings of an FPE call that names its credentials: identity,
// format, options, method and information (the last one a secret).
struct FpeTexts {
    // Grouped in one object so that FpeOne and FpeList convert these arguments in the same order
    // and with the same handling of the secret.
    std::string identity, format, options, method;
    // Wiped by its own destructor when the enclosing FpeTexts goes out of scope, including when
    // the operation throws.
    SecretString info;
    // Returns false at the first string that fails, and the caller must then not use the members.
    // On a fresh object, a null options leaves identity and format filled while method and info
    // are still empty.
    bool Get(JNIEnv *env, jstring jidentity, jstring jformat, jstring joptions, jstring jmethod, jstring jinfo) {
        return GetString(env, jidentity, identity) && GetString(env, jformat, format) &&
               GetString(env, joptions, options) && GetString(env, jmethod, method) && GetString(env, jinfo, info);
    }
};

// FPEProtect and FPEAccess: six strings in, one out.
template <typename Op>
jstring FpeOne(JNIEnv *env, jlong handle, jstring identity, jstring format, jstring options, jstring method,
               jstring info, jstring value, Op op) {
    // The locals live inside the lambda, so an exception destroys them, and wipes the secret,
    // before the guard's handler translates it for Java.
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        FpeTexts texts;
        std::string input;
        // The value is converted after the five shared strings, matching its place as the last
        // Java parameter, so with several null arguments the earliest one is reported.
        if (ctx == nullptr || !texts.Get(env, identity, format, options, method, info) ||
            !GetString(env, value, input))
            return nullptr;
        // Op is a pointer to a member function, called on ctx through ->*; the parentheses are
        // needed because the call binds more tightly. Since Op is deduced from the argument, the
        // member named by a caller must not be overloaded, or the deduction fails to compile.
        const std::string result =
            (ctx->*op)(texts.identity, texts.format, texts.options, texts.method, texts.info.value, input);
        return ToJavaString(env, result);
    });
}

// FPEProtectList and FPEAccessList.
template <typename Op>
jobjectArray FpeList(JNIEnv *env, jlong handle, jstring identity, jstring format, jstring options, jstring method,
                     jstring info, jobjectArray values, jlong count, Op op) {
    // Same course as FpeOne, with a list of values in place of one and a count beside it.
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        FpeTexts texts;
        std::vector<std::string> list;
        // The list is converted last, so a bad credential string ends the call before any array
        // element is read.
        if (ctx == nullptr || !texts.Get(env, identity, format, options, method, info) ||
            !GetStringList(env, values, list))
            return nullptr;
        // The count is handed over as the caller gave it, next to the list and not derived from
        // it.
        const std::vector<std::string> result = (ctx->*op)(texts.identity, texts.format, texts.options,
                                                           texts.method, texts.info.value, list, LowBits(count));
        // The Java array is built from the vector that the operation returned, not from count.
        return BuildJavaStringArray(env, result);
    });
}

// Digest-like operations: an unsigned value and data in, data out.
template <typename Op>
jbyteArray DataOp(JNIEnv *env, jlong handle, jlong selector, jbyteArray input, Op op) {
    // The operation must take the unsigned value first and the data second, and return something a
    // QX::Data can be made from; Base64Encode and Base64Decode are the two that fit.
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        QX::LibraryContext *ctx = Context(env, handle);
        JNIData data;
        if (ctx == nullptr || !data.Set(env, input))
            return nullptr;
        // JNIData stays in scope across the call, so the bytes that data.Data() gives remain
        // available until the operation has returned.
        const QX::Data result = (ctx->*op)(LowBits(selector), data.Data());
        return ToJavaBytes(env, result);
    });
}

} // namespace

extern "C" {

// The one native here that needs no existing handle: it makes the object that the others work on.
// Java owns the result and must give it back through delete_LibraryContext.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_new_1LibraryContext(
    JNIEnv *env, jclass, jlong flags, jlong charset, jstring policyLocator, jstring storagePath,
    jstring storagePassword, jstring trustStore) {
    return Guard<jlong>(env, 0, [&]() -> jlong {
        std::string policy, path, trust;
        SecretString password;
        // The password is third in the chain, so a null policy locator or storage path ends the
        // call before any secret has been copied out of Java.
        if (!GetString(env, policyLocator, policy) || !GetString(env, storagePath, path) ||
            !GetString(env, storagePassword, password) || !GetString(env, trustStore, trust))
            return 0;
        // A constructor that throws frees the object's memory itself.
        return HandleOf(
            new QX::LibraryContext(LowBits(flags), LowBits(charset), policy, path, password.value, trust));
    });
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_delete_1LibraryContext(JNIEnv *env, jclass,
                                                                                       jlong handle) {
    // Returns before the guard is entered: a zero handle means there is nothing to free and is no
    // error, whereas the operations report it.
    if (handle == 0)
        return;
    // Reverses HandleOf, narrowing to intptr_t first so that the conversion also suits 32-bit
    // pointers. A nonzero handle is taken at its word, so Java must pass it once and drop it.
    GuardVoid(env, [&] { delete reinterpret_cast<QX::LibraryContext *>(static_cast<intptr_t>(handle)); });
}

// The unnamed jobject after the handle is the Java wrapper itself. It is unused here, but passing
// it keeps the wrapper reachable, so that its finalizer cannot delete the native object in the
// middle of the call.
JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetToolkitVersionNumber(
    JNIEnv *env, jclass, jlong handle, jobject, jint library) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::LibraryContext *ctx = Context(env, handle);
        // The library selector is passed on unchanged; 0 is returned for a null handle, but the
        // pending exception hides it from Java.
        return ctx == nullptr ? 0 : ctx->GetToolkitVersionNumber(library);
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetLumoAPIStringVersion(
    JNIEnv *env, jclass, jlong handle, jobject) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        // Null is returned without calling ToJavaString when the handle is null, since creating a
        // Java string with an exception pending is not allowed.
        return ctx == nullptr ? nullptr : ToJavaString(env, ctx->GetLumoAPIStringVersion());
    });
}

JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetLumoAPINumericVersion(
    JNIEnv *env, jclass, jlong handle, jobject) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::LibraryContext *ctx = Context(env, handle);
        return ctx == nullptr ? 0 : ctx->GetLumoAPINumericVersion();
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetLumoAPIVersionString(
    JNIEnv *env, jclass, jlong handle, jobject) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        return ctx == nullptr ? nullptr : ToJavaString(env, ctx->GetLumoAPIVersionString());
    });
}

JNIEXPORT jint JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetLumoAPIVersionNumber(
    JNIEnv *env, jclass, jlong handle, jobject) {
    return Guard<jint>(env, 0, [&]() -> jint {
        QX::LibraryContext *ctx = Context(env, handle);
        return ctx == nullptr ? 0 : ctx->GetLumoAPIVersionNumber();
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetToolkitVersionString(
    JNIEnv *env, jclass, jlong handle, jobject, jint library) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        return ctx == nullptr ? nullptr : ToJavaString(env, ctx->GetToolkitVersionString(library));
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetLastError(JNIEnv *env, jclass,
                                                                                              jlong handle,
                                                                                              jobject) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        // Reads the error text from this context, so Java has to ask the same object whose
        // operation failed. A null handle has no text to give and raises its own exception
        // instead.
        return ctx == nullptr ? nullptr : ToJavaString(env, ctx->GetLastError());
    });
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1SetDefaultIdentityTime(
    JNIEnv *env, jclass, jlong handle, jobject, jint year, jint month, jint day, jint hour, jint minute,
    jint second) {
    GuardVoid(env, [&] {
        QX::LibraryContext *ctx = Context(env, handle);
        // The six numbers go through without a range or calendar check here. With a null handle
        // nothing is set, and as the native is void the pending exception is the only sign of it.
        if (ctx != nullptr)
            ctx->SetDefaultIdentityTime(year, month, day, hour, minute, second);
    });
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1SetClientIdField(
    JNIEnv *env, jclass, jlong handle, jobject, jlong field, jstring jname, jstring jversion) {
    GuardVoid(env, [&] {
        QX::LibraryContext *ctx = Context(env, handle);
        std::string name, version;
        // Both strings must convert before the setter runs: with a valid name and a null version,
        // the context is left as it was.
        if (ctx == nullptr || !GetString(env, jname, name) || !GetString(env, jversion, version))
            return;
        ctx->SetClientIdField(LowBits(field), name, version);
    });
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1FPEProtect(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring format, jstring options, jstring method,
    jstring info, jstring value) {
    // Passing the member's address picks the operation, so this native and FPEAccess differ in
    // that one argument.
    return FpeOne(env, handle, identity, format, options, method, info, value, &QX::LibraryContext::FPEProtect);
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1FPEAccess(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring format, jstring options, jstring method,
    jstring info, jstring value) {
    return FpeOne(env, handle, identity, format, options, method, info, value, &QX::LibraryContext::FPEAccess);
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1FPEProtectWithAllKeys(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring format, jstring method, jstring info,
    jstring plaintext) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        // There is no options string in this operation, so FpeTexts does not fit and the strings
        // are converted one by one.
        std::string id, fmt, meth, value;
        // The authentication information, kept apart from the plain strings so that its copy is
        // wiped.
        SecretString secret;
        if (ctx == nullptr || !GetString(env, identity, id) || !GetString(env, format, fmt) ||
            !GetString(env, method, meth) || !GetString(env, info, secret) || !GetString(env, plaintext, value))
            return nullptr;
        // One plaintext can give several results, hence a Java array is returned instead of a
        // single string.
        return BuildJavaStringArray(env, ctx->FPEProtectWithAllKeys(id, fmt, meth, secret.value, value));
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1FPEProtectList(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring format, jstring options, jstring method,
    jstring info, jobjectArray values, jlong count) {
    // FpeList deals with failures as well, so a null array of results comes back when the handle,
    // a string or the list cannot be used.
    return FpeList(env, handle, identity, format, options, method, info, values, count,
                   &QX::LibraryContext::FPEProtectList);
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1FPEAccessList(
    JNIEnv *env, jclass, jlong handle, jobject, jstring identity, jstring format, jstring options, jstring method,
    jstring info, jobjectArray values, jlong count) {
    return FpeList(env, handle, identity, format, options, method, info, values, count,
                   &QX::LibraryContext::FPEAccessList);
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1Digest(
    JNIEnv *env, jclass, jlong handle, jobject, jlong kind, jbyteArray seed, jbyteArray input) {
    return Guard<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        QX::LibraryContext *ctx = Context(env, handle);
        // Two byte arrays are needed, which is why this native does not go through DataOp. Both
        // holders stay alive until the digest has been computed.
        JNIData seedData, inputData;
        // The seed is converted before the input, following the Java parameter order, and the
        // input is not read if the seed fails.
        if (ctx == nullptr || !seedData.Set(env, seed) || !inputData.Set(env, input))
            return nullptr;
        const QX::Data result = ctx->Digest(LowBits(kind), seedData.Data(), inputData.Data());
        return ToJavaBytes(env, result);
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1Base64Encode(
    JNIEnv *env, jclass, jlong handle, jobject, jlong flags, jbyteArray data) {
    // The flags take the place of DataOp's selector and pass through LowBits there. The encoded
    // text goes back to Java as bytes, not as a String.
    return DataOp(env, handle, flags, data, &QX::LibraryContext::Base64Encode);
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1Base64Decode(
    JNIEnv *env, jclass, jlong handle, jobject, jlong flags, jbyteArray data) {
    return DataOp(env, handle, flags, data, &QX::LibraryContext::Base64Decode);
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1PrintData(JNIEnv *env, jclass,
                                                                                          jlong handle, jobject,
                                                                                          jbyteArray data) {
    GuardVoid(env, [&] {
        JNIData bytes;
        // The context is looked up just to reject a null handle, as the other operations do; the
        // pointer itself is not kept.
        if (Context(env, handle) == nullptr || !bytes.Set(env, data))
            return;
        // Called through the class, without an object, so nothing in the context behind the handle
        // influences what is printed.
        QX::LibraryContext::PrintData(bytes.Data());
    });
}

} // extern "C"
