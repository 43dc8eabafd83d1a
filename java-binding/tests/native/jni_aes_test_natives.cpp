// jni_aes_test_natives.cpp - test-only natives that call the Lumo AES C
// functions on the context behind a Java LibraryContext, so that the Java
// tests read what C wrote and the reverse.  Built into libqbrjnitest,
// never into the library itself.
#include <string>
#include <vector>

#include "com_corvane_toolkit_tests_AesC.h"
#include "quiblumo/qx_aes.h"
#include "quiblumo/qx_library_context.hpp"

namespace {

void Fail(JNIEnv *env, const std::string &message) {
    jclass cls = env->FindClass("java/lang/IllegalStateException");
    if (cls != nullptr)
        env->ThrowNew(cls, message.c_str());
}

std::string Text(JNIEnv *env, jstring s) {
    const char *chars = env->GetStringUTFChars(s, nullptr);
    std::string out = chars != nullptr ? chars : "";
    if (chars != nullptr)
        env->ReleaseStringUTFChars(s, chars);
    return out;
}

std::vector<unsigned char> Bytes(JNIEnv *env, jbyteArray a) {
    std::vector<unsigned char> out(a == nullptr ? 0 : env->GetArrayLength(a));
    if (!out.empty())
        env->GetByteArrayRegion(a, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte *>(out.data()));
    return out;
}

jbyteArray ToJava(JNIEnv *env, const std::vector<unsigned char> &b, ZkU32 length) {
    jbyteArray out = env->NewByteArray(static_cast<jsize>(length));
    if (out != nullptr)
        env->SetByteArrayRegion(out, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte *>(b.data()));
    return out;
}

QjLibCtx *Ctx(jlong handle) { return reinterpret_cast<QX::LibraryContext *>(static_cast<intptr_t>(handle))->GetLibCtx(); }

} // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_AesC_protect(JNIEnv *env, jclass, jlong context,
                                                                        jstring identity, jstring secret,
                                                                        jint algorithm, jbyteArray iv,
                                                                        jbyteArray plaintext) {
    const std::string id = Text(env, identity), info = Text(env, secret);
    const std::vector<unsigned char> vector = Bytes(env, iv), plain = Bytes(env, plaintext);
    std::vector<unsigned char> out(plain.size() + 1024);
    ZkU32 length = 0;
    const int status = QxAESProtect(Ctx(context), id.c_str(), "SharedSecret", info.c_str(),
                                    static_cast<ZkU32>(algorithm), iv == nullptr ? nullptr : vector.data(),
                                    plain.data(), static_cast<ZkU32>(plain.size()), out.data(),
                                    static_cast<ZkU32>(out.size()), &length);
    if (status != 0) {
        Fail(env, "QxAESProtect " + std::to_string(status));
        return nullptr;
    }
    return ToJava(env, out, length);
}

JNIEXPORT jbyteArray JNICALL Java_com_corvane_toolkit_tests_AesC_access(JNIEnv *env, jclass, jlong context,
                                                                       jstring identity, jstring secret,
                                                                       jbyteArray message) {
    const std::string id = Text(env, identity), info = Text(env, secret);
    const std::vector<unsigned char> in = Bytes(env, message);
    std::vector<unsigned char> out(in.size() + 1);
    ZkU32 length = 0;
    const int status = QxAESAccess(Ctx(context), id.c_str(), "SharedSecret", info.c_str(), QX_IBSE_AES_CBC,
                                   in.data(), static_cast<ZkU32>(in.size()), out.data(),
                                   static_cast<ZkU32>(out.size()), &length);
    if (status != 0) {
        Fail(env, "QxAESAccess " + std::to_string(status));
        return nullptr;
    }
    return ToJava(env, out, length);
}

} // extern "C"
