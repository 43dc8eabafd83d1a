/*
 * AES.java - a long-lived AES protection (mode MODE_PROTECT) or access
 * (MODE_ACCESS) object of one identity, algorithm and credentials, made
 * from a LibraryContext.  Protect turns bytes into a PKCS #7 EncryptedData
 * message (DER); Access reads such a message back.
 *
 * Algorithms: IBSE_AES_EMES and IBSE_AES_CBC (CBC needs a 16-byte vector,
 * used as given for every message), QJ_IBSE_AES_EMES and QJ_IBSE_AES_CBC
 * (no vector; QJ_IBSE_AES_CBC draws a fresh one per message).
 *
 * The object owns native memory: call delete() (or close()) before the
 * context it was made from is deleted.  One thread at a time uses an
 * object.  A method called after delete() raises NullPointerException;
 * failures raise ToolkitException with the library's status.
 */
package com.corvane.toolkit;

public class AES implements AutoCloseable {
  private long swigCPtr;
  protected boolean swigCMemOwn;

  protected AES(long cPtr, boolean cMemoryOwn) {
    swigCMemOwn = cMemoryOwn;
    swigCPtr = cPtr;
  }

  protected static long getCPtr(AES obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  public synchronized void delete() {
    if (swigCPtr != 0) {
      if (swigCMemOwn) {
        swigCMemOwn = false;
        qbrlumojavaJNI.delete_AES(swigCPtr);
      }
      swigCPtr = 0;
    }
  }

  @Override
  public void close() {
    delete();
  }

  /**
   * An object with an authentication record and no vector: authMethod 1
   * (shared secret) or 2 (user name and password); algorithm an IBSE_AES_
   * or QJ_IBSE_AES_ value; mode MODE_PROTECT or MODE_ACCESS.
   */
  public AES(LibraryContext context, String identity, int authMethod, String sharedSecret, String userName,
      String password, long algorithm, long mode) {
    this(qbrlumojavaJNI.new_AES__SWIG_1(LibraryContext.getCPtr(context), context, identity, authMethod,
        sharedSecret, userName, password, algorithm, mode), true);
  }

  /**
   * An object with an authentication method name (AUTH_METHOD_...) and its
   * information; iv null or empty (no vector) or 16 bytes (any other
   * length: ToolkitException 18).
   */
  public AES(LibraryContext context, String identity, String authMethod, String authInfo, long algorithm, byte[] iv,
      long mode) {
    this(qbrlumojavaJNI.new_AES__SWIG_0(LibraryContext.getCPtr(context), context, identity, authMethod, authInfo,
        algorithm, iv, mode), true);
  }

  public byte[] Protect(byte[] plaintext) {
    return qbrlumojavaJNI.AES_Protect(swigCPtr, this, plaintext);
  }

  public byte[] Access(byte[] ciphertext) {
    return qbrlumojavaJNI.AES_Access(swigCPtr, this, ciphertext);
  }
}
