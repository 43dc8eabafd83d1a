/*
 * QjVersion.java - the version of the library's embedded API, without a
 * context.  Call delete() (or close()) when done.
 */
package com.corvane.toolkit;

public class QjVersion implements AutoCloseable {
  private long swigCPtr;
  protected boolean swigCMemOwn;

  protected QjVersion(long cPtr, boolean cMemoryOwn) {
    swigCMemOwn = cMemoryOwn;
    swigCPtr = cPtr;
  }

  protected static long getCPtr(QjVersion obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  public synchronized void delete() {
    if (swigCPtr != 0) {
      if (swigCMemOwn) {
        swigCMemOwn = false;
        qbrlumojavaJNI.delete_QjVersion(swigCPtr);
      }
      swigCPtr = 0;
    }
  }

  @Override
  public void close() {
    delete();
  }

  public QjVersion() {
    this(qbrlumojavaJNI.new_QjVersion(), true);
  }

  /** 4020100 for "Lumo API 4.2.1". */
  public int GetVersionNumber() {
    return qbrlumojavaJNI.QjVersion_GetVersionNumber(swigCPtr, this);
  }

  public String GetVersion() {
    return qbrlumojavaJNI.QjVersion_GetVersion(swigCPtr, this);
  }
}
