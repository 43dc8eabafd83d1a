/*
 * TarnixBench.java - the cost of LibraryContext.CreateTarnix and ReadTarnix
 * from Java on a 1 MiB file (target: within 5 % of the C calls), beside
 * QxCreateTarnix and QxReadTarnix looped in C on the same context and
 * files (libqbrjavabench), in the same run; the difference is the cost of
 * the JNI call, the argument and result conversions and the C++ class
 * layer.  Each row in wall-clock time and in the calling thread's CPU
 * time (both sides run on the Java main thread).  Version 1 files: one
 * recipient, a DSA signer with SHA-1.  Keys: the local test transport's
 * files; the sender's key and certificate made here by the openssl
 * command line and kept in the memory store; the client policy of
 * tests/data/lumo_tarnix/policy.xml.  A program, not a test:
 *
 *   java -Djava.library.path=BUILD -cp BUILD/java/quiblumo_java.jar:BUILD/java/quiblumo_java_example.jar:\
 *       BUILD/java/quiblumo_java_bench.jar com.corvane.toolkit.TarnixBench KSINFO-DIR POLICY [SECONDS]
 *
 * (bench/java/run_tarnix_bench.sh makes the files and runs it.)
 */
package com.corvane.toolkit;

import com.corvane.toolkit.examples.LocalTestTransport;
import java.io.File;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.Comparator;
import java.util.List;
import java.util.Random;
import java.util.stream.Stream;

public final class TarnixBench {
  static {
    System.loadLibrary("quiblumojava");
    System.loadLibrary("qbrjavabench");
  }

  private static final String METHOD = LibraryContext.AUTH_METHOD_SHARED_SECRET;
  private static final String SECRET = "unused-by-the-local-transport";
  private static final String SENDER = "alice@localtest.qro:251201120000Z";
  private static final String SENDER_NAME = "alice@localtest.qro";
  private static final String READER = "bob@localtest.qro";
  private static final String REPORT = "1:" + SENDER_NAME + ":localtest.qro";

  private TarnixBench() {}

  static native byte[] senderEncoding(long context, String sender);

  static native void prepareSender(long context, String sender, byte[] privateKey, byte[] certificate, byte[] root);

  /** {wall, thread CPU} nanoseconds of rounds calls, after one more untimed. */
  static native long[] createLoopInC(long context, int version, String in, String out, String recipient,
      String sender, String secret, int rounds);

  /** {wall, thread CPU} nanoseconds of rounds calls, after one more untimed; each must report the signer. */
  static native long[] readLoopInC(long context, int version, String in, String out, String reader, String secret,
      int rounds);

