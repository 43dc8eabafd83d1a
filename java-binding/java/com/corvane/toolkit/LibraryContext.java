/*
 * LibraryContext.java - a library context of the native library: made
 * once, given to the FPE and AES objects made from it, used for one-call
 * FPE protection and access of values and lists, AES protection and
 * access of byte arrays and lists, secure files and their recipient
 * lists, digests, Base64, the client identifier, the default identity
 * time, versions and the calling thread's error text.
 *
 * The context owns native memory: call delete() (or close(), e.g. through
 * try-with-resources) when done, after every FPE and AES object made from
 * it.  A method called after delete() raises NullPointerException.  A context may
 * be used by several threads at once; delete() must not run while another
 * thread uses it.  Failures raise ToolkitException with the library's
 * status (compare with the ERROR_ constants).
 */
package com.corvane.toolkit;

public class LibraryContext implements AutoCloseable {
  private long swigCPtr;
  protected boolean swigCMemOwn;

  protected LibraryContext(long cPtr, boolean cMemoryOwn) {
    swigCMemOwn = cMemoryOwn;
    swigCPtr = cPtr;
  }

  /** The native address of a context (0 for null or a deleted one). */
  protected static long getCPtr(LibraryContext obj) {
    return (obj == null) ? 0 : obj.swigCPtr;
  }

  /** Releases the native context; later calls raise NullPointerException. */
  public synchronized void delete() {
    if (swigCPtr != 0) {
      if (swigCMemOwn) {
        swigCMemOwn = false;
        qbrlumojavaJNI.delete_LibraryContext(swigCPtr);
      }
      swigCPtr = 0;
    }
  }

  @Override
  public void close() {
    delete();
  }

  /**
   * A new context.  flags: LIB_CTX_ bits; characterSet: a CHARACTER_SET_
   * value; the four texts may be empty (absent): the policy locator (URL,
   * or a path with LIB_CTX_FILE_POLICY; empty only with LIB_CTX_NO_POLICY),
   * the key-store path, the key-store password and the trust store.
   * A failure raises ToolkitException whose message holds the library's
   * error details.
   */
  public LibraryContext(long flags, long characterSet, String policyLocator, String keyStorePath,
      String keyStorePassword, String trustStore) {
    this(qbrlumojavaJNI.new_LibraryContext(flags, characterSet, policyLocator, keyStorePath, keyStorePassword,
        trustStore), true);
  }

  public int GetToolkitVersionNumber(int library) {
    return qbrlumojavaJNI.LibraryContext_GetToolkitVersionNumber(swigCPtr, this, library);
  }

  public String GetLumoAPIStringVersion() {
    return qbrlumojavaJNI.LibraryContext_GetLumoAPIStringVersion(swigCPtr, this);
  }

  public int GetLumoAPINumericVersion() {
    return qbrlumojavaJNI.LibraryContext_GetLumoAPINumericVersion(swigCPtr, this);
  }

  public String GetLumoAPIVersionString() {
    return qbrlumojavaJNI.LibraryContext_GetLumoAPIVersionString(swigCPtr, this);
  }

  public int GetLumoAPIVersionNumber() {
    return qbrlumojavaJNI.LibraryContext_GetLumoAPIVersionNumber(swigCPtr, this);
  }

  public String GetToolkitVersionString(int library) {
    return qbrlumojavaJNI.LibraryContext_GetToolkitVersionString(swigCPtr, this, library);
  }

  /** The calling thread's error text of this context (never null). */
  public String GetLastError() {
    return qbrlumojavaJNI.LibraryContext_GetLastError(swigCPtr, this);
  }

  public void SetDefaultIdentityTime(int year, int month, int day, int hour, int minute, int second) {
    qbrlumojavaJNI.LibraryContext_SetDefaultIdentityTime(swigCPtr, this, year, month, day, hour, minute, second);
  }

  /** field: a CLIENT_ID_ value; name and version may be empty. */
  public void SetClientIdField(long field, String name, String version) {
    qbrlumojavaJNI.LibraryContext_SetClientIdField(swigCPtr, this, field, name, version);
  }

