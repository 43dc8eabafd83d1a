/*
 * ContextHandle.java - the native address of a LibraryContext for the
 * test-only natives that call the library's C functions on the same
 * context (tests/native/jni_aes_test_natives.cpp).  Test code only.
 */
package com.corvane.toolkit;

public final class ContextHandle {
  private ContextHandle() {}

  public static long of(LibraryContext context) {
    return LibraryContext.getCPtr(context);
  }
}
