/*
 * qbrlumojavaJNI.java - the native methods of the library, one static
 * method per export Java_com_corvane_toolkit_qbrlumojavaJNI_<name> of
 * libquiblumojava.
 *
 * The classes LibraryContext, FPE, AES and QjVersion are the API to use; they
 * call these methods with the address of their native object (a long
 * handle) and themselves.  Loading this class loads the native library
 * (System.loadLibrary("quiblumojava"): java.library.path must name its
 * directory).
 *
 * Conventions of every method: a null String argument raises
 * NullPointerException "null string", a null String[] or byte[][]
 * NullPointerException "null array"; a null byte[] is an empty buffer; a
 * handle of 0 raises NullPointerException (a delete of 0 does nothing);
 * a failure of the library raises ToolkitException with its status.  A
 * "long" argument that stands for an unsigned 32-bit value passes its low
 * 32 bits.
 */
package com.corvane.toolkit;

public class qbrlumojavaJNI {
  static {
    System.loadLibrary("quiblumojava");
  }

  private qbrlumojavaJNI() {}

  // Constants.
  public final static native int ZPK_USE_SWIG_EXCEPTION_SUPPORT_get();
  public final static native int LibraryContext_LIB_CTX_NO_STORAGE_get();
  public final static native int LibraryContext_LIB_CTX_PASSWORD_PROTECTED_STORAGE_get();
  public final static native int LibraryContext_LIB_CTX_FILE_POLICY_get();
  public final static native int LibraryContext_LIB_CTX_DEBUG_MEMORY_get();
  public final static native int LibraryContext_LIB_CTX_ALLOW_WEAK_RANDOM_SEED_get();
  public final static native int LibraryContext_LIB_CTX_ALLOW_NON_HARDWARE_RNG_get();
  public final static native int LibraryContext_LIB_CTX_NO_POLICY_get();
  public final static native int LibraryContext_LIB_CTX_MEMORY_STORAGE_get();
  public final static native int LibraryContext_LIB_CTX_FPE_ALL_BITSIZES_get();
  public final static native int LibraryContext_LIB_CTX_SSLTRACE_get();
  public final static native int LibraryContext_LIB_CTX_NO_INTER_PROCESS_SYNC_get();
  public final static native int LibraryContext_CHARACTER_SET_ASCII_get();
  public final static native int LibraryContext_CHARACTER_SET_EBCDIC_500_get();
  public final static native int LibraryContext_CHARACTER_SET_EBCDIC_1047_get();
  public final static native int LibraryContext_CHARACTER_SET_STORED_get();
  public final static native int LibraryContext_LIBRARY_VERSION_QUIBCRYPTO_get();
  public final static native int LibraryContext_LIBRARY_VERSION_QUIB_get();
  public final static native int LibraryContext_LIBRARY_VERSION_QUIBPROVIDERS_get();
  public final static native int LibraryContext_TARNIX_VERSION_1_get();
  public final static native int LibraryContext_TARNIX_VERSION_2_get();
  public final static native int LibraryContext_MODE_PROTECT_get();
  public final static native int LibraryContext_MODE_ACCESS_get();
  public final static native int LibraryContext_BASE64_NO_NEW_LINE_get();
  public final static native int LibraryContext_BASE64_NEW_LINE_LF_get();
  public final static native int LibraryContext_BASE64_NO_ERROR_CHECK_get();
  public final static native int LibraryContext_IBSE_AES_EMES_get();
  public final static native int LibraryContext_IBSE_AES_CBC_get();
  public final static native int LibraryContext_QJ_IBSE_AES_EMES_get();
  public final static native int LibraryContext_QJ_IBSE_AES_CBC_get();
  public final static native int LibraryContext_DIGEST_MD5_get();
  public final static native int LibraryContext_DIGEST_SHA1_get();
  public final static native int LibraryContext_DIGEST_SHA224_get();
  public final static native int LibraryContext_DIGEST_SHA256_get();
  public final static native int LibraryContext_DIGEST_SHA384_get();
  public final static native int LibraryContext_DIGEST_SHA512_get();
  public final static native int LibraryContext_DIGEST_SHA1GEN_get();
  public final static native int LibraryContext_CLIENT_ID_PRODUCT_get();
  public final static native int LibraryContext_CLIENT_ID_OPERATING_SYSTEM_get();
  public final static native int LibraryContext_CLIENT_ID_DEVICE_get();
  public final static native int LibraryContext_ERROR_GENERAL_get();
  public final static native int LibraryContext_ERROR_NULL_ARG_get();
  public final static native int LibraryContext_ERROR_INVALID_INPUT_get();
  public final static native int LibraryContext_ERROR_INVALID_INPUT_LENGTH_get();
  public final static native int LibraryContext_ERROR_BUFFER_TOO_SMALL_get();
  public final static native int LibraryContext_ERROR_INVALID_PARAMS_get();
  public final static native int LibraryContext_ERROR_FPE_INPUT_LENGTH_ZERO_get();
  public final static native int LibraryContext_ERROR_FPE_INPUT_LENGTH_TOO_SHORT_get();
  public final static native int LibraryContext_ERROR_CANNOT_VERIFY_CERT_get();
  public final static native int LibraryContext_ERROR_NO_IDENTITY_OBJECT_get();
  public final static native String LibraryContext_FPE_FORMAT_LETTERS_NUMBERS_get();
  public final static native String LibraryContext_FPE_FORMAT_SPECIFIED_FORMAT_get();
  public final static native String LibraryContext_FPE_FORMAT_NUMBER_get();
  public final static native String LibraryContext_FPE_FORMAT_CREDIT_CARD_get();
  public final static native String LibraryContext_FPE_FORMAT_SSN_get();
  public final static native String LibraryContext_FPE_FORMAT_DATE_get();
  public final static native String LibraryContext_FPE_FORMAT_SPECIFIED_CHARS_get();
  public final static native String LibraryContext_FPE_FORMAT_PACKED_get();
  public final static native String LibraryContext_FPE_FORMAT_INTEGER_get();
  public final static native String LibraryContext_FPE_FORMAT_CUSTOM_get();
  public final static native String LibraryContext_FPE_FORMAT_SPECIFIED_IO_get();
  public final static native String LibraryContext_AUTH_METHOD_SHARED_SECRET_get();
  public final static native String LibraryContext_AUTH_METHOD_USER_PASSWORD_get();

