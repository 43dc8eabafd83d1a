/*
 * FpeTest.java - format-preserving protection from Java, offline: keys from
 * the local test transport's files, the client policy of
 * tests/data/lumo_fpe/policy.xml (the eFPE card format LumoCard over the
 * key numbers 7, 3, 5 and 11, current 5), kept in the memory store.
 *
 *   FpeTest KSINFO-DIR POLICY-FILE
 *
 * The one-call, list, all-keys and object forms must agree with each other
 * and come back; plus the argument conventions of the natives (null versus
 * empty arrays, counts, the low 32 bits of a long, handles of 0) and the
 * exact messages of the failures.
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.FPE;
import com.corvane.toolkit.LibraryContext;
import com.corvane.toolkit.ToolkitException;
import com.corvane.toolkit.examples.LocalTestTransport;
import com.corvane.toolkit.qbrlumojavaJNI;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;

public final class FpeTest {
  static final String TOOLKIT = "C++ toolkit exception thrown; status code: ";
  static final String RANGE = "C++ standard exception thrown: vector::_M_range_check";
  static final String ID = "alice::localtest.qro#1";
  static final String CC = LibraryContext.FPE_FORMAT_CREDIT_CARD;
  static final String SS = LibraryContext.AUTH_METHOD_SHARED_SECRET;
  static final String SECRET = "java-test-secret";
  static final String CARD = "4111111111111111";
  static final int PROTECT = LibraryContext.MODE_PROTECT;
  static final int ACCESS = LibraryContext.MODE_ACCESS;

  private FpeTest() {}

  static String card(int i) {
    return String.format("4%015d", 123456789L * (i + 1) % 1000000000000000L);
  }

  static FPE object(LibraryContext ctx, String format, String options, int mode) {
    return new FPE(ctx, LibraryContext.CHARACTER_SET_ASCII, ID, format, options, SS, SECRET, mode);
  }

  public static void main(String[] args) throws Exception {
    LocalTestTransport.setDirectory(args[0]);
    long flags = LocalTestTransport.LIB_CTX_LOCAL_TEST_TRANSPORT | LibraryContext.LIB_CTX_MEMORY_STORAGE
        | LibraryContext.LIB_CTX_FILE_POLICY;
    LibraryContext ctx = new LibraryContext(flags, LibraryContext.CHARACTER_SET_ASCII, args[1], "", "", "");

    Check.run("one call, object, and back", () -> {
      String once = ctx.FPEProtect(ID, CC, "", SS, SECRET, CARD);
      Check.eq(16, once.length(), "length kept");
      Check.that(!once.equals(CARD), "protected differs");
      Check.that(once.chars().allMatch(Character::isDigit), "digits kept: " + once);
      Check.eq(CARD, ctx.FPEAccess(ID, CC, "", SS, SECRET, once), "one-call access");
      try (FPE p = object(ctx, CC, "", PROTECT); FPE a = object(ctx, CC, "", ACCESS)) {
        Check.eq(once, p.Protect(CARD), "object protect equals one call");
        Check.eq(once, p.Protect__(CARD, 0), "key number 0 is the object's key");
        Check.eq(CARD, a.Access(once), "object access");
      }
      // The authentication-record constructor: method 1, the shared secret.
      try (FPE p = new FPE(ctx, 0, ID, CC, "", 1, SECRET, "", "", PROTECT)) {
        Check.eq(once, p.Protect(CARD), "record constructor");
      }
    });

    Check.run("full identity", () -> {
      try (FPE p = object(ctx, CC, "", PROTECT); FPE a = object(ctx, CC, "", ACCESS)) {
        String id = p.GetFullIdentity();
        Check.that(id.matches("alice:\\d{12}Z:localtest\\.qro#1:data:FPE:256::"), "full identity " + id);
        Check.toolkit(1706, TOOLKIT + "1706; description: QJ_ERROR_UNSUPPORTED_FOR_ACCESS_OBJ",
            () -> a.GetFullIdentity(), "of an access object");
      }
    });

    Check.run("lists of 1000 values", () -> {
      String[] values = new String[1000];
      for (int i = 0; i < values.length; ++i)
        values[i] = card(i);
      String[] prot = ctx.FPEProtectList(ID, CC, "", SS, SECRET, values, values.length);
      Check.eq(1000, prot.length, "protected entries");
      Check.eq(values, ctx.FPEAccessList(ID, CC, "", SS, SECRET, prot, prot.length), "accessed entries");
      try (FPE p = object(ctx, CC, "", PROTECT)) {
        for (int i = 0; i < values.length; i += 97)
          Check.eq(p.Protect(values[i]), prot[i], "entry " + i + " equals the object's");
      }
    });

    Check.run("list counts and arrays", () -> {
      String[] three = {card(1), card(2), card(3)};
      Check.eq(0, ctx.FPEProtectList(ID, CC, "", SS, SECRET, new String[0], 0).length, "empty array, count 0");
      Check.eq(0, ctx.FPEProtectList(ID, CC, "", SS, SECRET, three, 0).length, "count 0");
      String[] two = ctx.FPEProtectList(ID, CC, "", SS, SECRET, three, 2);
      Check.eq(2, two.length, "count below the array");
      // Only the low 32 bits of the count.
      Check.eq(3, ctx.FPEProtectList(ID, CC, "", SS, SECRET, three, 0x500000003L).length, "count 0x500000003");
      Check.toolkit(1, RANGE, () -> ctx.FPEProtectList(ID, CC, "", SS, SECRET, three, 4), "count beyond the array");
      Check.toolkit(1, RANGE, () -> ctx.FPEAccessList(ID, CC, "", SS, SECRET, new String[0], 1), "count 1 of none");
      Check.raises(NullPointerException.class, "null array",
          () -> ctx.FPEProtectList(ID, CC, "", SS, SECRET, null, 0), "null array");
      Check.raises(NullPointerException.class, "null string",
          () -> ctx.FPEAccessList(ID, CC, "", SS, SECRET, new String[] {card(1), null}, 2), "null element");
      Check.raises(NullPointerException.class, "null string",
          () -> ctx.FPEProtectList(null, CC, "", SS, SECRET, null, 0), "null identity before the null array");
    });

    Check.run("every key number of an eFPE format", () -> {
      // The identities of the key-number table have the common name "lumo".
      String[] all = ctx.FPEProtectWithAllKeys("lumo", "LumoCard", SS, SECRET, CARD);
      Check.toolkit(685, TOOLKIT + "685; description: QJ_ERROR_IDENTITY_MISMATCH",
          () -> ctx.FPEProtectWithAllKeys("alice", "LumoCard", SS, SECRET, CARD), "another common name");
      Check.eq(4, all.length, "one result per key number");
      try (FPE p = new FPE(ctx, 0, "lumo::localtest.qro#1", LibraryContext.FPE_FORMAT_CUSTOM, "formatname=LumoCard",
          SS, SECRET, PROTECT)) {
        Check.toolkit(1, RANGE, () -> p.GetKeyNumber(0), "before PrepGetKeyNumbers");
        Check.eq(4, p.PrepGetKeyNumbers(), "count");
        Check.eq(4, p.PrepGetKeyNumbers(), "count again (the list is not doubled)");
        int[] numbers = new int[4];
        for (int i = 0; i < 4; ++i)
          numbers[i] = p.GetKeyNumber(i);
        int[] sorted = numbers.clone();
        Arrays.sort(sorted);
        Check.eq("[3, 5, 7, 11]", Arrays.toString(sorted), "the policy's key numbers");
        Check.toolkit(1, RANGE, () -> p.GetKeyNumber(4), "index 4");
        Check.toolkit(1, RANGE, () -> p.GetKeyNumber(-1), "index -1");
        Check.eq(5, p.GetCurrentKeyNumber(), "current key number");
        Check.eq(numbers[0], p.GetKeyNumber(0), "GetCurrentKeyNumber leaves the list");
        List<String> byNumber = new ArrayList<>();
        for (int k : numbers)
          byNumber.add(p.Protect__(CARD, k));
        List<String> fromAll = new ArrayList<>(Arrays.asList(all));
        Check.eq(new ArrayList<>(fromAll).stream().sorted().toList(), byNumber.stream().sorted().toList(),
            "all-keys results equal the object's under each number");
        Check.eq(p.Protect__(CARD, 5), p.Protect(CARD), "Protect uses the current key number");
        try (FPE plain = object(ctx, CC, "", PROTECT)) {
          Check.toolkit(1711, TOOLKIT + "1711; description: QJ_ERROR_EFPE_FORMAT_REQUIRED",
              () -> plain.PrepGetKeyNumbers(), "key numbers of a plain card object");
        }
        Check.toolkit(1712, TOOLKIT + "1712; description: QJ_ERROR_UNSUPPORTED_FOR_EFPE",
            () -> p.GetFullIdentity(), "full identity of an eFPE object");
      }
    });

    Check.run("object creation failures", () -> {
      Check.raises(NullPointerException.class, "QX::LibraryContext const & reference is null",
          () -> qbrlumojavaJNI.new_FPE__SWIG_0(0, null, 0, null, CC, "", SS, SECRET, PROTECT),
          "context 0 comes before a null identity");
      Check.raises(NullPointerException.class, "QX::LibraryContext const & reference is null",
          () -> qbrlumojavaJNI.new_FPE__SWIG_1(0, null, 0, ID, CC, "", 1, SECRET, "", "", PROTECT), "context 0");
      Check.raises(NullPointerException.class, "QX::LibraryContext const & reference is null",
          () -> new FPE(null, 0, ID, CC, "", SS, SECRET, PROTECT), "null LibraryContext");
      Check.raises(NullPointerException.class, "null string",
          () -> new FPE(ctx, 0, ID, null, "", SS, SECRET, PROTECT), "null format");
      Check.raises(NullPointerException.class, "null string",
          () -> new FPE(ctx, 0, ID, CC, "", 1, SECRET, null, "", PROTECT), "null user name");
      Check.toolkit(LibraryContext.ERROR_INVALID_INPUT, TOOLKIT + "17; description: QJ_ERROR_INVALID_INPUT",
          () -> new FPE(ctx, 0, ID, CC, "", SS, SECRET, 2), "mode 2");
      // Character sets: only the low 32 bits count.
      new FPE(ctx, 0x300000000L, ID, CC, "", SS, SECRET, PROTECT).delete();
      Check.toolkit(75, null, () -> new FPE(ctx, 0x300000001L, ID, CC, "", SS, SECRET, PROTECT), "EBCDIC 500");
    });

    Check.run("protect and access failures", () -> {
      try (FPE p = object(ctx, CC, "", PROTECT)) {
        ToolkitException e = Check.raises(ToolkitException.class, null, () -> p.Protect(""), "empty value");
        if (e != null)
          Check.that(e.getMessage().startsWith(TOOLKIT + e.getStatus() + "; description: QJ_ERROR_"),
              "message layout: " + e.getMessage());
        Check.raises(NullPointerException.class, "null string", () -> p.Protect(null), "null value");
        Check.toolkit(1711, null, () -> p.Protect__(CARD, 7), "key number of a plain card object");
      }
    });

    Check.run("four threads, one context, an object each", () -> {
      String[] values = new String[200];
      for (int i = 0; i < values.length; ++i)
        values[i] = card(i + 5000);
      String[] expected = ctx.FPEProtectList(ID, CC, "", SS, SECRET, values, values.length);
      AtomicReference<String> problem = new AtomicReference<>();
      List<Thread> threads = new ArrayList<>();
      for (int t = 0; t < 4; ++t) {
        Thread thread = new Thread(() -> {
          try (FPE p = object(ctx, CC, "", PROTECT); FPE a = object(ctx, CC, "", ACCESS)) {
            for (int i = 0; i < values.length; ++i) {
              String got = p.Protect(values[i]);
              if (!got.equals(expected[i]) || !a.Access(got).equals(values[i]))
                problem.compareAndSet(null, "entry " + i + ": " + got);
            }
          } catch (RuntimeException e) {
            problem.compareAndSet(null, e.toString());
          }
        });
        threads.add(thread);
        thread.start();
      }
      for (Thread thread : threads)
        thread.join();
      Check.eq(null, problem.get(), "a thread's result");
    });

    Check.run("deletes of handle 0 and after delete", () -> {
      FPE p = object(ctx, CC, "", PROTECT);
      p.delete();
      p.delete();
      Check.raises(NullPointerException.class, "QX::FPE object handle is null", () -> p.Protect(CARD),
          "Protect after delete");
      qbrlumojavaJNI.delete_FPE(0);
    });

    ctx.delete();
    Check.finish();
  }
}
