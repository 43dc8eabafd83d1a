// aes_bench_natives.cpp - the C side of the Java AES benchmark
// (com.corvane.toolkit.AesBench), built into libqbrjavabench only: a
// plaintext protected in a loop in C with QxAESObjectProtect on a Lumo AES
// object equal to the one behind the Java AES object (same context,
// identity, algorithm and credentials), so that the two rows differ by the
// binding's own cost; the same loop over QX::AES::Protect (the C++ class
// layer without JNI, its first buffer and retry included); and a C access
// of a message the Java object wrote, which shows the objects share their
// key.
#include <chrono>
#include <string>
#include <vector>

#include "com_corvane_toolkit_AesBench.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_aes_class.hpp"
#include "quiblumo/qx_library_context.hpp"

#include "native_support.h"

namespace {

using namespace qbr::jninative;

struct Object {
    QxAESObject *aes = nullptr;
    int status = 0;
    Object(JNIEnv *env, jlong context, jstring identity, jstring method, jstring info, jint algorithm, ZkU32 mode) {
        const std::string id = Text(env, identity), meth = Text(env, method), secret = Text(env, info);
        QjLibCtx *ctx = Ctx(context);
        status = QxBuildAESObject(ctx, id.c_str(), meth.c_str(), secret.c_str(), static_cast<ZkU32>(algorithm),
                                  nullptr, mode, &aes);
    }
    ~Object() { QxDestroyAESObject(&aes); }
};

} // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_AesBench_accessInC(JNIEnv *env, jclass, jlong context,
                                                                        jstring identity, jstring method,
                                                                        jstring info, jint algorithm,
                                                                        jbyteArray message) {
    Object object(env, context, identity, method, info, algorithm, QX_AES_MODE_ACCESS);
    if (object.status != 0) {
        Fail(env, "the C object could not be made: " + std::to_string(object.status));
        return nullptr;
    }
    const std::vector<unsigned char> in = Bytes(env, message);
    std::vector<unsigned char> out(in.size());
    ZkU32 length = 0;
    const int status = QxAESObjectAccess(object.aes, in.data(), static_cast<ZkU32>(in.size()), out.data(),
                                         static_cast<ZkU32>(out.size()), &length);
    if (status != 0) {
        Fail(env, "access in C failed: " + std::to_string(status));
        return nullptr;
    }
    jbyteArray result = env->NewByteArray(static_cast<jsize>(length));
    if (result != nullptr)
        env->SetByteArrayRegion(result, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte *>(out.data()));
    return result;
}

// Nanoseconds for rounds protections of plaintext, after one of warm-up.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_AesBench_protectLoopInC(JNIEnv *env, jclass, jlong context,
                                                                        jstring identity, jstring method,
                                                                        jstring info, jint algorithm,
                                                                        jbyteArray plaintext, jint rounds) {
    Object object(env, context, identity, method, info, algorithm, QX_AES_MODE_PROTECT);
    if (object.status != 0) {
        Fail(env, "the C object could not be made: " + std::to_string(object.status));
        return 0;
    }
    const std::vector<unsigned char> in = Bytes(env, plaintext);
    std::vector<unsigned char> out(in.size() + 1024);
    ZkU32 length = 0;
    if (QxAESObjectProtect(object.aes, in.data(), static_cast<ZkU32>(in.size()), out.data(),
                           static_cast<ZkU32>(out.size()), &length) != 0) {
        Fail(env, "protection in C failed");
        return 0;
    }
    unsigned sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (jint r = 0; r < rounds; ++r) {
        QxAESObjectProtect(object.aes, in.data(), static_cast<ZkU32>(in.size()), out.data(),
                           static_cast<ZkU32>(out.size()), &length);
        sink += out[length - 1];
    }
    const auto stop = std::chrono::steady_clock::now();
    if (sink == 0xffffffffu)
        Fail(env, "unreachable");
    return static_cast<jlong>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
}

// Nanoseconds for rounds calls of QX::AES::Protect, after one of warm-up.
JNIEXPORT jlong JNICALL Java_com_corvane_toolkit_AesBench_protectLoopInCpp(JNIEnv *env, jclass, jlong context,
                                                                          jstring identity, jstring method,
                                                                          jstring info, jint algorithm,
                                                                          jbyteArray plaintext, jint rounds) {
    const std::string id = Text(env, identity), meth = Text(env, method), secret = Text(env, info);
    std::vector<unsigned char> in = Bytes(env, plaintext);
    const QX::LibraryContext &ctx = *reinterpret_cast<QX::LibraryContext *>(static_cast<intptr_t>(context));
    try {
        QX::AES aes(ctx, id, meth, secret, static_cast<unsigned int>(algorithm), QX::Data(),
                    QX::LibraryContext::MODE_PROTECT);
        const QX::Data plain(in.data(), static_cast<uint32_t>(in.size()), false);
        unsigned sink = aes.Protect(plain).GetLength();
        const auto start = std::chrono::steady_clock::now();
        for (jint r = 0; r < rounds; ++r)
            sink += aes.Protect(plain).GetData()[0];
        const auto stop = std::chrono::steady_clock::now();
        if (sink == 0xffffffffu)
            Fail(env, "unreachable");
        return static_cast<jlong>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
    } catch (const QX::Exception &e) {
        Fail(env, "QX::AES failed: " + std::to_string(e.GetStatus()));
        return 0;
    }
}

} // extern "C"
