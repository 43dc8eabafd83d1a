/*
 * LibraryContextTest.java - the natives of LibraryContext that need no key
 * server: creation and its failures, versions, digests (known answers,
 * tests/data/java/digests.txt), Base64 (RFC 4648 section 10,
 * tests/data/base64_rfc4648.txt), the client identifier, the identity
 * time, the error text, PrintData's output, and the handles of 0.
 *
 *   LibraryContextTest DATA-DIR
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.LibraryContext;
import com.corvane.toolkit.QjVersion;
import com.corvane.toolkit.ToolkitException;
import com.corvane.toolkit.qbrlumojavaJNI;
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

public final class LibraryContextTest {
  static final String TOOLKIT = "C++ toolkit exception thrown; status code: ";
  // A context that needs nothing from outside: no policy, no key store.
  static final long PLAIN = LibraryContext.LIB_CTX_NO_POLICY | LibraryContext.LIB_CTX_NO_STORAGE;

  private LibraryContextTest() {}

  static byte[] bytesOf(String field) {
    return field.equals("null") ? null : Check.unhex(field);
  }

  public static void main(String[] args) throws Exception {
    Path data = Path.of(args[0]);
    if (args.length > 1 && args[1].equals("--print-data")) {
      printDataChild(Integer.parseInt(args[2]));
      return;
    }
    LibraryContext ctx = new LibraryContext(PLAIN, LibraryContext.CHARACTER_SET_ASCII, "", "", "", "");

    Check.run("versions", () -> {
      Check.eq(4020100, ctx.GetLumoAPINumericVersion(), "GetLumoAPINumericVersion");
      Check.eq(4020100, ctx.GetLumoAPIVersionNumber(), "GetLumoAPIVersionNumber");
      Check.eq("Lumo API 4.2.1", ctx.GetLumoAPIStringVersion(), "GetLumoAPIStringVersion");
      Check.eq("Lumo API 4.2.1", ctx.GetLumoAPIVersionString(), "GetLumoAPIVersionString");
      for (int library : new int[] {0, 1, 2, -1, 77}) {
        Check.eq(4020100, ctx.GetToolkitVersionNumber(library), "GetToolkitVersionNumber " + library);
        Check.eq("Lumo API 4.2.1", ctx.GetToolkitVersionString(library), "GetToolkitVersionString " + library);
      }
      try (QjVersion v = new QjVersion()) {
        Check.eq(4020100, v.GetVersionNumber(), "QjVersion number");
        Check.eq("Lumo API 4.2.1", v.GetVersion(), "QjVersion text");
      }
    });

    Check.run("digests", () -> {
      for (String[] row : DataFile.rows(data.resolve("java/digests.txt"))) {
        long kind = Long.decode(row[0]);
        byte[] seed = bytesOf(row[1]);
        byte[] input = bytesOf(row[2]);
        String what = String.join(" ", row);
        if (row[3].startsWith("status=")) {
          int status = Integer.parseInt(row[3].substring("status=".length()));
          Check.toolkit(status, null, () -> ctx.Digest(kind, seed, input), what);
        } else {
          Check.eq(row[3], Check.hex(ctx.Digest(kind, seed, input)), what);
        }
      }
    });

    Check.run("Base64 both ways", () -> {
      for (String[] row : DataFile.rows(data.resolve("base64_rfc4648.txt"))) {
        byte[] bytes = Check.unhex(row[0]);
        String text = row[1].equals("~") ? "" : row[1];
        byte[] encoded = ctx.Base64Encode(LibraryContext.BASE64_NO_NEW_LINE, bytes);
        Check.eq(text, new String(encoded, StandardCharsets.US_ASCII), "encode " + row[0]);
        Check.eq(bytes, ctx.Base64Decode(0, text.getBytes(StandardCharsets.US_ASCII)), "decode " + text);
      }
      // Line breaks: 48 bytes make one line of 64 characters and its break.
      byte[] line = new byte[48];
      String lf = new String(ctx.Base64Encode(LibraryContext.BASE64_NEW_LINE_LF, line), StandardCharsets.US_ASCII);
      Check.eq("A".repeat(64) + "\n", lf, "LF line break");
      String crlf = new String(ctx.Base64Encode(0, line), StandardCharsets.US_ASCII);
      Check.eq("A".repeat(64) + "\r\n", crlf, "CR LF line break");
      // A strict decode refuses a character outside the alphabet; without
      // the check it is skipped.
      Check.toolkit(20, TOOLKIT + "20; description: QJ_ERROR_INVALID_ENCODING",
          () -> ctx.Base64Decode(0, "Zm9v*YmFy".getBytes(StandardCharsets.US_ASCII)), "strict decode");
      Check.eq("foobar", new String(ctx.Base64Decode(LibraryContext.BASE64_NO_ERROR_CHECK,
          "Zm9v*YmFy".getBytes(StandardCharsets.US_ASCII)), StandardCharsets.US_ASCII), "lenient decode");
    });

    Check.run("null and empty byte[] reach the library alike", () -> {
      for (byte[] none : new byte[][] {null, new byte[0]}) {
        String what = none == null ? "null" : "empty";
        // An empty result is an empty byte[], not null.
        Check.eq(new byte[0], ctx.Base64Encode(LibraryContext.BASE64_NO_NEW_LINE, none), "Base64Encode of " + what);
        Check.eq(new byte[0], ctx.Base64Decode(0, none), "Base64Decode of " + what);
      }
    });

    Check.run("creation failures", () -> {
      // No policy locator without the no-policy flag: the library made no
      // context, so the description is the status name.
      Check.toolkit(8, TOOLKIT + "8; description: QJ_ERROR_NULL_ARG",
          () -> new LibraryContext(0, 0, "", "", "", ""), "no policy locator");
      // The password-protected store without a password fails once the
      // context exists: the description is its error text.
      ToolkitException e = Check.toolkit(597, null,
          () -> new LibraryContext(LibraryContext.LIB_CTX_NO_POLICY | LibraryContext.LIB_CTX_PASSWORD_PROTECTED_STORAGE,
              0, "", "", "", ""), "password-protected store without a password");
      if (e != null) {
        String prefix = TOOLKIT + "597; description: C API error stack from ";
        Check.that(e.getMessage().startsWith(prefix), "multi-line message: " + e.getMessage());
        Check.that(e.getMessage().contains("\nStatus: "), "a Status line: " + e.getMessage());
      }
      // The EBCDIC character sets need a converter this build lacks; only
      // the low 32 bits of the character set count.
      Check.toolkit(75, null, () -> new LibraryContext(PLAIN, 1, "", "", "", ""), "EBCDIC 500");
      Check.toolkit(75, null, () -> new LibraryContext(PLAIN, 0x500000001L, "", "", "", ""), "EBCDIC 500 high bits");
      new LibraryContext(PLAIN, 0x500000000L, "", "", "", "").delete();
      new LibraryContext(PLAIN | 0x7700000000L, 0, "", "", "", "").delete();
    });

    Check.run("null strings", () -> {
      String[][] args4 = {{null, "", "", ""}, {"", null, "", ""}, {"", "", null, ""}, {"", "", "", null},
                          {null, null, null, null}};
      for (String[] a : args4) {
        Check.raises(NullPointerException.class, "null string",
            () -> qbrlumojavaJNI.new_LibraryContext(PLAIN, 0, a[0], a[1], a[2], a[3]), "new_LibraryContext");
      }
      Check.raises(NullPointerException.class, "null string", () -> ctx.SetClientIdField(1, null, "1.0"),
          "SetClientIdField name");
      Check.raises(NullPointerException.class, "null string", () -> ctx.SetClientIdField(1, "n", null),
          "SetClientIdField version");
      // The first null argument is reported, once.
      Check.raises(NullPointerException.class, "null string",
          () -> ctx.FPEProtect(null, null, null, null, null, null), "all null");
      Check.raises(NullPointerException.class, "null string",
          () -> ctx.FPEProtect("a::localtest.qro#1", "cc", "", "SharedSecret", "s", null), "value null");
    });

    Check.run("client identifier and identity time", () -> {
      ctx.SetClientIdField(LibraryContext.CLIENT_ID_PRODUCT, "JavaTest", "1.0");
      // An empty name reaches the library as none, which it refuses.
      Check.toolkit(8, TOOLKIT + "8; description: QJ_ERROR_NULL_ARG",
          () -> ctx.SetClientIdField(LibraryContext.CLIENT_ID_DEVICE, "", ""), "empty name");
      // Only the low 32 bits of the field number count.
      ctx.SetClientIdField(0x100000000L | LibraryContext.CLIENT_ID_OPERATING_SYSTEM, "Linux", "6");
      Check.toolkit(18, TOOLKIT + "18; description: QJ_ERROR_INVALID_INPUT_LENGTH",
          () -> ctx.SetClientIdField(LibraryContext.CLIENT_ID_PRODUCT, "x".repeat(5000), "1"), "too long");
      ctx.SetDefaultIdentityTime(2026, 1, 2, 3, 4, 5);
    });

    Check.run("the calling thread's error text", () -> {
      Check.toolkit(1, null, () -> ctx.Digest(3, null, new byte[] {1}), "unknown digest");
      String text = ctx.GetLastError();
      Check.that(text.startsWith("C API error stack from "), "error text: " + text);
    });

    Check.run("PrintData writes hexadecimal to standard output", () -> {
      Check.eq("", printDataOutput(args[0], 0), "no bytes");
      Check.eq(" 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n", printDataOutput(args[0], 16), "16 bytes");
      Check.eq(" 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n 10\n", printDataOutput(args[0], 17), "17 bytes");
      Check.eq(" 00 01 02\n", printDataOutput(args[0], 3), "3 bytes");
    });

    Check.run("handles of 0", () -> {
      qbrlumojavaJNI.delete_LibraryContext(0);
      qbrlumojavaJNI.delete_FPE(0);
      qbrlumojavaJNI.delete_QjVersion(0);
      Check.raises(NullPointerException.class, "QX::LibraryContext object handle is null",
          () -> qbrlumojavaJNI.LibraryContext_GetLastError(0, null), "GetLastError on 0");
      Check.raises(NullPointerException.class, "QX::FPE object handle is null",
          () -> qbrlumojavaJNI.FPE_Protect(0, null, "1"), "FPE_Protect on 0");
      Check.raises(NullPointerException.class, "QX::QjVersion object handle is null",
          () -> qbrlumojavaJNI.QjVersion_GetVersion(0, null), "QjVersion_GetVersion on 0");
      // A deleted Java object holds 0 from then on.
      LibraryContext gone = new LibraryContext(PLAIN, 0, "", "", "", "");
      gone.delete();
      gone.delete();
      Check.raises(NullPointerException.class, "QX::LibraryContext object handle is null",
          () -> gone.GetLumoAPIVersionNumber(), "method after delete");
      QjVersion v = new QjVersion();
      v.close();
      Check.raises(NullPointerException.class, "QX::QjVersion object handle is null", () -> v.GetVersionNumber(),
          "QjVersion after delete");
    });

    ctx.delete();
    Check.finish();
  }

  // PrintData of n bytes 0, 1, ... in a child virtual machine: its standard
  // output is the library's.
  static String printDataOutput(String dataDir, int n) throws Exception {
    List<String> command = new ArrayList<>();
    command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    command.add("-Xcheck:jni");
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    command.add("-cp");
    command.add(System.getProperty("java.class.path"));
    command.add(LibraryContextTest.class.getName());
    command.add(dataDir);
    command.add("--print-data");
    command.add(Integer.toString(n));
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    try (InputStream in = p.getInputStream()) {
      in.transferTo(out);
    }
    Check.eq(0, p.waitFor(), "exit status of the PrintData child");
    return out.toString(StandardCharsets.US_ASCII);
  }

  static void printDataChild(int n) {
    byte[] bytes = new byte[n];
    for (int i = 0; i < n; ++i)
      bytes[i] = (byte) i;
    try (LibraryContext ctx = new LibraryContext(PLAIN, 0, "", "", "", "")) {
      ctx.PrintData(bytes);
    }
  }
}