  // LibraryContext.
  public final static native long new_LibraryContext(long flags, long characterSet, String policyLocator,
      String keyStorePath, String keyStorePassword, String trustStore);
  public final static native void delete_LibraryContext(long handle);
  public final static native int LibraryContext_GetToolkitVersionNumber(long handle, LibraryContext self,
      int library);
  public final static native String LibraryContext_GetLumoAPIStringVersion(long handle, LibraryContext self);
  public final static native int LibraryContext_GetLumoAPINumericVersion(long handle, LibraryContext self);
  public final static native String LibraryContext_GetLumoAPIVersionString(long handle, LibraryContext self);
  public final static native int LibraryContext_GetLumoAPIVersionNumber(long handle, LibraryContext self);
  public final static native String LibraryContext_GetToolkitVersionString(long handle, LibraryContext self,
      int library);
  public final static native String LibraryContext_GetLastError(long handle, LibraryContext self);
  public final static native void LibraryContext_SetDefaultIdentityTime(long handle, LibraryContext self,
      int year, int month, int day, int hour, int minute, int second);
  public final static native void LibraryContext_SetClientIdField(long handle, LibraryContext self, long field,
      String name, String version);
  public final static native String LibraryContext_FPEProtect(long handle, LibraryContext self, String identity,
      String format, String options, String authMethod, String authInfo, String value);
  public final static native String LibraryContext_FPEAccess(long handle, LibraryContext self, String identity,
      String format, String options, String authMethod, String authInfo, String value);
  public final static native String[] LibraryContext_FPEProtectWithAllKeys(long handle, LibraryContext self,
      String identity, String format, String authMethod, String authInfo, String value);
  public final static native String[] LibraryContext_FPEProtectList(long handle, LibraryContext self,
      String identity, String format, String options, String authMethod, String authInfo, String[] values,
      long count);
  public final static native String[] LibraryContext_FPEAccessList(long handle, LibraryContext self,
      String identity, String format, String options, String authMethod, String authInfo, String[] values,
      long count);
  public final static native byte[] LibraryContext_Digest(long handle, LibraryContext self, long digest,
      byte[] seed, byte[] input);
  public final static native byte[] LibraryContext_Base64Encode(long handle, LibraryContext self, long flags,
      byte[] data);
  public final static native byte[] LibraryContext_Base64Decode(long handle, LibraryContext self, long flags,
      byte[] data);
  public final static native void LibraryContext_PrintData(long handle, LibraryContext self, byte[] data);
  public final static native byte[] LibraryContext_AESProtect(long handle, LibraryContext self, String identity,
      String authMethod, String authInfo, long algorithm, byte[] iv, byte[] plaintext);
  public final static native byte[] LibraryContext_AESAccess(long handle, LibraryContext self, String identity,
      String authMethod, String authInfo, long algorithm, byte[] ciphertext);
  public final static native byte[][] LibraryContext_AESProtectList(long handle, LibraryContext self,
      String identity, String authMethod, String authInfo, long algorithm, byte[] iv, byte[][] plaintexts);
  public final static native byte[][] LibraryContext_AESAccessList(long handle, LibraryContext self,
      String identity, String authMethod, String authInfo, long algorithm, byte[][] ciphertexts);
  public final static native String LibraryContext_AESGetCiphertextIdentity(long handle, LibraryContext self,
      byte[] ciphertext);
  public final static native String LibraryContext_CreateTarnix__SWIG_0(long handle, LibraryContext self,
      long version, String inputPath, String outputPath, String[] recipients, long count, String sender,
      String authMethod, String authInfo);
  public final static native void LibraryContext_CreateTarnix__SWIG_1(long handle, LibraryContext self,
      long version, String inputPath, String outputPath, String[] recipients, long count, String sender,
      int authMethod, String sharedSecret, String userName, String password);
  public final static native String[] LibraryContext_ReadTarnix__SWIG_0(long handle, LibraryContext self,
      long version, String inputPath, String outputPath, String reader, long option, String authMethod,
      String authInfo);
  public final static native String[] LibraryContext_ReadTarnix__SWIG_1(long handle, LibraryContext self,
      long version, String inputPath, String outputPath, String reader, long option, int authMethod,
      String sharedSecret, String userName, String password);
  public final static native String[] LibraryContext_GetTarnixAccessList(long handle, LibraryContext self,
      long version, String path);