  public String FPEProtect(String identity, String format, String options, String authMethod, String authInfo,
      String value) {
    return qbrlumojavaJNI.LibraryContext_FPEProtect(swigCPtr, this, identity, format, options, authMethod,
        authInfo, value);
  }

  public String FPEAccess(String identity, String format, String options, String authMethod, String authInfo,
      String value) {
    return qbrlumojavaJNI.LibraryContext_FPEAccess(swigCPtr, this, identity, format, options, authMethod,
        authInfo, value);
  }

  /** The value protected under every key number of an eFPE format. */
  public String[] FPEProtectWithAllKeys(String identity, String format, String authMethod, String authInfo,
      String value) {
    return qbrlumojavaJNI.LibraryContext_FPEProtectWithAllKeys(swigCPtr, this, identity, format, authMethod,
        authInfo, value);
  }

  /** The first count values protected; count above values.length raises ToolkitException (status 1). */
  public String[] FPEProtectList(String identity, String format, String options, String authMethod,
      String authInfo, String[] values, long count) {
    return qbrlumojavaJNI.LibraryContext_FPEProtectList(swigCPtr, this, identity, format, options, authMethod,
        authInfo, values, count);
  }

  public String[] FPEAccessList(String identity, String format, String options, String authMethod,
      String authInfo, String[] values, long count) {
    return qbrlumojavaJNI.LibraryContext_FPEAccessList(swigCPtr, this, identity, format, options, authMethod,
        authInfo, values, count);
  }

  /** digest: a DIGEST_ value; seed: the 20 bytes of DIGEST_SHA1GEN, else unused (may be null). */
  public byte[] Digest(long digest, byte[] seed, byte[] input) {
    return qbrlumojavaJNI.LibraryContext_Digest(swigCPtr, this, digest, seed, input);
  }

  public byte[] Base64Encode(long flags, byte[] data) {
    return qbrlumojavaJNI.LibraryContext_Base64Encode(swigCPtr, this, flags, data);
  }

  public byte[] Base64Decode(long flags, byte[] data) {
    return qbrlumojavaJNI.LibraryContext_Base64Decode(swigCPtr, this, flags, data);
  }

  /** Writes the bytes in hexadecimal to the process's standard output. */
  public void PrintData(byte[] data) {
    qbrlumojavaJNI.LibraryContext_PrintData(swigCPtr, this, data);
  }

  /**
   * The plaintext as a PKCS #7 EncryptedData message (DER) under the key of
   * the identity.  algorithm: IBSE_AES_EMES or IBSE_AES_CBC; iv: null or
   * empty (none; CBC needs one) or 16 bytes used as given (any other length:
   * ToolkitException 18).
   */
  public byte[] AESProtect(String identity, String authMethod, String authInfo, long algorithm, byte[] iv,
      byte[] plaintext) {
    return qbrlumojavaJNI.LibraryContext_AESProtect(swigCPtr, this, identity, authMethod, authInfo, algorithm, iv,
        plaintext);
  }

  /** The plaintext of a message; the message names its own identity (identity chooses the district). */
  public byte[] AESAccess(String identity, String authMethod, String authInfo, long algorithm, byte[] ciphertext) {
    return qbrlumojavaJNI.LibraryContext_AESAccess(swigCPtr, this, identity, authMethod, authInfo, algorithm,
        ciphertext);
  }

  /**
   * One message per plaintext.  Every entry must be as long as the first
   * (else ToolkitException 18; a null entry is empty); an empty array
   * raises ToolkitException 1, a null one NullPointerException.  Every
   * result has the longest result's length.
   */
  public byte[][] AESProtectList(String identity, String authMethod, String authInfo, long algorithm, byte[] iv,
      byte[][] plaintexts) {
    return qbrlumojavaJNI.LibraryContext_AESProtectList(swigCPtr, this, identity, authMethod, authInfo, algorithm,
        iv, plaintexts);
  }

