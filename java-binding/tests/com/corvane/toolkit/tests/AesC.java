/*
 * AesC.java - test-only natives of libqbrjnitest that protect and access
 * through the library's C functions (QxAESProtect, QxAESAccess) on the
 * context of a LibraryContext, for round trips between Java and C
 * (tests/native/jni_aes_test_natives.cpp).
 */
package com.corvane.toolkit.tests;

final class AesC {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("qbrjnitest");
  }

  private AesC() {}

  /** QxAESProtect with the shared secret; iv null for none.  IllegalStateException with the status on failure. */
  static native byte[] protect(long context, String identity, String secret, int algorithm, byte[] iv,
      byte[] plaintext);

  /** QxAESAccess with the shared secret. */
  static native byte[] access(long context, String identity, String secret, byte[] message);
}
