/*
 * AesTest.java - AES protection from Java, offline: keys from the local
 * test transport's files, the client policy of tests/data/lumo_aes/
 * policy.xml, kept in the memory store.
 *
 *   AesTest KSINFO-DIR POLICY-FILE
 *
 * What Java writes the library's C functions read on the same context and
 * the reverse (test natives of AesC); the one-call, list and object forms
 * agree; 1,000-entry lists; objects without vector; the argument
 * conventions of the natives (null arrays and elements, vectors, the low
 * 32 bits of a long, handles of 0) and the exact messages of the failures.
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.AES;
import com.corvane.toolkit.ContextHandle;
import com.corvane.toolkit.LibraryContext;
import com.corvane.toolkit.ToolkitException;
import com.corvane.toolkit.examples.LocalTestTransport;
import com.corvane.toolkit.qbrlumojavaJNI;
import java.util.Arrays;

public final class AesTest {
  static final String TOOLKIT = "C++ toolkit exception thrown; status code: ";
  static final String RANGE = "C++ standard exception thrown: vector::_M_range_check";
  static final String NULL_CONTEXT = "QX::LibraryContext const & reference is null";
  static final String ID = "alice";
  static final String SS = LibraryContext.AUTH_METHOD_SHARED_SECRET;
  static final String SECRET = "java-test-secret";
  static final int EMES = LibraryContext.IBSE_AES_EMES;
  static final int CBC = LibraryContext.IBSE_AES_CBC;
  static final int QJ_EMES = LibraryContext.QJ_IBSE_AES_EMES;
  static final int QJ_CBC = LibraryContext.QJ_IBSE_AES_CBC;
  static final int PROTECT = LibraryContext.MODE_PROTECT;
  static final int ACCESS = LibraryContext.MODE_ACCESS;
  static final byte[] IV = Check.unhex("000102030405060708090a0b0c0d0e0f");

  private AesTest() {}

  static byte[] payload(int n, int seed) {
    byte[] out = new byte[n];
    for (int i = 0; i < n; ++i)
      out[i] = (byte) (seed + i * 31);
    return out;
  }

  public static void main(String[] args) throws Exception {
    LocalTestTransport.setDirectory(args[0]);
    long flags = LocalTestTransport.LIB_CTX_LOCAL_TEST_TRANSPORT | LibraryContext.LIB_CTX_MEMORY_STORAGE
        | LibraryContext.LIB_CTX_FILE_POLICY;
    LibraryContext ctx = new LibraryContext(flags, LibraryContext.CHARACTER_SET_ASCII, args[1], "", "", "");
    long handle = ContextHandle.of(ctx);

    Check.run("round trips with C", () -> {
      for (int n : new int[] {1, 16, 33, 5000}) {
        byte[] plain = payload(n, n);
        // Messages fixed by their inputs: the same bytes from Java and C.
        Object[][] fixed = {{EMES, null}, {EMES, IV}, {CBC, IV}};
        for (Object[] k : fixed) {
          int algorithm = (Integer) k[0];
          byte[] iv = (byte[]) k[1];
          String what = algorithm + (iv == null ? " no vector " : " vector ") + n;
          byte[] fromJava = ctx.AESProtect(ID, SS, SECRET, algorithm, iv, plain);
          byte[] fromC = AesC.protect(handle, ID, SECRET, algorithm, iv, plain);
          Check.eq(fromC, fromJava, what + ": Java equals C");
          Check.eq(plain, AesC.access(handle, ID, SECRET, fromJava), what + ": C reads Java");
          Check.eq(plain, ctx.AESAccess(ID, SS, SECRET, algorithm, fromC), what + ": Java reads C");
          Check.eq(ID, ctx.AESGetCiphertextIdentity(fromJava), what + ": identity");
        }
        try (AES writer = new AES(ctx, ID, SS, SECRET, QJ_CBC, null, PROTECT);
            AES reader = new AES(ctx, ID, 1, SECRET, "", "", CBC, ACCESS)) {
          byte[] m = writer.Protect(plain);
          Check.eq(plain, AesC.access(handle, ID, SECRET, m), "C reads the object's " + n);
          Check.eq(plain, reader.Access(AesC.protect(handle, ID, SECRET, CBC, IV, plain)), "object reads C " + n);
          Check.that(!Arrays.equals(m, writer.Protect(plain)), "a fresh vector per message " + n);
        }
      }
    });

    Check.run("lists of 1000 entries", () -> {
      byte[][] plain = new byte[1000][];
      for (int i = 0; i < plain.length; ++i)
        plain[i] = payload(64, i);
      for (int algorithm : new int[] {EMES, CBC}) {
        byte[][] messages = ctx.AESProtectList(ID, SS, SECRET, algorithm, IV, plain);
        Check.eq(1000, messages.length, "messages " + algorithm);
        Check.eq(plain, ctx.AESAccessList(ID, SS, SECRET, algorithm, messages), "read back " + algorithm);
        for (int i = 0; i < plain.length; i += 111)
          Check.eq(AesC.protect(handle, ID, SECRET, algorithm, IV, plain[i]), messages[i],
              "entry " + i + " equals C's " + algorithm);
      }
    });

    Check.run("a null vector makes an object without vector", () -> {
      byte[] plain = payload(100, 9);
      for (int algorithm : new int[] {EMES, QJ_EMES, QJ_CBC}) {
        try (AES p = new AES(ctx, ID, SS, SECRET, algorithm, null, PROTECT)) {
          Check.eq(plain, ctx.AESAccess(ID, SS, SECRET, CBC, p.Protect(plain)), "algorithm " + algorithm);
        }
      }
      Check.toolkit(LibraryContext.ERROR_NULL_ARG, TOOLKIT + "8; description: QJ_ERROR_NULL_ARG",
          () -> new AES(ctx, ID, SS, SECRET, CBC, null, PROTECT), "CBC without vector");
      Check.toolkit(LibraryContext.ERROR_NULL_ARG, TOOLKIT + "8; description: QJ_ERROR_NULL_ARG",
          () -> new AES(ctx, ID, SS, SECRET, CBC, new byte[0], PROTECT), "CBC with an empty vector");
      Check.toolkit(9, TOOLKIT + "9; description: QJ_ERROR_NON_NULL_ARG",
          () -> new AES(ctx, ID, SS, SECRET, QJ_CBC, IV, PROTECT), "a vector for 1002");
      // The object with a vector gives the one-call message exactly.
      try (AES p = new AES(ctx, ID, SS, SECRET, CBC, IV, PROTECT)) {
        Check.eq(ctx.AESProtect(ID, SS, SECRET, CBC, IV, plain), p.Protect(plain), "CBC object with vector");
      }
    });

    Check.run("vectors and list entries of the wrong length", () -> {
      byte[] plain = payload(20, 1);
      String length18 = TOOLKIT + "18; description: QJ_ERROR_INVALID_INPUT_LENGTH";
      for (int n : new int[] {1, 15, 17, 32}) {
        byte[] iv = new byte[n];
        Check.toolkit(18, length18, () -> ctx.AESProtect(ID, SS, SECRET, CBC, iv, plain), "one call, vector " + n);
        Check.toolkit(18, length18, () -> ctx.AESProtectList(ID, SS, SECRET, CBC, iv, new byte[][] {plain}),
            "list, vector " + n);
        Check.toolkit(18, length18, () -> new AES(ctx, ID, SS, SECRET, CBC, iv, PROTECT), "object, vector " + n);
      }
      Check.toolkit(18, length18,
          () -> ctx.AESProtectList(ID, SS, SECRET, EMES, null, new byte[][] {plain, payload(21, 1)}), "two lengths");
      Check.toolkit(18, length18, () -> ctx.AESProtectList(ID, SS, SECRET, EMES, null, new byte[][] {plain, null}),
          "a null entry is empty");
      Check.toolkit(18, null, () -> ctx.AESProtectList(ID, SS, SECRET, EMES, null, new byte[][] {null, null}),
          "only null entries: empty plaintexts");
      Check.toolkit(1, RANGE, () -> ctx.AESProtectList(ID, SS, SECRET, EMES, null, new byte[0][]), "empty list");
      Check.toolkit(1, RANGE, () -> ctx.AESAccessList(ID, SS, SECRET, EMES, new byte[0][]), "empty access list");
      Check.raises(NullPointerException.class, "null array",
          () -> ctx.AESProtectList(ID, SS, SECRET, EMES, null, null), "null array");
      Check.raises(NullPointerException.class, "null array", () -> ctx.AESAccessList(ID, SS, SECRET, EMES, null),
          "null access array");
      Check.raises(NullPointerException.class, "null string",
          () -> ctx.AESProtectList(null, SS, SECRET, EMES, null, null), "null identity before the null array");
    });

    Check.run("failures and their messages", () -> {
      byte[] plain = payload(40, 2);
      byte[] message = ctx.AESProtect(ID, SS, SECRET, CBC, IV, plain);
      byte[] altered = message.clone();
      altered[altered.length - 1] ^= 1;
      Check.toolkit(21, TOOLKIT + "21; description: QJ_ERROR_INVALID_PAD",
          () -> ctx.AESAccess(ID, SS, SECRET, CBC, altered), "altered padding");
      try (AES reader = new AES(ctx, ID, SS, SECRET, CBC, null, ACCESS)) {
        Check.toolkit(21, TOOLKIT + "21; description: QJ_ERROR_INVALID_PAD", () -> reader.Access(altered),
            "altered padding, object");
        Check.toolkit(17, TOOLKIT + "17; description: QJ_ERROR_INVALID_INPUT", () -> reader.Protect(plain),
            "protect on an access object");
      }
      Check.toolkit(1, TOOLKIT + "1; description: QJ_ERROR_GENERAL", () -> ctx.AESGetCiphertextIdentity(plain),
          "identity of no message");
      Check.toolkit(18, TOOLKIT + "18; description: QJ_ERROR_INVALID_INPUT_LENGTH",
          () -> ctx.AESProtect(ID, SS, SECRET, EMES, null, null), "null plaintext is empty");
      Check.toolkit(1600, null, () -> ctx.AESProtect(ID, SS, SECRET, QJ_CBC, null, plain), "1002 in one call");
      Check.toolkit(17, TOOLKIT + "17; description: QJ_ERROR_INVALID_INPUT",
          () -> new AES(ctx, ID, 1, SECRET, "", "", EMES, 2), "mode 2");
      Check.raises(NullPointerException.class, "null string", () -> ctx.AESAccess(ID, null, SECRET, CBC, message),
          "null method");
      Check.raises(NullPointerException.class, "null string",
          () -> new AES(ctx, ID, 1, SECRET, null, "", EMES, PROTECT), "null user name");
      // Only the low 32 bits of algorithm and mode.
      try (AES reader = new AES(ctx, ID, SS, SECRET, 0x700000002L, null, 0x500000001L)) {
        Check.eq(plain, reader.Access(message), "algorithm and mode from their low 32 bits");
      }
      Check.eq(plain, ctx.AESAccess(ID, SS, SECRET, 0x100000002L, message), "one-call algorithm's low 32 bits");
    });

    Check.run("context handle 0 and deletes", () -> {
      Check.raises(NullPointerException.class, NULL_CONTEXT,
          () -> qbrlumojavaJNI.new_AES__SWIG_0(0, null, null, SS, SECRET, CBC, IV, PROTECT),
          "context 0 comes before a null identity");
      Check.raises(NullPointerException.class, NULL_CONTEXT,
          () -> qbrlumojavaJNI.new_AES__SWIG_1(0, null, ID, 1, SECRET, "", "", QJ_CBC, PROTECT), "context 0");
      Check.raises(NullPointerException.class, NULL_CONTEXT, () -> new AES(null, ID, SS, SECRET, QJ_CBC, null,
          PROTECT), "null LibraryContext");
      qbrlumojavaJNI.delete_AES(0);
      AES p = new AES(ctx, ID, SS, SECRET, QJ_CBC, null, PROTECT);
      p.delete();
      p.delete();
      Check.raises(NullPointerException.class, "QX::AES object handle is null", () -> p.Protect(IV),
          "Protect after delete");
    });

    ctx.delete();
    Check.finish();
  }
}