  /**
   * The plaintexts of messages of one length.  Every result has the one
   * length the library reports (the longest): keep plaintexts of one
   * length, or a shorter one comes back ending in zero bytes.
   */
  public byte[][] AESAccessList(String identity, String authMethod, String authInfo, long algorithm,
      byte[][] ciphertexts) {
    return qbrlumojavaJNI.LibraryContext_AESAccessList(swigCPtr, this, identity, authMethod, authInfo, algorithm,
        ciphertexts);
  }

  /** The common name of the identity a message names; no key is fetched. */
  public String AESGetCiphertextIdentity(byte[] ciphertext) {
    return qbrlumojavaJNI.LibraryContext_AESGetCiphertextIdentity(swigCPtr, this, ciphertext);
  }

  /**
   * Encrypts the file inputPath into a secure file at outputPath for the
   * first count recipients (identity texts), signed by sender (an identity
   * text; "" fails).  version: TARNIX_VERSION_1 or TARNIX_VERSION_2.
   * Returns the output path as the library used it.  A count beyond the
   * array raises ToolkitException 1; after any failure no file is left at
   * outputPath (a file there before is unchanged).
   */
  public String CreateTarnix(long version, String inputPath, String outputPath, String[] recipients, long count,
      String sender, String authMethod, String authInfo) {
    return qbrlumojavaJNI.LibraryContext_CreateTarnix__SWIG_0(swigCPtr, this, version, inputPath, outputPath,
        recipients, count, sender, authMethod, authInfo);
  }

  /**
   * CreateTarnix with an authentication record (authMethod 1: shared secret,
   * 2: user name and password).  An empty sender writes an unsigned
   * version-2 file (version 1 always needs one).  Returns nothing.
   */
  public void CreateTarnix(long version, String inputPath, String outputPath, String[] recipients, long count,
      String sender, int authMethod, String sharedSecret, String userName, String password) {
    qbrlumojavaJNI.LibraryContext_CreateTarnix__SWIG_1(swigCPtr, this, version, inputPath, outputPath, recipients,
        count, sender, authMethod, sharedSecret, userName, password);
  }

  /**
   * Decrypts the secure file inputPath for the reader identity into
   * outputPath and verifies its signature; option is not used.  Returns two
   * strings: the output path, then the signer report ("1:" signer ":"
   * domain; empty for an unsigned version-2 file, whose sender is not
   * authenticated).  A signature that does not verify raises
   * ToolkitException 542 and leaves no output file.
   */
  public String[] ReadTarnix(long version, String inputPath, String outputPath, String reader, long option,
      String authMethod, String authInfo) {
    return qbrlumojavaJNI.LibraryContext_ReadTarnix__SWIG_0(swigCPtr, this, version, inputPath, outputPath, reader,
        option, authMethod, authInfo);
  }

  /** ReadTarnix with an authentication record. */
  public String[] ReadTarnix(long version, String inputPath, String outputPath, String reader, long option,
      int authMethod, String sharedSecret, String userName, String password) {
    return qbrlumojavaJNI.LibraryContext_ReadTarnix__SWIG_1(swigCPtr, this, version, inputPath, outputPath, reader,
        option, authMethod, sharedSecret, userName, password);
  }

  /** The recipients' common names of a secure file, in the file's order; nothing is decrypted. */
  public String[] GetTarnixAccessList(long version, String path) {
    return qbrlumojavaJNI.LibraryContext_GetTarnixAccessList(swigCPtr, this, version, path);
  }

