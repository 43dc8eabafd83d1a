/*
 * AesBench.java - the cost of AES.Protect from Java on 1 KiB and 1 MiB
 * (target at 1 KiB: the binding adds at most 3 microseconds per message),
 * beside the C call QxAESObjectProtect looped in C on an equal Lumo AES
 * object (libqbrjavabench), in the same run; the difference is the cost of
 * the JNI call, the argument and result conversions and the C++ class
 * layer.  Algorithms QJ_IBSE_AES_CBC (a fresh vector per message) and
 * QJ_IBSE_AES_EMES.  Keys from the local test transport's files, kept in
 * the memory store; the client policy names the local test district
 * (tests/data/lumo_aes/policy.xml).  A program, not a test:
 *
 *   java -Djava.library.path=BUILD -cp BUILD/java/quiblumo_java.jar:BUILD/java/quiblumo_java_example.jar:\
 *       BUILD/java/quiblumo_java_bench.jar com.corvane.toolkit.AesBench KSINFO-DIR POLICY [SECONDS]
 *
 * (bench/java/run_aes_bench.sh makes the files and runs it.)
 */
package com.corvane.toolkit;

import com.corvane.toolkit.examples.LocalTestTransport;
import java.util.Arrays;
import java.util.Random;

public final class AesBench {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("qbrjavabench");
  }

  private static final String IDENTITY = "bench";
  private static final String METHOD = LibraryContext.AUTH_METHOD_SHARED_SECRET;
  private static final String SECRET = "bench-secret";

  private AesBench() {}

  static native byte[] accessInC(long context, String identity, String method, String info, int algorithm,
      byte[] message);

  static native long protectLoopInC(long context, String identity, String method, String info, int algorithm,
      byte[] plaintext, int rounds);

  static native long protectLoopInCpp(long context, String identity, String method, String info, int algorithm,
      byte[] plaintext, int rounds);

  public static void main(String[] args) {
    double seconds = args.length > 2 ? Double.parseDouble(args[2]) : 2.0;
    LocalTestTransport.setDirectory(args[0]);
    long flags = LocalTestTransport.LIB_CTX_LOCAL_TEST_TRANSPORT | LibraryContext.LIB_CTX_MEMORY_STORAGE
        | LibraryContext.LIB_CTX_FILE_POLICY;
    Random random = new Random(1024);
    try (LibraryContext ctx = new LibraryContext(flags, 0, args[1], "", "", "")) {
      long handle = LibraryContext.getCPtr(ctx);
      // A first warm-up of several seconds: the first hundred thousand or
      // so calls of a fresh virtual machine run several times slower (the
      // JIT, the heap and its allocation buffers growing to their working
      // sizes), which would fall on whichever row came first.
      try (AES aes = new AES(ctx, IDENTITY, METHOD, SECRET, LibraryContext.QJ_IBSE_AES_EMES, null,
          LibraryContext.MODE_PROTECT)) {
        byte[] plain = new byte[1024];
        int sink = 0;
        long warmEnd = System.nanoTime() + 6_000_000_000L;
        while (System.nanoTime() < warmEnd)
          sink += aes.Protect(plain)[0];
        if (sink == 42)
          System.out.println();
      }
      for (int algorithm : new int[] {LibraryContext.QJ_IBSE_AES_CBC, LibraryContext.QJ_IBSE_AES_EMES}) {
        for (int size : new int[] {1024, 1 << 20}) {
          byte[] plain = new byte[size];
          random.nextBytes(plain);
          try (AES aes = new AES(ctx, IDENTITY, METHOD, SECRET, algorithm, null, LibraryContext.MODE_PROTECT)) {
            // The two objects share their key: C reads what Java wrote.
            if (!Arrays.equals(plain, accessInC(handle, IDENTITY, METHOD, SECRET, algorithm, aes.Protect(plain))))
              throw new IllegalStateException("C does not read the Java object's message");

            // Warm-up of this object and size.
            long warmEnd = System.nanoTime() + 1_000_000_000L;
            int sink = 0;
            while (System.nanoTime() < warmEnd)
              sink += aes.Protect(plain)[0];

            long t0 = System.nanoTime();
            for (int i = 0; i < 16; ++i)
              sink += aes.Protect(plain)[0];
            double perMessage = Math.max(1, System.nanoTime() - t0) / 16.0;
            // Five alternating blocks of each, the fastest block of each
            // counted: the machine's other load falls on all rows alike.
            int rounds = Math.max(4, (int) (seconds * 1e9 / perMessage / 5));
            double javaPer = Double.MAX_VALUE, cPer = Double.MAX_VALUE, cppPer = Double.MAX_VALUE;
            for (int block = 0; block < 5; ++block) {
              long start = System.nanoTime();
              for (int r = 0; r < rounds; ++r)
                sink += aes.Protect(plain)[0];
              javaPer = Math.min(javaPer, (System.nanoTime() - start) / (double) rounds);
              cPer = Math.min(cPer, protectLoopInC(handle, IDENTITY, METHOD, SECRET, algorithm, plain, rounds)
                  / (double) rounds);
              cppPer = Math.min(cppPer, protectLoopInCpp(handle, IDENTITY, METHOD, SECRET, algorithm, plain, rounds)
                  / (double) rounds);
            }

            String what = (algorithm == LibraryContext.QJ_IBSE_AES_CBC ? "CBC " : "EMES") + " "
                + (size == 1024 ? "1 KiB" : "1 MiB");
            System.out.printf("%s AES.Protect (Java)         %12.0f ns/message  (5 x %d messages)%n", what, javaPer,
                rounds);
            System.out.printf("%s QX::AES::Protect (C++)     %12.0f ns/message%n", what, cppPer);
            System.out.printf("%s QxAESObjectProtect (C)     %12.0f ns/message%n", what, cPer);
            System.out.printf("%s Java over C                %12.0f ns/message  (%.3fx)%s%n", what, javaPer - cPer,
                javaPer / cPer, size == 1024 ? "  target <= 3000" : "");
            System.out.printf("%s Java over C++ (JNI only)   %12.0f ns/message%n", what, javaPer - cppPer);
            if (sink == 42)
              System.out.println();
          }
        }
      }
    }
  }
}
