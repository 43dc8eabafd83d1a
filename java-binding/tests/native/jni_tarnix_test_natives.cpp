// jni_tarnix_test_natives.cpp - test-only natives for the Java secure-file
// tests: they give the sender of the context behind a Java LibraryContext
// its DSA key and certificate (made by the openssl command line from
// Java), trust the certificate's root, and create, read and list secure
// files through the Lumo C calls, so that the Java tests read what C wrote
// and the reverse.  Built into libqbrjnitest, never into the library.
#include <string>
#include <vector>

#include "com_corvane_toolkit_tests_TarnixC.h"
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

jobjectArray Strings(JNIEnv *env, const std::vector<std::string> &list) {
    jclass cls = env->FindClass("java/lang/String");
    if (cls == nullptr)
        return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(list.size()), cls, nullptr);
    for (std::size_t i = 0; out != nullptr && i < list.size(); ++i) {
        jstring s = env->NewStringUTF(list[i].c_str());
        if (s == nullptr)
            return nullptr;
        env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
        env->DeleteLocalRef(s);
    }
    return out;
}

} // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_TarnixC_senderEncoding(JNIEnv *env, jclass,
                                                                                   jlong context, jstring sender) {
    ZkIdentityObject *id = nullptr;
    const std::string text = Text(env, sender);
    std::vector<unsigned char> der;
    int status = QxConstructQZIdentityFromString(Ctx(context), text.c_str(), &id);
    if (status == 0)
        status = EncodeIdentity(id, der);
    ZkDestroyIdentityObject(&id);
    const ZkU32 length = static_cast<ZkU32>(der.size());
    if (status != 0) {
        Fail(env, "encoding " + std::to_string(status));
        return nullptr;
    }
    jbyteArray out = env->NewByteArray(static_cast<jsize>(length));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte *>(der.data()));
    return out;
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_tests_TarnixC_prepareSender(JNIEnv *env, jclass, jlong context,
                                                                            jstring sender, jbyteArray privateKey,
                                                                            jbyteArray certificate,
                                                                            jbyteArray root) {
    QjLibCtx *ctx = Ctx(context);
    const int status = PrepareSender(ctx, Text(env, sender), Bytes(env, privateKey), Bytes(env, certificate),
                                     Bytes(env, root));
    if (status != 0)
        Fail(env, "prepareSender " + std::to_string(status) + "\n" + QjGetErrorDetails(ctx));
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_tests_TarnixC_create(JNIEnv *env, jclass, jlong context,
                                                                     jint version, jstring in, jstring out,
                                                                     jstring recipient, jstring sender,
                                                                     jstring secret) {
    const std::string input = Text(env, in), output = Text(env, out), to = Text(env, recipient),
                      info = Text(env, secret);
    const std::string from = sender == nullptr ? "" : Text(env, sender);
    const char *recipients[] = {to.c_str()};
    char path[1024];
    ZkU32 length = 0;
    const int status = QxCreateTarnix(Ctx(context), static_cast<ZkU32>(version), input.c_str(), output.c_str(),
                                      recipients, 1, sender == nullptr ? nullptr : from.c_str(), kMethod,
                                      info.c_str(), path, sizeof path, &length);
    if (status != 0)
        Fail(env, "QxCreateTarnix " + std::to_string(status));
}

JNIEXPORT jstring JNICALL Java_com_corvane_toolkit_tests_TarnixC_read(JNIEnv *env, jclass, jlong context,
                                                                      jint version, jstring in, jstring out,
                                                                      jstring reader, jstring secret) {
    const std::string input = Text(env, in), output = Text(env, out), who = Text(env, reader),
                      info = Text(env, secret);
    char signer[512] = "";
    char path[1024];
    ZkU32 signerLen = 0, length = 0;
    const int status = QxReadTarnix(Ctx(context), static_cast<ZkU32>(version), input.c_str(), output.c_str(),
                                    who.c_str(), 0, kMethod, info.c_str(), signer, sizeof signer, &signerLen, path,
                                    sizeof path, &length);
    if (status != 0) {
        Fail(env, "QxReadTarnix " + std::to_string(status));
        return nullptr;
    }
    return env->NewStringUTF(signer);
}

JNIEXPORT jobjectArray JNICALL Java_com_corvane_toolkit_tests_TarnixC_list(JNIEnv *env, jclass, jlong context,
                                                                           jint version, jstring in) {
    const std::string input = Text(env, in);
    std::vector<std::vector<char>> buffers(64, std::vector<char>(512, '\0'));
    std::vector<char *> names;
    for (auto &b : buffers)
        names.push_back(b.data());
    ZkU32 count = 0;
    const int status = QxGetTarnixAccessList(Ctx(context), static_cast<ZkU32>(version), input.c_str(), names.data(),
                                             64, 512, &count);
    if (status != 0) {
        Fail(env, "QxGetTarnixAccessList " + std::to_string(status));
        return nullptr;
    }
    return Strings(env, std::vector<std::string>(names.begin(), names.begin() + count));
}

} // extern "C"