  public final static int LIB_CTX_NO_STORAGE = qbrlumojavaJNI.LibraryContext_LIB_CTX_NO_STORAGE_get();
  public final static int LIB_CTX_PASSWORD_PROTECTED_STORAGE = qbrlumojavaJNI.LibraryContext_LIB_CTX_PASSWORD_PROTECTED_STORAGE_get();
  public final static int LIB_CTX_FILE_POLICY = qbrlumojavaJNI.LibraryContext_LIB_CTX_FILE_POLICY_get();
  public final static int LIB_CTX_DEBUG_MEMORY = qbrlumojavaJNI.LibraryContext_LIB_CTX_DEBUG_MEMORY_get();
  public final static int LIB_CTX_ALLOW_WEAK_RANDOM_SEED = qbrlumojavaJNI.LibraryContext_LIB_CTX_ALLOW_WEAK_RANDOM_SEED_get();
  public final static int LIB_CTX_ALLOW_NON_HARDWARE_RNG = qbrlumojavaJNI.LibraryContext_LIB_CTX_ALLOW_NON_HARDWARE_RNG_get();
  public final static int LIB_CTX_NO_POLICY = qbrlumojavaJNI.LibraryContext_LIB_CTX_NO_POLICY_get();
  public final static int LIB_CTX_MEMORY_STORAGE = qbrlumojavaJNI.LibraryContext_LIB_CTX_MEMORY_STORAGE_get();
  public final static int LIB_CTX_FPE_ALL_BITSIZES = qbrlumojavaJNI.LibraryContext_LIB_CTX_FPE_ALL_BITSIZES_get();
  public final static int LIB_CTX_SSLTRACE = qbrlumojavaJNI.LibraryContext_LIB_CTX_SSLTRACE_get();
  public final static int LIB_CTX_NO_INTER_PROCESS_SYNC = qbrlumojavaJNI.LibraryContext_LIB_CTX_NO_INTER_PROCESS_SYNC_get();
  public final static int CHARACTER_SET_ASCII = qbrlumojavaJNI.LibraryContext_CHARACTER_SET_ASCII_get();
  public final static int CHARACTER_SET_EBCDIC_500 = qbrlumojavaJNI.LibraryContext_CHARACTER_SET_EBCDIC_500_get();
  public final static int CHARACTER_SET_EBCDIC_1047 = qbrlumojavaJNI.LibraryContext_CHARACTER_SET_EBCDIC_1047_get();
  public final static int CHARACTER_SET_STORED = qbrlumojavaJNI.LibraryContext_CHARACTER_SET_STORED_get();
  public final static int LIBRARY_VERSION_QUIBCRYPTO = qbrlumojavaJNI.LibraryContext_LIBRARY_VERSION_QUIBCRYPTO_get();
  public final static int LIBRARY_VERSION_QUIB = qbrlumojavaJNI.LibraryContext_LIBRARY_VERSION_QUIB_get();
  public final static int LIBRARY_VERSION_QUIBPROVIDERS = qbrlumojavaJNI.LibraryContext_LIBRARY_VERSION_QUIBPROVIDERS_get();
  public final static int TARNIX_VERSION_1 = qbrlumojavaJNI.LibraryContext_TARNIX_VERSION_1_get();
  public final static int TARNIX_VERSION_2 = qbrlumojavaJNI.LibraryContext_TARNIX_VERSION_2_get();
  public final static int MODE_PROTECT = qbrlumojavaJNI.LibraryContext_MODE_PROTECT_get();
  public final static int MODE_ACCESS = qbrlumojavaJNI.LibraryContext_MODE_ACCESS_get();
  public final static int BASE64_NO_NEW_LINE = qbrlumojavaJNI.LibraryContext_BASE64_NO_NEW_LINE_get();
  public final static int BASE64_NEW_LINE_LF = qbrlumojavaJNI.LibraryContext_BASE64_NEW_LINE_LF_get();
  public final static int BASE64_NO_ERROR_CHECK = qbrlumojavaJNI.LibraryContext_BASE64_NO_ERROR_CHECK_get();
  public final static int IBSE_AES_EMES = qbrlumojavaJNI.LibraryContext_IBSE_AES_EMES_get();
  public final static int IBSE_AES_CBC = qbrlumojavaJNI.LibraryContext_IBSE_AES_CBC_get();
  public final static int QJ_IBSE_AES_EMES = qbrlumojavaJNI.LibraryContext_QJ_IBSE_AES_EMES_get();
  public final static int QJ_IBSE_AES_CBC = qbrlumojavaJNI.LibraryContext_QJ_IBSE_AES_CBC_get();
  public final static int DIGEST_MD5 = qbrlumojavaJNI.LibraryContext_DIGEST_MD5_get();
  public final static int DIGEST_SHA1 = qbrlumojavaJNI.LibraryContext_DIGEST_SHA1_get();
  public final static int DIGEST_SHA224 = qbrlumojavaJNI.LibraryContext_DIGEST_SHA224_get();
  public final static int DIGEST_SHA256 = qbrlumojavaJNI.LibraryContext_DIGEST_SHA256_get();
  public final static int DIGEST_SHA384 = qbrlumojavaJNI.LibraryContext_DIGEST_SHA384_get();
  public final static int DIGEST_SHA512 = qbrlumojavaJNI.LibraryContext_DIGEST_SHA512_get();
  public final static int DIGEST_SHA1GEN = qbrlumojavaJNI.LibraryContext_DIGEST_SHA1GEN_get();
  public final static int CLIENT_ID_PRODUCT = qbrlumojavaJNI.LibraryContext_CLIENT_ID_PRODUCT_get();
  public final static int CLIENT_ID_OPERATING_SYSTEM = qbrlumojavaJNI.LibraryContext_CLIENT_ID_OPERATING_SYSTEM_get();
  public final static int CLIENT_ID_DEVICE = qbrlumojavaJNI.LibraryContext_CLIENT_ID_DEVICE_get();
  public final static int ERROR_GENERAL = qbrlumojavaJNI.LibraryContext_ERROR_GENERAL_get();
  public final static int ERROR_NULL_ARG = qbrlumojavaJNI.LibraryContext_ERROR_NULL_ARG_get();
  public final static int ERROR_INVALID_INPUT = qbrlumojavaJNI.LibraryContext_ERROR_INVALID_INPUT_get();
  public final static int ERROR_INVALID_INPUT_LENGTH = qbrlumojavaJNI.LibraryContext_ERROR_INVALID_INPUT_LENGTH_get();
  public final static int ERROR_BUFFER_TOO_SMALL = qbrlumojavaJNI.LibraryContext_ERROR_BUFFER_TOO_SMALL_get();
  public final static int ERROR_INVALID_PARAMS = qbrlumojavaJNI.LibraryContext_ERROR_INVALID_PARAMS_get();
  public final static int ERROR_FPE_INPUT_LENGTH_ZERO = qbrlumojavaJNI.LibraryContext_ERROR_FPE_INPUT_LENGTH_ZERO_get();
  public final static int ERROR_FPE_INPUT_LENGTH_TOO_SHORT = qbrlumojavaJNI.LibraryContext_ERROR_FPE_INPUT_LENGTH_TOO_SHORT_get();
  public final static int ERROR_CANNOT_VERIFY_CERT = qbrlumojavaJNI.LibraryContext_ERROR_CANNOT_VERIFY_CERT_get();
  public final static int ERROR_NO_IDENTITY_OBJECT = qbrlumojavaJNI.LibraryContext_ERROR_NO_IDENTITY_OBJECT_get();
  public final static String FPE_FORMAT_LETTERS_NUMBERS = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_LETTERS_NUMBERS_get();
  public final static String FPE_FORMAT_SPECIFIED_FORMAT = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_SPECIFIED_FORMAT_get();
  public final static String FPE_FORMAT_NUMBER = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_NUMBER_get();
  public final static String FPE_FORMAT_CREDIT_CARD = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_CREDIT_CARD_get();
  public final static String FPE_FORMAT_SSN = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_SSN_get();
  public final static String FPE_FORMAT_DATE = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_DATE_get();
  public final static String FPE_FORMAT_SPECIFIED_CHARS = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_SPECIFIED_CHARS_get();
  public final static String FPE_FORMAT_PACKED = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_PACKED_get();
  public final static String FPE_FORMAT_INTEGER = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_INTEGER_get();
  public final static String FPE_FORMAT_CUSTOM = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_CUSTOM_get();
  public final static String FPE_FORMAT_SPECIFIED_IO = qbrlumojavaJNI.LibraryContext_FPE_FORMAT_SPECIFIED_IO_get();
  public final static String AUTH_METHOD_SHARED_SECRET = qbrlumojavaJNI.LibraryContext_AUTH_METHOD_SHARED_SECRET_get();
  public final static String AUTH_METHOD_USER_PASSWORD = qbrlumojavaJNI.LibraryContext_AUTH_METHOD_USER_PASSWORD_get();
}
