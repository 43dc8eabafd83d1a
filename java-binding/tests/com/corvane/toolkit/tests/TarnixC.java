/*
 * TarnixC.java - test-only natives of libqbrjnitest for the secure-file
 * tests (tests/native/jni_tarnix_test_natives.cpp): the sender's key and
 * certificate put into the store of a LibraryContext's context, its root
 * trusted, and secure files created, read and listed through the library's
 * C functions on that context.  Failures raise IllegalStateException.
 */
package com.corvane.toolkit.tests;

final class TarnixC {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("qbrjnitest");
  }

  private TarnixC() {}

  /** The DER identity of the sender text, for its certificate's identity extension. */
  static native byte[] senderEncoding(long context, String sender);

  /** Stores the sender's DSA key (PKCS #8 DER) with its certificate and trusts root (DER). */
  static native void prepareSender(long context, String sender, byte[] privateKey, byte[] certificate,
      byte[] root);

  /** QxCreateTarnix for one recipient; sender null for none. */
  static native void create(long context, int version, String in, String out, String recipient, String sender,
      String secret);

  /** QxReadTarnix: the signer report. */
  static native String read(long context, int version, String in, String out, String reader, String secret);

  /** QxGetTarnixAccessList: the names. */
  static native String[] list(long context, int version, String in);
}
