/*
 * TarnixTest.java - secure files from Java, offline: district parameters
 * and private keys from the local test transport's files, the client
 * policy of tests/data/lumo_tarnix/policy.xml, the sender's DSA key and
 * certificate made here by the openssl command line under a root the
 * context trusts (stored through the test natives of TarnixC).
 *
 *   TarnixTest KSINFO-DIR POLICY-FILE
 *
 * What Java writes the library's C functions read to the same bytes and
 * signer report, and the reverse, for both versions and both forms of each
 * method; the listing equals C's; unsigned version-2 files; the argument
 * conventions of the natives (null strings and arrays, a count beyond the
 * array, handle 0) and the failures, which leave no output file.
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.ContextHandle;
import com.corvane.toolkit.LibraryContext;
import com.corvane.toolkit.examples.LocalTestTransport;
import com.corvane.toolkit.qbrlumojavaJNI;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

public final class TarnixTest {
  static final String TOOLKIT = "C++ toolkit exception thrown; status code: ";
  static final String RANGE = "C++ standard exception thrown: vector::_M_range_check";
  static final String SS = LibraryContext.AUTH_METHOD_SHARED_SECRET;
  static final String SECRET = "unused-by-the-local-transport";
  static final String SENDER = "alice@localtest.qro:251201120000Z";
  static final String SENDER_NAME = "alice@localtest.qro";
  static final String READER = "bob@localtest.qro";
  static final String REPORT = "1:" + SENDER_NAME + ":localtest.qro";
  static final int V1 = LibraryContext.TARNIX_VERSION_1;
  static final int V2 = LibraryContext.TARNIX_VERSION_2;

  private TarnixTest() {}

  static byte[] payload(int n, int seed) {
    byte[] out = new byte[n];
    for (int i = 0; i < n; ++i)
      out[i] = (byte) (seed + i * 167 + (i >> 9));
    return out;
  }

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
    openssl(dir, "req", "-new", "-config", "/dev/null", "-key", "root.key", "-subj", "/CN=Java secure-file test root",
        "-out", "root.csr");
    openssl(dir, "x509", "-req", "-in", "root.csr", "-signkey", "root.key", "-sha1", "-days", "30", "-extfile",
        "root.ext", "-outform", "DER", "-out", "root.der");
    String encoding = Base64.getEncoder().encodeToString(TarnixC.senderEncoding(handle, SENDER));
    Files.writeString(dir.resolve("alice.ext"), "keyUsage=critical,digitalSignature\n"
        + "1.3.6.1.4.1.3131.3.1=ASN1:PRINTABLESTRING:" + encoding + "\n");
    openssl(dir, "req", "-new", "-config", "/dev/null", "-key", "alice.key", "-subj", "/CN=" + SENDER_NAME, "-out",
        "alice.csr");
    openssl(dir, "x509", "-req", "-in", "alice.csr", "-CA", "root.der", "-CAform", "DER", "-CAkey", "root.key",
        "-set_serial", "7", "-sha1", "-days", "30", "-extfile", "alice.ext", "-outform", "DER", "-out", "alice.der");
    TarnixC.prepareSender(handle, SENDER, Files.readAllBytes(dir.resolve("alice.p8")),
        Files.readAllBytes(dir.resolve("alice.der")), Files.readAllBytes(dir.resolve("root.der")));
  }

  static void removeAll(Path dir) throws Exception {
    try (Stream<Path> walk = Files.walk(dir)) {
      walk.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
    }
  }

  public static void main(String[] args) throws Exception {
    LocalTestTransport.setDirectory(args[0]);
    long flags = LocalTestTransport.LIB_CTX_LOCAL_TEST_TRANSPORT | LibraryContext.LIB_CTX_MEMORY_STORAGE
        | LibraryContext.LIB_CTX_FILE_POLICY;
    LibraryContext ctx = new LibraryContext(flags, LibraryContext.CHARACTER_SET_ASCII, args[1], "", "", "");
    long handle = ContextHandle.of(ctx);
    Path work = Files.createTempDirectory("qbr-java-tarnix");
    prepareSender(handle, work);
    String plain = work.resolve("plain.bin").toString();
    String[] to = {READER};

    Check.run("round trips with C", () -> {
      for (int n : new int[] {0, 1, 16383, 16384, 16385, 1 << 20}) {
        byte[] data = payload(n, n);
        Files.write(Path.of(plain), data);
        for (int version : new int[] {V1, V2}) {
          String what = "version " + version + ", " + n + " bytes";
          String a = work.resolve("a.tnx").toString(), aOut = work.resolve("a.out").toString();
          Check.eq(a, ctx.CreateTarnix(version, plain, a, to, 1, SENDER, SS, SECRET), what + ": path");
          Check.eq(REPORT, TarnixC.read(handle, version, a, aOut, READER, SECRET), what + ": C reads Java");
          Check.eq(data, Files.readAllBytes(Path.of(aOut)), what + ": C's output");
          String b = work.resolve("b.tnx").toString(), bOut = work.resolve("b.out").toString();
          ctx.CreateTarnix(version, plain, b, to, 1, SENDER, 1, SECRET, "", "");
          Check.eq(REPORT, TarnixC.read(handle, version, b, bOut, READER, SECRET), what + ": C reads the record form");
          Check.eq(data, Files.readAllBytes(Path.of(bOut)), what + ": C's output of the record form");
          String c = work.resolve("c.tnx").toString();
          TarnixC.create(handle, version, plain, c, READER, SENDER, SECRET);
          String c1 = work.resolve("c1.out").toString(), c2 = work.resolve("c2.out").toString();
          Check.eq(new String[] {c1, REPORT}, ctx.ReadTarnix(version, c, c1, READER, 0, SS, SECRET),
              what + ": Java reads C");
          Check.eq(data, Files.readAllBytes(Path.of(c1)), what + ": Java's output");
          Check.eq(new String[] {c2, REPORT}, ctx.ReadTarnix(version, c, c2, READER, 0, 1, SECRET, "", ""),
              what + ": the record form reads C");
          Check.eq(data, Files.readAllBytes(Path.of(c2)), what + ": the record form's output");
        }
      }
    });

    Check.run("unsigned version 2", () -> {
      byte[] data = payload(3000, 5);
      Files.write(Path.of(plain), data);
      String u = work.resolve("u.tnx").toString(), out = work.resolve("u.out").toString();
      ctx.CreateTarnix(V2, plain, u, to, 1, "", 1, SECRET, "", "");
      Check.eq("", TarnixC.read(handle, V2, u, out, READER, SECRET), "C: sender not authenticated");
      Check.eq(new String[] {out, ""}, ctx.ReadTarnix(V2, u, out, READER, 0, SS, SECRET), "Java: empty report");
      Check.eq(data, Files.readAllBytes(Path.of(out)), "output");
      TarnixC.create(handle, V2, plain, u, READER, null, SECRET);
      Check.eq(new String[] {out, ""}, ctx.ReadTarnix(V2, u, out, READER, 0, SS, SECRET), "Java reads C's");
      Check.eq(new String[] {READER}, ctx.GetTarnixAccessList(V2, u), "recipients alone");
      String e = work.resolve("e.tnx").toString();
      Check.toolkit(17, TOOLKIT + "17; description: QJ_ERROR_INVALID_INPUT",
          () -> ctx.CreateTarnix(V2, plain, e, to, 1, "", SS, SECRET), "\"\" is an identity that fails");
      Check.toolkit(13, null, () -> ctx.CreateTarnix(V1, plain, e, to, 1, "", 1, SECRET, "", ""),
          "version 1 without a sender");
      Check.that(!new File(e).exists(), "no file after the failures");
    });

    Check.run("recipient listing equals C's", () -> {
      Files.write(Path.of(plain), payload(100, 1));
      String[] many = new String[13];
      for (int i = 0; i < 12; ++i)
        many[i] = "r" + i + "@localtest.qro";
      many[12] = READER;
      String m = work.resolve("m.tnx").toString();
      for (int version : new int[] {V1, V2}) {
        ctx.CreateTarnix(version, plain, m, many, 13, SENDER, SS, SECRET);
        String[] listed = ctx.GetTarnixAccessList(version, m);
        Check.eq(TarnixC.list(handle, version, m), listed, "version " + version);
        String[] sorted = listed.clone();
        Arrays.sort(sorted);
        String[] expected = Arrays.copyOf(many, 14);
        expected[13] = SENDER_NAME;
        Arrays.sort(expected);
        Check.eq(expected, sorted, "the recipients and the sender, version " + version);
      }
    });

    Check.run("the natives' results", () -> {
      Check.eq(void.class, qbrlumojavaJNI.class.getMethod("LibraryContext_CreateTarnix__SWIG_1", long.class,
          LibraryContext.class, long.class, String.class, String.class, String[].class, long.class, String.class,
          int.class, String.class, String.class, String.class).getReturnType(), "SWIG_1 returns nothing");
      Check.eq(String.class, qbrlumojavaJNI.class.getMethod("LibraryContext_CreateTarnix__SWIG_0", long.class,
          LibraryContext.class, long.class, String.class, String.class, String[].class, long.class, String.class,
          String.class, String.class).getReturnType(), "SWIG_0 returns the path");
    });

    Check.run("null arguments and counts", () -> {
      Files.write(Path.of(plain), payload(10, 2));
      String n = work.resolve("n.tnx").toString();
      String nul = "null string";
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V1, null, n, to, 1, SENDER, SS, SECRET),
          "input path");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V1, plain, null, to, 1, SENDER, SS,
          SECRET), "output path");
      Check.raises(NullPointerException.class, "null array", () -> ctx.CreateTarnix(V1, plain, n, null, 1, SENDER,
          SS, SECRET), "recipients");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V1, plain, n, new String[] {null}, 1,
          SENDER, SS, SECRET), "a recipient");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V1, plain, n, to, 1, null, SS, SECRET),
          "sender");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V1, plain, n, to, 1, SENDER, null,
          SECRET), "method");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V1, plain, n, to, 1, SENDER, SS, null),
          "information");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V2, plain, n, to, 1, null, 1, SECRET,
          "", ""), "sender, record form");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V2, plain, n, to, 1, "", 1, null, "",
          ""), "shared secret");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V2, plain, n, to, 1, "", 2, "", null,
          "p"), "user name");
      Check.raises(NullPointerException.class, nul, () -> ctx.CreateTarnix(V2, plain, n, to, 1, "", 2, "", "u",
          null), "password");
      Check.that(!new File(n).exists(), "nothing made");
      ctx.CreateTarnix(V1, plain, n, to, 1, SENDER, SS, SECRET);
      String o = work.resolve("n.out").toString();
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, null, o, READER, 0, SS, SECRET),
          "read: input");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, null, READER, 0, SS, SECRET),
          "read: output");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, o, null, 0, SS, SECRET),
          "read: reader");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, o, READER, 0, null, SECRET),
          "read: method");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, o, READER, 0, SS, null),
          "read: information");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, o, READER, 0, 1, null, "", ""),
          "read: shared secret");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, o, READER, 0, 2, "", null, "p"),
          "read: user name");
      Check.raises(NullPointerException.class, nul, () -> ctx.ReadTarnix(V1, n, o, READER, 0, 2, "", "u", null),
          "read: password");
      Check.raises(NullPointerException.class, nul, () -> ctx.GetTarnixAccessList(V1, null), "listing: path");
      Check.that(!new File(o).exists(), "nothing read");
      String c = work.resolve("count.tnx").toString();
      Check.toolkit(1, RANGE, () -> ctx.CreateTarnix(V1, plain, c, to, 2, SENDER, SS, SECRET), "count beyond");
      // An unsigned count takes the low 32 bits of the long.
      Check.eq(c, ctx.CreateTarnix(V1, plain, c, to, 0x100000001L, SENDER, SS, SECRET), "count 2^32 + 1 is 1");
    });

    Check.run("handle 0", () -> {
      String msg = "QX::LibraryContext object handle is null";
      Check.raises(NullPointerException.class, msg, () -> qbrlumojavaJNI.LibraryContext_GetTarnixAccessList(0, ctx,
          V1, plain), "listing");
      Check.raises(NullPointerException.class, msg, () -> qbrlumojavaJNI.LibraryContext_ReadTarnix__SWIG_0(0, ctx,
          V1, plain, plain, READER, 0, SS, SECRET), "read");
    });

    Check.run("failures leave no output", () -> {
      byte[] data = payload(30000, 3);
      Files.write(Path.of(plain), data);
      String f = work.resolve("f.tnx").toString();
      ctx.CreateTarnix(V1, plain, f, to, 1, SENDER, SS, SECRET);
      byte[] file = Files.readAllBytes(Path.of(f));
      file[file.length / 2] ^= 0x40;
      String bad = work.resolve("bad.tnx").toString();
      Files.write(Path.of(bad), file);
      Path mine = work.resolve("mine.bin");
      byte[] before = "mine".getBytes(StandardCharsets.US_ASCII);
      Files.write(mine, before);
      Check.raises(com.corvane.toolkit.ToolkitException.class, null,
          () -> ctx.ReadTarnix(V1, bad, mine.toString(), READER, 0, SS, SECRET), "altered file");
      Check.eq(before, Files.readAllBytes(mine), "the caller's file as it was");
      String x = work.resolve("x.out").toString();
      Check.raises(com.corvane.toolkit.ToolkitException.class, null,
          () -> ctx.ReadTarnix(V1, f, x, "mallory@localtest.qro", 0, SS, SECRET), "a reader not listed");
      Check.that(!new File(x).exists(), "no output for a reader not listed");
      Check.toolkit(593, null, () -> ctx.GetTarnixAccessList(V2, work.resolve("none").toString()), "missing file");
      try (Stream<Path> left = Files.list(work)) {
        Check.eq(0L, left.filter(p -> p.getFileName().toString().contains(".qxtmp")).count(), "no temporaries");
      }
    });

    ctx.delete();
    removeAll(work);
    Check.finish();
  }
}
