/*
 * LocalTestTransport.java - points the library's local test transport at
 * a directory of key-server information files (tools/make-ksinfo), so
 * that a LibraryContext made with LIB_CTX_LOCAL_TEST_TRANSPORT gets its
 * keys offline.  For tests and demonstrations: the files hold master keys
 * in clear.  Loads the small JNI library quiblumolocaltest beside
 * quiblumojava.
 */
package com.corvane.toolkit.examples;

public final class LocalTestTransport {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("quiblumolocaltest");
  }

  /** The creation flag of a context that plays the key server from the files. */
  public static final long LIB_CTX_LOCAL_TEST_TRANSPORT = 0x2000;

  private LocalTestTransport() {}

  /** Sets the directory for contexts created from now on. */
  public static native void setDirectory(String directory);
}
