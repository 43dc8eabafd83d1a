/*
 * jni_md.h - the machine-dependent part of the JNI header for 64-bit
 * Windows, which jni.h includes.  The JDK that builds the library (Debian's)
 * ships only the Linux form of this header; the Windows build puts this
 * directory ahead of the JDK's include directory.
 *
 * Written from the types the Java Native Interface documents (jint 32
 * bits, jlong 64 bits, jbyte 8 bits signed) and the Windows calling
 * convention of native methods: exported from the DLL, __stdcall (on x64 the one calling
 * convention, with no name decoration, so the exported names are the plain
 * Java_... names).
 */
#ifndef QUIBLUMO_WIN32_JNI_MD_H
#define QUIBLUMO_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

/* long is 32 bits on Windows (LLP64): int and long long are named instead. */
typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* QUIBLUMO_WIN32_JNI_MD_H */