  // FPE.
  public final static native long new_FPE__SWIG_1(long contextHandle, LibraryContext context, long characterSet,
      String identity, String format, String options, int authMethod, String sharedSecret, String userName,
      String password, int mode);
  public final static native long new_FPE__SWIG_0(long contextHandle, LibraryContext context, long characterSet,
      String identity, String format, String options, String authMethod, String authInfo, int mode);
  public final static native void delete_FPE(long handle);
  public final static native String FPE_Protect(long handle, FPE self, String value);
  public final static native String FPE_Protect__(long handle, FPE self, String value, int keyNumber);
  public final static native String FPE_Access(long handle, FPE self, String value);
  public final static native String FPE_GetFullIdentity(long handle, FPE self);
  public final static native int FPE_PrepGetKeyNumbers(long handle, FPE self);
  public final static native int FPE_GetKeyNumber(long handle, FPE self, int index);
  public final static native int FPE_GetCurrentKeyNumber(long handle, FPE self);

  // AES.
  public final static native long new_AES__SWIG_1(long contextHandle, LibraryContext context, String identity,
      int authMethod, String sharedSecret, String userName, String password, long algorithm, long mode);
  public final static native long new_AES__SWIG_0(long contextHandle, LibraryContext context, String identity,
      String authMethod, String authInfo, long algorithm, byte[] iv, long mode);
  public final static native void delete_AES(long handle);
  public final static native byte[] AES_Protect(long handle, AES self, byte[] plaintext);
  public final static native byte[] AES_Access(long handle, AES self, byte[] ciphertext);

  // QjVersion.
  public final static native long new_QjVersion();
  public final static native void delete_QjVersion(long handle);
  public final static native int QjVersion_GetVersionNumber(long handle, QjVersion self);
  public final static native String QjVersion_GetVersion(long handle, QjVersion self);
}
