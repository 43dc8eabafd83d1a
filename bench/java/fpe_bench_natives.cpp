// fpe_bench_natives.cpp - the C side of the Java FPE benchmark
// (com.corvane.toolkit.FpeBench), built into libqbrjavabench only: a card
// value protected in a loop in C with
// QxintFPEObjectProtectWithLength_withKeyNum on a Lumo FPE object equal to
// the one behind the Java FPE object (same context, identity, format and
// credentials), so that the two rows differ by the binding's own cost.
#include <chrono>
#include <string>
#include <vector>

#include "com_corvane_toolkit_FpeBench.h"
#include "quiblumo/qx_fpe.h"
#include "quiblumo/qx_library_context.hpp"

namespace {

// Owns one protect-mode FPE object for the length of a native call. The constructor reports
// failure through status instead of throwing, so callers must test status before they use fpe.
struct Object {
    QxFPEObject *fpe = nullptr;
    int status = 0;
    Object(JNIEnv *env, jlong context, jstring identity, jstring format, jstring method, jstring info) {
        const char *id = env->GetStringUTFChars(identity, nullptr);
        const char *fmt = env->GetStringUTFChars(format, nullptr);
        const char *meth = env->GetStringUTFChars(method, nullptr);
        const char *secret = env->GetStringUTFChars(info, nullptr);
        if (id != nullptr && fmt != nullptr && meth != nullptr && secret != nullptr) {
            // The Java side passes the address of a QX::LibraryContext as a jlong, not a QjLibCtx,
            // hence the cast before GetLibCtx. The context is borrowed: it must outlive this
            // object and is not destroyed here.
            QjLibCtx *ctx = reinterpret_cast<QX::LibraryContext *>(static_cast<intptr_t>(context))->GetLibCtx();
            status = QxCreateFPEObject(ctx, 0, id, fmt, nullptr, meth, secret, QX_FPE_MODE_PROTECT, &fpe);
        } else {
            // With a string missing nothing is created: fpe stays null and the nonzero status
            // stops the caller.
            status = -1;
        }
        // Reached on success and failure alike. Each string is tested by itself, because one
        // failed conversion still leaves the others to be released.
        if (secret != nullptr)
            env->ReleaseStringUTFChars(info, secret);
        if (meth != nullptr)
            env->ReleaseStringUTFChars(method, meth);
        if (fmt != nullptr)
            env->ReleaseStringUTFChars(format, fmt);
        if (id != nullptr)
            env->ReleaseStringUTFChars(identity, id);
    }
    ~Object() { QxDestroyFPEObject(&fpe); }
};

// Returns the library's status, 0 for success. The value goes in by pointer and length, size is
// the room in out, and no terminator is added here.
int Protect(QxFPEObject *fpe, const std::string &value, char *out, ZkU32 size, ZkU32 *length) {
    return QxintFPEObjectProtectWithLength_withKeyNum(fpe, 0, reinterpret_cast<const unsigned char *>(value.data()),
                                                      static_cast<ZkU32>(value.size()),
                                                      reinterpret_cast<unsigned char *>(out), size, length);
}

// ThrowNew only marks the exception as pending and C++ execution goes on, so callers must return
// straight after this. If the class is not found, FindClass has already left an exception of its
// own.
void Fail(JNIEnv *env, const char *message) {
    jclass cls = env->FindClass("java/lang/IllegalStateException");
    if (cls != nullptr)
        env->ThrowNew(cls, message);
}

} // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_FpeBench_protectInC(JNIEnv *env, jclass, jlong context,
                                                                      jstring identity, jstring format,
                                                                      jstring method, jstring info, jstring value) {
    Object object(env, context, identity, format, method, info);
    const char *chars = env->GetStringUTFChars(value, nullptr);
    if (object.status != 0 || chars == nullptr) {
        // The characters may have been obtained even though the object failed, so they are given
        // back on this path too.
        if (chars != nullptr)
            env->ReleaseStringUTFChars(value, chars);
        Fail(env, "the C object could not be made");
        return nullptr;
    }
    const std::string input(chars);
    env->ReleaseStringUTFChars(value, chars);
    char out[128];
    ZkU32 length = 0;
    // One byte is held back for the terminator: with room for 127 bytes, length is at most 127 and
    // out[length] stays inside the array.
    if (Protect(object.fpe, input, out, sizeof out - 1, &length) != 0) {
        Fail(env, "protection in C failed");
        return nullptr;
    }
    out[length] = '\0';
    return env->NewStringUTF(out);
}

// Nanoseconds for rounds passes over values, after one pass of warm-up.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_FpeBench_protectLoopInC(JNIEnv *env, jclass, jlong context,
                                                                        jstring identity, jstring format,
                                                                        jstring method, jstring info,
                                                                        jobjectArray values, jint rounds) {
    Object object(env, context, identity, format, method, info);
    if (object.status != 0) {
        Fail(env, "the C object could not be made");
        return 0;
    }
    // The values are copied into C++ strings before the clock starts, so the timed loop makes no
    // JNI calls.
    std::vector<std::string> inputs;
    const jsize n = env->GetArrayLength(values);
    for (jsize i = 0; i < n; ++i) {
        jstring element = static_cast<jstring>(env->GetObjectArrayElement(values, i));
        if (element == nullptr)
            return 0;
        const char *chars = env->GetStringUTFChars(element, nullptr);
        if (chars == nullptr)
            return 0;
        inputs.emplace_back(chars);
        env->ReleaseStringUTFChars(element, chars);
        // Each pass creates a local reference; dropping it here keeps a long array from filling
        // the reference table.
        env->DeleteLocalRef(element);
    }
    char out[128];
    ZkU32 length = 0;
    unsigned sink = 0;
    // The warm-up also checks every value once, since the timed loop ignores the status.
    for (const std::string &v : inputs)
        if (Protect(object.fpe, v, out, sizeof out, &length) != 0) {
            Fail(env, "protection in C failed");
            return 0;
        }
    const auto start = std::chrono::steady_clock::now();
    for (jint r = 0; r < rounds; ++r)
        for (const std::string &v : inputs) {
            Protect(object.fpe, v, out, sizeof out, &length);
            // Reading a byte of each result gives the output a use; the unsigned sum may wrap
            // harmlessly.
            sink += static_cast<unsigned char>(out[0]);
        }
    const auto stop = std::chrono::steady_clock::now();
    if (sink == 0xffffffffu)
        Fail(env, "unreachable");
    // This is the total, not a time per value: 3 rounds over 4 values give the time of 12 calls.
    return static_cast<jlong>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
}

} // extern "C"
