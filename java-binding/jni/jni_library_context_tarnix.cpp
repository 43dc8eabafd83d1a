// jni_library_context_tarnix.cpp - the secure-file natives of the Java
// class LibraryContext: CreateTarnix and ReadTarnix in their two forms
// each, and GetTarnixAccessList.
//
// Each native converts its arguments in parameter order (a null String
// ends it with NullPointerException "null string", a null String[] with
// "null array", before anything is called), calls the operation on the
// object at its handle inside the guard and converts the result
// (jni_support.h).  Secrets (information text, shared secret, password)
// are wiped.
#include <string>
#include <vector>

#include "com_corvane_toolkit_qbrlumojavaJNI.h"
#include "jni_guard.h"
#include "quiblumo/qx_library_context.hpp"

using namespace qbrjni;

namespace {

// Runs secure-file operations on a native context object for Java callers. Each native works in a
// fixed order inside the guard: look up the object behind the handle, convert the Java arguments
// into local holders, make one call on the context, convert what it returns. The holders
// CreateArgs, ReadArgs and RecordTexts group the arguments that two natives share or that belong
// together, and their Get methods report failure as false. The first failing step ends the chain
// of || tests, so the context is called only with a complete set of arguments.
constexpr char kNullContext[] = "QX::LibraryContext object handle is null";

// A null result makes the natives return before they convert a string, so a bad handle is reported
// ahead of a null argument.
QX::LibraryContext *Context(JNIEnv *env, jlong handle) {
    return ObjectAt<QX::LibraryContext>(env, handle, kNullContext);
}

// The leading arguments of CreateTarnix: input and output paths, the
// recipients.
struct CreateArgs {
    std::string in, out;
    std::vector<std::string> recipients;
    // The && chain stops at the first failure, so one exception at most is raised here: with both
    // jin and jrecipients null, the one for jin is raised and the array is not looked at.
    // GetStringList also fails on a null element inside the array.
    bool Get(JNIEnv *env, jstring jin, jstring jout, jobjectArray jrecipients) {
        return GetString(env, jin, in) && GetString(env, jout, out) && GetStringList(env, jrecipients, recipients);
    }
};

// The leading arguments of ReadTarnix: input and output paths, the reader.
struct ReadArgs {
    std::string in, out, reader;
    // Same left-to-right rule as CreateArgs::Get; false means the native must return at once
    // without further JNI work.
    bool Get(JNIEnv *env, jstring jin, jstring jout, jstring jreader) {
        return GetString(env, jin, in) && GetString(env, jout, out) && GetString(env, jreader, reader);
    }
};

// An authentication record's texts: shared secret, user name, password.
struct RecordTexts {
    // The user name is a plain std::string because it is not treated as a secret; the two others
    // use SecretString and are read through its value member.
    SecretString secret;
    std::string user;
    SecretString password;
    bool Get(JNIEnv *env, jstring jsecret, jstring juser, jstring jpassword) {
        return GetString(env, jsecret, secret) && GetString(env, juser, user) && GetString(env, jpassword, password);
    }
};

} // namespace

extern "C" {

// JNI writes an underscore in a Java name as _1, so this function serves the Java method
// LibraryContext_CreateTarnix__SWIG_0, and the next one serves
// LibraryContext_CreateTarnix__SWIG_1. Renaming either breaks the link from Java. The unnamed
// jobject after the handle is not read, but it must keep its place or the later arguments shift.
JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1CreateTarnix_1_1SWIG_10(
    JNIEnv *env, jclass, jlong handle, jobject, jlong version, jstring in, jstring out, jobjectArray recipients,
    jlong count, jstring sender, jstring method, jstring info) {
    return Guard<jstring>(env, nullptr, [&]() -> jstring {
        QX::LibraryContext *ctx = Context(env, handle);
        CreateArgs args;
        std::string from, how;
        // Holds the information text; a plain std::string here would leave it in memory after the
        // call.
        SecretString secret;
        if (ctx == nullptr || !args.Get(env, in, out, recipients) || !GetString(env, sender, from) ||
            !GetString(env, method, how) || !GetString(env, info, secret))
            return nullptr;
        // Conversion of the returned string happens inside the guard too, so an exception thrown
        // by either step is handled in the same place.
        return ToJavaString(env, ctx->CreateTarnix(LowBits(version), args.in, args.out, args.recipients,
                                                   LowBits(count), from, how, secret.value));
    });
}

// This form authenticates with a record instead of a method and information text, and returns
// nothing: Java learns of a failure only through the pending exception. authMethod is a jint and
// is passed on as it is, while the jlong arguments go through LowBits.
JNIEXPORT void JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1CreateTarnix_1_1SWIG_11(
    JNIEnv *env, jclass, jlong handle, jobject, jlong version, jstring in, jstring out, jobjectArray recipients,
    jlong count, jstring sender, jint authMethod, jstring sharedSecret, jstring userName, jstring password) {
    GuardVoid(env, [&] {
        QX::LibraryContext *ctx = Context(env, handle);
        CreateArgs args;
        std::string from;
        RecordTexts record;
        if (ctx == nullptr || !args.Get(env, in, out, recipients) || !GetString(env, sender, from) ||
            !record.Get(env, sharedSecret, userName, password))
            return;
        ctx->CreateTarnix(LowBits(version), args.in, args.out, args.recipients, LowBits(count), from, authMethod,
                          record.secret.value, record.user, record.password.value);
    });
}

// The array is built after ReadTarnix has returned, so a null result with an exception pending can
// also mean that the read finished and only the conversion failed.
JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1ReadTarnix_1_1SWIG_10(
    JNIEnv *env, jclass, jlong handle, jobject, jlong version, jstring in, jstring out, jstring reader,
    jlong option, jstring method, jstring info) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        ReadArgs args;
        std::string how;
        SecretString secret;
        if (ctx == nullptr || !args.Get(env, in, out, reader) || !GetString(env, method, how) ||
            !GetString(env, info, secret))
            return nullptr;
        return BuildJavaStringArray(env, ctx->ReadTarnix(LowBits(version), args.in, args.out, args.reader,
                                                         LowBits(option), how, secret.value));
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1ReadTarnix_1_1SWIG_11(
    JNIEnv *env, jclass, jlong handle, jobject, jlong version, jstring in, jstring out, jstring reader,
    jlong option, jint authMethod, jstring sharedSecret, jstring userName, jstring password) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        ReadArgs args;
        RecordTexts record;
        // The paths and the reader come before the record: if reader is null, none of the secrets
        // is copied out of Java.
        if (ctx == nullptr || !args.Get(env, in, out, reader) || !record.Get(env, sharedSecret, userName, password))
            return nullptr;
        return BuildJavaStringArray(env, ctx->ReadTarnix(LowBits(version), args.in, args.out, args.reader,
                                                         LowBits(option), authMethod, record.secret.value,
                                                         record.user, record.password.value));
    });
}

// Takes no identity or secret, so a plain string for the path is enough. An empty access list
// gives Java an array of length 0, not null.
JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_qbrlumojavaJNI_LibraryContext_1GetTarnixAccessList(
    JNIEnv *env, jclass, jlong handle, jobject, jlong version, jstring path) {
    return Guard<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        QX::LibraryContext *ctx = Context(env, handle);
        std::string file;
        if (ctx == nullptr || !GetString(env, path, file))
            return nullptr;
        return BuildJavaStringArray(env, ctx->GetTarnixAccessList(LowBits(version), file));
    });
}

} // extern "C"
