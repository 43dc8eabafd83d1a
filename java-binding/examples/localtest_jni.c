/*
 * localtest_jni.c - the one native of the example's LocalTestTransport
 * class: it hands the local test transport the directory of its
 * information files (tools/make-ksinfo) through the library's
 * QxInternalSetLocalTestParams, which the Java binding has no native for.
 * Contexts made afterwards with the local test transport flag (0x2000)
 * play the key server from those files, offline.  A test set-up only: the
 * files hold master keys in clear.
 */
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include "com_corvane_toolkit_examples_LocalTestTransport.h"
#include "quiblumo/qj_libctx.h"

static void raise(JNIEnv *env, const char *className, const char *message)
{
    jclass cls = (*env)->FindClass(env, className);
    if (cls != NULL)
        (*env)->ThrowNew(env, cls, message);
}

JNIEXPORT void JNICALL Java_com_corvane_toolkit_examples_LocalTestTransport_setDirectory(JNIEnv *env, jclass cls,
                                                                                        jstring directory)
{
    const char *chars;
    char *copy;
    (void)cls;
    if (directory == NULL) {
        raise(env, "java/lang/NullPointerException", "null string");
        return;
    }
    chars = (*env)->GetStringUTFChars(env, directory, NULL);
    if (chars == NULL)
        return; /* the virtual machine's OutOfMemoryError is pending */
    copy = strdup(chars);
    (*env)->ReleaseStringUTFChars(env, directory, chars);
    if (copy == NULL) {
        raise(env, "java/lang/OutOfMemoryError", "copying the directory");
        return;
    }
    /* The transport keeps the pointer: the copy lives as long as the
     * process (contexts made before a later call may still use it). */
    QxInternalSetLocalTestParams(copy, NULL);
}
