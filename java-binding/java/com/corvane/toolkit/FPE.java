/*
 * FPE.java - a long-lived format-preserving protection (mode MODE_PROTECT)
 * or access (MODE_ACCESS) object of one format, identity and credentials,
 * made from a LibraryContext.
 *
 * The object owns native memory: call delete() (or close()) before the
 * context it was made from is deleted.  One thread at a time uses an
 * object.  A method called after delete() raises NullPointerException;
 * failures raise ToolkitException with the library's status.
 */
package com.corvane.toolkit;

public class FPE implements AutoCloseable {
  private long swigCPtr;
  protected boolean swigCMemOwn;

  protected FPE(long cPtr, boolean cMemoryOwn) {
    swigCMemOwn = cMemoryOwn;
    swigCPtr = cPtr;
  }

  protected static long getCPtr(FPE obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  public synchronized void delete() {
    if (swigCPtr != 0) {
      if (swigCMemOwn) {
        swigCMemOwn = false;
        qbrlumojavaJNI.delete_FPE(swigCPtr);
      }
      swigCPtr = 0;
    }
  }

  @Override
  public void close() {
    delete();
  }

  /**
   * An object with an authentication record: authMethod 1 (shared secret)
   * or 2 (user name and password).  characterSet: a CHARACTER_SET_ value;
   * identity and options may be empty (absent); mode: MODE_PROTECT or
   * MODE_ACCESS.
   */
  public FPE(LibraryContext context, long characterSet, String identity, String format, String options,
      int authMethod, String sharedSecret, String userName, String password, int mode) {
    this(qbrlumojavaJNI.new_FPE__SWIG_1(LibraryContext.getCPtr(context), context, characterSet, identity, format,
        options, authMethod, sharedSecret, userName, password, mode), true);
  }

  /** An object with an authentication method name (AUTH_METHOD_...) and its information. */
  public FPE(LibraryContext context, long characterSet, String identity, String format, String options,
      String authMethod, String authInfo, int mode) {
    this(qbrlumojavaJNI.new_FPE__SWIG_0(LibraryContext.getCPtr(context), context, characterSet, identity, format,
        options, authMethod, authInfo, mode), true);
  }

  public String Protect(String value) {
    return qbrlumojavaJNI.FPE_Protect(swigCPtr, this, value);
  }

  /** Protects under the given key number of an eFPE format (0: the current one). */
  public String Protect__(String value, int keyNumber) {
    return qbrlumojavaJNI.FPE_Protect__(swigCPtr, this, value, keyNumber);
  }

  public String Access(String value) {
    return qbrlumojavaJNI.FPE_Access(swigCPtr, this, value);
  }

  public String GetFullIdentity() {
    return qbrlumojavaJNI.FPE_GetFullIdentity(swigCPtr, this);
  }

  /** Reads the key numbers of an eFPE protect object; returns their count. */
  public int PrepGetKeyNumbers() {
    return qbrlumojavaJNI.FPE_PrepGetKeyNumbers(swigCPtr, this);
  }

  /** Key number at index of the list PrepGetKeyNumbers read (ToolkitException status 1 outside it). */
  public int GetKeyNumber(int index) {
    return qbrlumojavaJNI.FPE_GetKeyNumber(swigCPtr, this, index);
  }

  public int GetCurrentKeyNumber() {
    return qbrlumojavaJNI.FPE_GetCurrentKeyNumber(swigCPtr, this);
  }
}
