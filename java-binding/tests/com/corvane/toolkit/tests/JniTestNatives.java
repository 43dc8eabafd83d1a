/*
 * JniTestNatives.java - the test-only natives of libqbrjnitest over the
 * support layer of the binding (tests/native/jni_test_natives.cpp).
 */
package com.corvane.toolkit.tests;

final class JniTestNatives {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("qbrjnitest");
  }

  private JniTestNatives() {}

  /** byte[][] argument to a list of QX::Data and back through BuildJavaByteMatrix. */
  static native byte[][] byteMatrixRoundTrip(byte[][] in);

  /** String[] argument to a list of std::string and back through BuildJavaStringArray. */
  static native String[] stringArrayRoundTrip(String[] in);

  /** The bytes of a String argument as the native side sees them. */
  static native byte[] stringBytes(String in);

  /** A std::string result of these bytes. */
  static native String stringResult(byte[] bytes);

  /** "empty" or "borrowed N": what a byte[] argument becomes. */
  static native String describeData(byte[] bytes);

  /** Throws exception kind `which` inside the guard; returns -1 after it. */
  static native int throwInGuard(int which);

  static native void throwJavaException(int code, String message);

  /** Adds one to every byte through a JNIByteArray pin (abort: released with JNI_ABORT). */
  static native void incrementPinned(byte[] bytes, boolean abort);

  /** Adds one to every byte through a JNIData's QX::Data view. */
  static native void incrementThroughData(byte[] bytes);

  /** The value a JNIString holds ("" for null). */
  static native String jniStringValue(String string);

  /** A QX::Data result of length bytes. */
  static native byte[] dataResultOfLength(int length);
}
