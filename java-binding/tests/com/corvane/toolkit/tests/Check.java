/*
 * Check.java - the tiny assertion helper of the Java test programs: named
 * cases, checks that count failures, and the exit status.
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.ToolkitException;
import java.util.Arrays;
import java.util.Objects;

final class Check {
  interface Body {
    void run() throws Exception;
  }

  private static int failures;
  private static int cases;
  private static String current = "";

  private Check() {}

  static void fail(String what) {
    ++failures;
    System.out.println("  failed: " + current + ": " + what);
  }

  static void that(boolean condition, String what) {
    if (!condition)
      fail(what);
  }

  static void eq(Object expected, Object actual, String what) {
    boolean same = (expected instanceof Object[] && actual instanceof Object[])
        ? Arrays.deepEquals((Object[]) expected, (Object[]) actual)
        : (expected instanceof byte[] && actual instanceof byte[])
            ? Arrays.equals((byte[]) expected, (byte[]) actual)
            : Objects.equals(expected, actual);
    if (!same)
      fail(what + ": expected <" + show(expected) + "> but was <" + show(actual) + ">");
  }

  static String show(Object o) {
    if (o instanceof byte[])
      return hex((byte[]) o);
    if (o instanceof Object[])
      return Arrays.deepToString((Object[]) o);
    return String.valueOf(o);
  }

  /** The throwable of the given class that body raises; fails (and returns null) otherwise. */
  static <T extends Throwable> T raises(Class<T> cls, String message, Body body, String what) {
    try {
      body.run();
    } catch (Throwable t) {
      if (!cls.isInstance(t)) {
        fail(what + ": expected " + cls.getName() + " but got " + t);
        return null;
      }
      if (message != null && !message.equals(t.getMessage()))
        fail(what + ": message <" + t.getMessage() + ">, expected <" + message + ">");
      return cls.cast(t);
    }
    fail(what + ": expected " + cls.getName() + ", nothing was thrown");
    return null;
  }

  /** ToolkitException with this status and, unless null, exactly this message. */
  static ToolkitException toolkit(int status, String message, Body body, String what) {
    ToolkitException e = raises(ToolkitException.class, message, body, what);
    if (e != null && e.getStatus() != status)
      fail(what + ": status " + e.getStatus() + ", expected " + status);
    return e;
  }

  /** Runs one named case; an exception it does not expect fails it. */
  static void run(String name, Body body) {
    current = name;
    ++cases;
    int before = failures;
    try {
      body.run();
    } catch (Throwable t) {
      fail("unexpected " + t);
      t.printStackTrace(System.out);
    }
    System.out.println((failures == before ? "ok   " : "FAIL ") + name);
  }

  /** Prints the summary and ends the program: status 1 when anything failed. */
  static void finish() {
    System.out.println(cases + " cases, " + failures + " failed checks");
    System.exit(failures == 0 ? 0 : 1);
  }

  static String hex(byte[] bytes) {
    if (bytes == null)
      return "null";
    StringBuilder b = new StringBuilder();
    for (byte x : bytes)
      b.append(String.format("%02x", x & 0xff));
    return b.toString();
  }

  static byte[] unhex(String text) {
    if (text.equals("~"))
      return new byte[0];
    byte[] out = new byte[text.length() / 2];
    for (int i = 0; i < out.length; ++i)
      out[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
    return out;
  }
}
