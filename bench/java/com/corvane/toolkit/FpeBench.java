/*
 * FpeBench.java - the cost of FPE.Protect from Java on a 16-digit card
 * number (target: at most 4 microseconds per value on one core), beside
 * the C call QxintFPEObjectProtectWithLength_withKeyNum looped in C on an
 * equal Lumo FPE object (libqbrjavabench), in the same run; the difference
 * is the cost of the JNI call, the argument and result conversions and the
 * C++ class layer.  Keys from the local test transport's files, kept in
 * the memory store.  A program, not a test:
 *
 *   java -Djava.library.path=BUILD -cp BUILD/java/quiblumo_java.jar:BUILD/java/quiblumo_java_example.jar:\
 *       BUILD/java/quiblumo_java_bench.jar com.corvane.toolkit.FpeBench KSINFO-DIR [SECONDS]
 *
 * (bench/java/run_fpe_bench.sh makes the files and runs it.)
 */
package com.corvane.toolkit;

import com.corvane.toolkit.examples.LocalTestTransport;
import java.util.Random;

public final class FpeBench {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("qbrjavabench");
  }

  private static final String IDENTITY = "bench::localtest.qro#1";
  private static final String METHOD = LibraryContext.AUTH_METHOD_SHARED_SECRET;
  private static final String SECRET = "bench-secret";

  private FpeBench() {}

  static native String protectInC(long context, String identity, String format, String method, String info,
      String value);

  static native long protectLoopInC(long context, String identity, String format, String method, String info,
      String[] values, int rounds);

  public static void main(String[] args) {
    double seconds = args.length > 1 ? Double.parseDouble(args[1]) : 2.0;
    LocalTestTransport.setDirectory(args[0]);
    long flags = LocalTestTransport.LIB_CTX_LOCAL_TEST_TRANSPORT | LibraryContext.LIB_CTX_MEMORY_STORAGE
        | LibraryContext.LIB_CTX_NO_POLICY;
    String format = LibraryContext.FPE_FORMAT_CREDIT_CARD;
    Random random = new Random(16);
    String[] cards = new String[256];
    for (int i = 0; i < cards.length; ++i) {
      StringBuilder b = new StringBuilder();
      for (int d = 0; d < 16; ++d)
        b.append((char) ('0' + random.nextInt(10)));
      cards[i] = b.toString();
    }
    try (LibraryContext ctx = new LibraryContext(flags, 0, "", "", "", "");
        FPE fpe = new FPE(ctx, 0, IDENTITY, format, "", METHOD, SECRET, LibraryContext.MODE_PROTECT)) {
      long handle = LibraryContext.getCPtr(ctx);
      // The two objects are equal: the same protected value.
      String fromJava = fpe.Protect(cards[0]);
      String fromC = protectInC(handle, IDENTITY, format, METHOD, SECRET, cards[0]);
      if (!fromJava.equals(fromC))
        throw new IllegalStateException("Java gives " + fromJava + ", C gives " + fromC);

      // Warm-up: the JIT compiles the calling code.
      long warmEnd = System.nanoTime() + 1_000_000_000L;
      int sink = 0;
      while (System.nanoTime() < warmEnd)
        for (String c : cards)
          sink += fpe.Protect(c).charAt(0);

      // Rounds for about `seconds`, from a short calibration.
      long t0 = System.nanoTime();
      for (String c : cards)
        sink += fpe.Protect(c).charAt(0);
      double perValue = Math.max(1, System.nanoTime() - t0) / (double) cards.length;
      int rounds = Math.max(1, (int) (seconds * 1e9 / perValue / cards.length));

      long start = System.nanoTime();
      for (int r = 0; r < rounds; ++r)
        for (String c : cards)
          sink += fpe.Protect(c).charAt(0);
      long javaNanos = System.nanoTime() - start;
      long cNanos = protectLoopInC(handle, IDENTITY, format, METHOD, SECRET, cards, rounds);

      long values = (long) rounds * cards.length;
      double javaPer = javaNanos / (double) values;
      double cPer = cNanos / (double) values;
      System.out.printf("FPE.Protect (Java)                             %8.0f ns/value  (%d values; target <= 4000)%n",
          javaPer, values);
      System.out.printf("QxintFPEObjectProtectWithLength_withKeyNum (C) %8.0f ns/value  (%d values)%n", cPer, values);
      System.out.printf("binding overhead                               %8.0f ns/value  (%.2fx)%n", javaPer - cPer,
          javaPer / cPer);
      if (sink == 42)
        System.out.println();
    }
  }
}
