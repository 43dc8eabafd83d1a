// tarnix_bench_natives.cpp - the C side of the Java secure-file benchmark
// (com.corvane.toolkit.TarnixBench), built into libqbrjavabench only: the
// sender's DSA key and certificate (made by the openssl command line from
// Java) put into the store of the context behind the Java LibraryContext
// and the certificate's root trusted; then QxCreateTarnix and QxReadTarnix
// looped in C on that same context and files, so that the Java rows and
// the C rows differ by the binding's own cost (the JNI call, the string
// and array conversions, the C++ class layer with its buffers).
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "com_corvane_toolkit_TarnixBench.h"
#include "quiblumo/qj_api.h"
#include "quiblumo/qx_library_context.hpp"
#include "quiblumo/qx_tarnix.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_certvfy.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_libctx.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"

#include "native_support.h"

namespace {

using namespace qbr::jninative;

constexpr char kMethod[] = "SharedSecret";

// Wall-clock and this thread's CPU nanoseconds, taken together: on a
// loaded machine the CPU time is the fairer comparison.
struct Times {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    jlong cpu = CpuNanos();
    static jlong CpuNanos() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<jlong>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    // {wall, cpu} since construction, as a Java long[2].
    jlongArray Since(JNIEnv *env) const {
        const jlong out[2] = {static_cast<jlong>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::steady_clock::now() - wall)
                                                     .count()),
                              CpuNanos() - cpu};
        jlongArray result = env->NewLongArray(2);
        if (result != nullptr)
            env->SetLongArrayRegion(result, 0, 2, out);
        return result;
    }
};

} // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_TarnixBench_senderEncoding(JNIEnv *env, jclass, jlong context,
                                                                                jstring sender) {
    ZkIdentityObject *id = nullptr;
    const std::string text = Text(env, sender);
    std::vector<unsigned char> der;
    int status = QxConstructQZIdentityFromString(Ctx(context), text.c_str(), &id);
    if (status == 0)
        status = EncodeIdentity(id, der);
    ZkDestroyIdentityObject(&id);
    if (status != 0) {
        Fail(env, "sender encoding: " + std::to_string(status));
        return nullptr;
    }
    jbyteArray out = env->NewByteArray(static_cast<jsize>(der.size()));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(der.size()), reinterpret_cast<const jbyte *>(der.data()));
    return out;
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_TarnixBench_prepareSender(JNIEnv *env, jclass, jlong context,
                                                                         jstring sender, jbyteArray privateKey,
                                                                         jbyteArray certificate, jbyteArray root) {
    const int status = PrepareSender(Ctx(context), Text(env, sender), Bytes(env, privateKey),
                                     Bytes(env, certificate), Bytes(env, root));
    if (status != 0)
        Fail(env, "prepareSender: " + std::to_string(status));
}

// {wall, CPU} nanoseconds for rounds calls of QxCreateTarnix (version 1, one
// recipient, signed by sender) from in to out, after one of warm-up.
JNIEXPORT jlongArray JNICALL Java_com_corvane_toolkit_TarnixBench_createLoopInC(JNIEnv *env, jclass, jlong context,
                                                                          jint version, jstring in, jstring out,
                                                                          jstring recipient, jstring sender,
                                                                          jstring secret, jint rounds) {
    QjLibCtx *ctx = Ctx(context);
    const std::string input = Text(env, in), output = Text(env, out), to = Text(env, recipient),
                      from = Text(env, sender), info = Text(env, secret);
    const char *recipients[] = {to.c_str()};
    char path[1024];
    ZkU32 length = 0;
    auto once = [&] {
        return QxCreateTarnix(ctx, static_cast<ZkU32>(version), input.c_str(), output.c_str(), recipients, 1,
                              from.c_str(), kMethod, info.c_str(), path, sizeof path, &length);
    };
    int status = once();
    const Times start;
    for (jint r = 0; status == 0 && r < rounds; ++r)
        status = once();
    jlongArray nanos = start.Since(env);
    if (status != 0) {
        Fail(env, "QxCreateTarnix: " + std::to_string(status));
        return nullptr;
    }
    return nanos;
}

// {wall, CPU} nanoseconds for rounds calls of QxReadTarnix of in into out for reader,
// after one of warm-up; every call must report the signer.
JNIEXPORT jlongArray JNICALL Java_com_corvane_toolkit_TarnixBench_readLoopInC(JNIEnv *env, jclass, jlong context,
                                                                        jint version, jstring in, jstring out,
                                                                        jstring reader, jstring secret,
                                                                        jint rounds) {
    QjLibCtx *ctx = Ctx(context);
    const std::string input = Text(env, in), output = Text(env, out), who = Text(env, reader),
                      info = Text(env, secret);
    char path[1024], report[256];
    ZkU32 length = 0, reportLength = 0;
    auto once = [&] {
        const int status = QxReadTarnix(ctx, static_cast<ZkU32>(version), input.c_str(), output.c_str(),
                                        who.c_str(), 0, kMethod, info.c_str(), report, sizeof report, &reportLength,
                                        path, sizeof path, &length);
        return status == 0 && reportLength == 0 ? -1 : status;
    };
    int status = once();
    const Times start;
    for (jint r = 0; status == 0 && r < rounds; ++r)
        status = once();
    jlongArray nanos = start.Since(env);
    if (status != 0) {
        Fail(env, "QxReadTarnix: " + std::to_string(status));
        return nullptr;
    }
    return nanos;
}

} // extern "C"
