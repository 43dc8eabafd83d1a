/*
 * SupportTest.java - the support layer of the natives through the test-only
 * natives of libqbrjnitest: the message layouts of the exception
 * translation, the exception table, byte[][] and String[] conversion both
 * ways (null versus empty, 1000 entries), the bytes of strings outside the
 * Basic Multilingual Plane, results cut at NUL, and a byte[] result that
 * cannot be made.  Run with a heap far below 1 GiB (-Xmx64m).
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.ToolkitException;
import java.nio.charset.StandardCharsets;

public final class SupportTest {
  private static final String TOOLKIT = "C++ toolkit exception thrown; status code: ";

  private SupportTest() {}

  // Modified UTF-8, as JNI defines it: a supplementary character is
  // its two surrogates, each encoded as a three-byte sequence.
  static byte[] modifiedUtf8(String s) {
    java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
    for (int i = 0; i < s.length(); ++i) {
      char c = s.charAt(i);
      if (c != 0 && c < 0x80) {
        out.write(c);
      } else if (c < 0x800) {
        out.write(0xc0 | (c >> 6));
        out.write(0x80 | (c & 0x3f));
      } else {
        out.write(0xe0 | (c >> 12));
        out.write(0x80 | ((c >> 6) & 0x3f));
        out.write(0x80 | (c & 0x3f));
      }
    }
    return out.toByteArray();
  }

  public static void main(String[] args) {
    Check.run("QX::Exception translations", () -> {
      String[][] cases = {
          // which, status, message
          {"0", "22", TOOLKIT + "22; description: QJ_ERROR_BUFFER_TOO_SMALL"},
          {"1", "22", TOOLKIT + "22; description: QJ_ERROR_BUFFER_TOO_SMALL"},
          {"2", "5", TOOLKIT + "5; description: a description of its own"},
          {"3", "99999", TOOLKIT + "99999; description: Unknown error"},
          {"4", "-7", TOOLKIT + "-7; description: Unknown error"},
      };
      for (String[] c : cases)
        Check.toolkit(Integer.parseInt(c[1]), c[2], () -> JniTestNatives.throwInGuard(Integer.parseInt(c[0])),
            "kind " + c[0]);
    });

    Check.run("other C++ exceptions become status 1", () -> {
      Check.toolkit(1, "C++ standard exception thrown", () -> JniTestNatives.throwInGuard(5), "empty what()");
      Check.toolkit(1, "C++ standard exception thrown: vector::_M_range_check", () -> JniTestNatives.throwInGuard(6),
          "out_of_range");
      ToolkitException e = Check.toolkit(1, null, () -> JniTestNatives.throwInGuard(7), "bad_alloc");
      if (e != null)
        Check.that(e.getMessage().startsWith("C++ standard exception thrown: "), "bad_alloc: " + e.getMessage());
      Check.toolkit(1, "C++ unknown exception thrown", () -> JniTestNatives.throwInGuard(8), "throw 42");
      Check.eq(9, JniTestNatives.throwInGuard(9), "no exception: the result");
    });

    Check.run("the Java exception table", () -> {
      Object[][] cases = {
          {1, OutOfMemoryError.class}, {2, java.io.IOException.class}, {3, RuntimeException.class},
          {4, IndexOutOfBoundsException.class}, {5, ArithmeticException.class},
          {6, IllegalArgumentException.class}, {7, NullPointerException.class}, {8, RuntimeException.class},
          {9, UnknownError.class}, {0, UnknownError.class}, {42, UnknownError.class},
      };
      for (Object[] c : cases) {
        int code = (Integer) c[0];
        @SuppressWarnings("unchecked")
        Class<? extends Throwable> cls = (Class<? extends Throwable>) c[1];
        Throwable t = Check.raises(Throwable.class, "message " + code,
            () -> JniTestNatives.throwJavaException(code, "message " + code), "code " + code);
        if (t != null)
          Check.eq(cls, t.getClass(), "class of code " + code);
      }
    });

    Check.run("byte[][]: null, empty and null elements", () -> {
      Check.raises(NullPointerException.class, "null array", () -> JniTestNatives.byteMatrixRoundTrip(null),
          "null array");
      Check.eq(0, JniTestNatives.byteMatrixRoundTrip(new byte[0][]).length, "no entries");
      byte[][] out = JniTestNatives.byteMatrixRoundTrip(new byte[][] {null, {}, {1, 2, 3}, {(byte) 0xff}});
      Check.eq(4, out.length, "entries");
      Check.eq(new byte[0], out[0], "a null element is an empty entry, not null");
      Check.eq(new byte[0], out[1], "an empty element");
      Check.eq(new byte[] {1, 2, 3}, out[2], "third");
      Check.eq(new byte[] {(byte) 0xff}, out[3], "fourth");
    });

    Check.run("byte[][] of 1000 entries", () -> {
      byte[][] in = new byte[1000][];
      for (int i = 0; i < in.length; ++i)
        in[i] = String.format("entry %04d", i).getBytes(StandardCharsets.US_ASCII);
      Check.eq(in, JniTestNatives.byteMatrixRoundTrip(in), "round trip");
    });

    Check.run("String[]: null array, null element, empty array, 1000 entries", () -> {
      Check.raises(NullPointerException.class, "null array", () -> JniTestNatives.stringArrayRoundTrip(null),
          "null array");
      Check.raises(NullPointerException.class, "null string",
          () -> JniTestNatives.stringArrayRoundTrip(new String[] {"a", null, "c"}), "null element");
      Check.eq(0, JniTestNatives.stringArrayRoundTrip(new String[0]).length, "no entries");
      String[] in = new String[1000];
      for (int i = 0; i < in.length; ++i)
        in[i] = i % 7 == 0 ? "" : "value-" + i + "-\u00e9\u20ac\ud83d\ude00";
      Check.eq(in, JniTestNatives.stringArrayRoundTrip(in), "round trip");
    });

    Check.run("strings outside the Basic Multilingual Plane", () -> {
      String[] samples = {"", "plain", "\u00e9t\u00e9", "\u20ac", "\ud83d\ude00", "a\ud834\udd1eb", "nul\u0000inside"};
      for (String s : samples) {
        Check.eq(modifiedUtf8(s), JniTestNatives.stringBytes(s), "bytes of " + s);
        Check.eq(s, JniTestNatives.stringResult(modifiedUtf8(s)), "string back from " + Check.hex(modifiedUtf8(s)));
      }
      // U+1F600 as the native side sees it: two surrogates of three bytes.
      Check.eq(Check.unhex("eda0bdedb880"), JniTestNatives.stringBytes("\ud83d\ude00"), "U+1F600");
      Check.raises(NullPointerException.class, "null string", () -> JniTestNatives.stringBytes(null), "null");
    });

    Check.run("a result string is cut at its first NUL", () -> {
      Check.eq("abc", JniTestNatives.stringResult(new byte[] {'a', 'b', 'c', 0, 'd', 'e'}), "cut");
      Check.eq("", JniTestNatives.stringResult(new byte[] {0, 'x'}), "NUL first");
      Check.eq("", JniTestNatives.stringResult(null), "no bytes");
    });

    Check.run("byte[] arguments: null and empty are the empty buffer", () -> {
      Check.eq("empty", JniTestNatives.describeData(null), "null");
      Check.eq("empty", JniTestNatives.describeData(new byte[0]), "length 0");
      Check.eq("borrowed 3", JniTestNatives.describeData(new byte[3]), "three bytes");
    });

    Check.run("pins: released with the changes or without", () -> {
      byte[] a = {1, 2, 3};
      JniTestNatives.incrementPinned(a, false);
      Check.eq(new byte[] {2, 3, 4}, a, "mode 0 copies the change back");
      // HotSpot hands out a copy, which JNI_ABORT drops.
      JniTestNatives.incrementPinned(a, true);
      Check.eq(new byte[] {2, 3, 4}, a, "JNI_ABORT drops the change");
      JniTestNatives.incrementPinned(null, false);
      JniTestNatives.incrementThroughData(a);
      Check.eq(new byte[] {3, 4, 5}, a, "a JNIData's view writes through");
      JniTestNatives.incrementThroughData(null);
      Check.eq("", JniTestNatives.jniStringValue(null), "JNIString of null");
      Check.eq("x\u00e9\ud83d\ude00", JniTestNatives.jniStringValue("x\u00e9\ud83d\ude00"), "JNIString round trip");
    });

    Check.run("byte[] results: empty, and one the heap cannot hold", () -> {
      Check.eq(new byte[0], JniTestNatives.dataResultOfLength(0), "length 0 gives an empty array, not null");
      Check.eq(5, JniTestNatives.dataResultOfLength(5).length, "length 5");
      // The virtual machine's OutOfMemoryError is cleared and replaced.
      Check.toolkit(1, "Error creating Java JNI object", () -> JniTestNatives.dataResultOfLength(1 << 30),
          "1 GiB under a small heap");
    });

    Check.finish();
  }
}
