/*
 * ToolkitException.java - a failure reported by the native library.
 *
 * The status is the library's status code (compare it with the ERROR_
 * constants of LibraryContext); the message is the text the native side
 * built, e.g. "C++ toolkit exception thrown; status code: 22; description:
 * QJ_ERROR_BUFFER_TOO_SMALL".  The native side constructs it through the
 * constructor (int, String) and nothing else.
 */
package com.corvane.toolkit;

public class ToolkitException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  private final int status;

  public ToolkitException(int status, String message) {
    super(message);
    this.status = status;
  }

  /** The library's status code of the failure (1 for a failure without one). */
  public int getStatus() {
    return status;
  }
}