  static void openssl(Path dir, String... args) throws Exception {
    List<String> command = new ArrayList<>();
    command.add("openssl");
    command.addAll(Arrays.asList(args));
    Process p = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true)
        .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
    if (p.waitFor() != 0)
      throw new IllegalStateException("openssl " + String.join(" ", args));
  }

  /** The sender's key and certificate under a fresh root, stored in the context; the root trusted. */
  static void prepareSender(long handle, Path dir) throws Exception {
    openssl(dir, "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-pkeyopt",
        "dsa_paramgen_q_bits:160", "-out", "d.param");
    openssl(dir, "genpkey", "-paramfile", "d.param", "-out", "root.key");
    openssl(dir, "genpkey", "-paramfile", "d.param", "-out", "alice.key");
    openssl(dir, "pkcs8", "-topk8", "-nocrypt", "-in", "alice.key", "-outform", "DER", "-out", "alice.p8");
    Files.writeString(dir.resolve("root.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
    openssl(dir, "req", "-new", "-config", "/dev/null", "-key", "root.key", "-subj", "/CN=Java benchmark root",
        "-out", "root.csr");
    openssl(dir, "x509", "-req", "-in", "root.csr", "-signkey", "root.key", "-sha1", "-days", "30", "-extfile",
        "root.ext", "-outform", "DER", "-out", "root.der");
    String encoding = Base64.getEncoder().encodeToString(senderEncoding(handle, SENDER));
    Files.writeString(dir.resolve("alice.ext"), "keyUsage=critical,digitalSignature\n"
        + "1.3.6.1.4.1.3131.3.1=ASN1:PRINTABLESTRING:" + encoding + "\n");
    openssl(dir, "req", "-new", "-config", "/dev/null", "-key", "alice.key", "-subj", "/CN=" + SENDER_NAME, "-out",
        "alice.csr");
    openssl(dir, "x509", "-req", "-in", "alice.csr", "-CA", "root.der", "-CAform", "DER", "-CAkey", "root.key",
        "-set_serial", "7", "-sha1", "-days", "30", "-extfile", "alice.ext", "-outform", "DER", "-out", "alice.der");
    prepareSender(handle, SENDER, Files.readAllBytes(dir.resolve("alice.p8")),
        Files.readAllBytes(dir.resolve("alice.der")), Files.readAllBytes(dir.resolve("root.der")));
  }

  static void removeAll(Path dir) throws Exception {
    try (Stream<Path> walk = Files.walk(dir)) {
      walk.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
    }
  }

  /** {wall, thread CPU} nanoseconds of rounds runs of call. */
  static long[] timeJava(int rounds, Runnable call) {
    ThreadMXBean threads = ManagementFactory.getThreadMXBean();
    long cpu = threads.getCurrentThreadCpuTime(), wall = System.nanoTime();
    for (int r = 0; r < rounds; ++r)
      call.run();
    return new long[] {System.nanoTime() - wall, threads.getCurrentThreadCpuTime() - cpu};
  }

  static void keepFastest(double[] best, long[] nanos, int rounds) {
    for (int i = 0; i < 2; ++i)
      best[i] = Math.min(best[i], nanos[i] / (double) rounds);
  }

  static void report(String call, double[] java, double[] c) {
    String[] kinds = {"wall", "CPU "};
    for (int i = 0; i < 2; ++i) {
      System.out.printf("1 MiB %-12s %s  Java %8.3f ms  C %8.3f ms  Java over C %+7.3f ms (%+.1f %%, target <= 5 %%)%n",
          call, kinds[i], java[i] / 1e6, c[i] / 1e6, (java[i] - c[i]) / 1e6, 100.0 * (java[i] / c[i] - 1));
    }
  }

  static void expect(boolean ok, String what) {
    if (!ok)
      throw new IllegalStateException(what);
  }

  public static void main(String[] args) throws Exception {
    double seconds = args.length > 2 ? Double.parseDouble(args[2]) : 3.0;
    LocalTestTransport.setDirectory(args[0]);
    long flags = LocalTestTransport.LIB_CTX_LOCAL_TEST_TRANSPORT | LibraryContext.LIB_CTX_MEMORY_STORAGE
        | LibraryContext.LIB_CTX_FILE_POLICY;
    Path work = Files.createTempDirectory("qbr-java-tarnix-bench");
    try (LibraryContext ctx = new LibraryContext(flags, LibraryContext.CHARACTER_SET_ASCII, args[1], "", "", "")) {
      long handle = LibraryContext.getCPtr(ctx);
      prepareSender(handle, work);
      final int v1 = LibraryContext.TARNIX_VERSION_1;
      final int size = 1 << 20;
      byte[] plain = new byte[size];
      new Random(1024).nextBytes(plain);
      String in = work.resolve("in").toString();
      Files.write(Path.of(in), plain);
      String javaFile = work.resolve("java.tnx").toString(), cFile = work.resolve("c.tnx").toString();
      String javaOut = work.resolve("java.out").toString(), cOut = work.resolve("c.out").toString();
      String[] to = {READER};

      // Each side reads the other's file: the rows time the same work.
      expect(javaFile.equals(ctx.CreateTarnix(v1, in, javaFile, to, 1, SENDER, METHOD, SECRET)), "Java path");
      createLoopInC(handle, v1, in, cFile, READER, SENDER, SECRET, 0);
      expect(Arrays.equals(new String[] {cOut, REPORT}, ctx.ReadTarnix(v1, cFile, cOut, READER, 0, METHOD, SECRET)),
          "Java reads C's file");
      expect(Arrays.equals(plain, Files.readAllBytes(Path.of(cOut))), "Java's output of C's file");
      readLoopInC(handle, v1, javaFile, javaOut, READER, SECRET, 0);
      expect(Arrays.equals(plain, Files.readAllBytes(Path.of(javaOut))), "C's output of Java's file");

      // Warm-up of both calls (the JIT, the heap, the page cache).
      long warmEnd = System.nanoTime() + 3_000_000_000L;
      int calls = 0;
      while (System.nanoTime() < warmEnd) {
        ctx.CreateTarnix(v1, in, javaFile, to, 1, SENDER, METHOD, SECRET);
        ctx.ReadTarnix(v1, javaFile, javaOut, READER, 0, METHOD, SECRET);
        ++calls;
      }
      double perPair = 3e9 / Math.max(1, calls);
      // Ten alternating blocks of each, the fastest block of each counted,
      // in wall-clock time and in the calling thread's CPU time (the
      // fairer one on a loaded machine: both sides run on this thread).
      // The side that goes first alternates (the written files' write-back
      // lands on whichever loop follows).
      int rounds = Math.max(4, (int) (seconds * 1e9 / perPair / 10));
      double[] javaCreate = {Double.MAX_VALUE, Double.MAX_VALUE}, cCreate = javaCreate.clone();
      double[] javaRead = javaCreate.clone(), cRead = javaCreate.clone();
      for (int block = 0; block < 10; ++block) {
        if (block % 2 == 0) {
          keepFastest(javaCreate, timeJava(rounds, () -> ctx.CreateTarnix(v1, in, javaFile, to, 1, SENDER, METHOD,
              SECRET)), rounds);
          keepFastest(javaRead, timeJava(rounds, () -> ctx.ReadTarnix(v1, javaFile, javaOut, READER, 0, METHOD,
              SECRET)), rounds);
        }
        keepFastest(cCreate, createLoopInC(handle, v1, in, cFile, READER, SENDER, SECRET, rounds), rounds);
        keepFastest(cRead, readLoopInC(handle, v1, cFile, cOut, READER, SECRET, rounds), rounds);
        if (block % 2 == 1) {
          keepFastest(javaCreate, timeJava(rounds, () -> ctx.CreateTarnix(v1, in, javaFile, to, 1, SENDER, METHOD,
              SECRET)), rounds);
          keepFastest(javaRead, timeJava(rounds, () -> ctx.ReadTarnix(v1, javaFile, javaOut, READER, 0, METHOD,
              SECRET)), rounds);
        }
      }
      System.out.printf("(10 x %d files of each; wall-clock and calling-thread CPU milliseconds per file)%n", rounds);
      report("CreateTarnix", javaCreate, cCreate);
      report("ReadTarnix", javaRead, cRead);
    } finally {
      removeAll(work);
    }
  }
}
