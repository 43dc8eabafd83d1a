/*
 * ConstantsTest.java - every constant getter of the binding against the
 * table tests/data/java/constants.txt, and the fields of LibraryContext
 * that they back.
 *
 *   ConstantsTest CONSTANTS-FILE
 */
package com.corvane.toolkit.tests;

import com.corvane.toolkit.LibraryContext;
import com.corvane.toolkit.qbrlumojavaJNI;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Path;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

public final class ConstantsTest {
  private ConstantsTest() {}

  public static void main(String[] args) throws Exception {
    List<String[]> rows = DataFile.rows(Path.of(args[0]));

    Check.run("every getter returns its value", () -> {
      for (String[] row : rows) {
        String name = row[0];
        String value = row[1];
        Method getter = qbrlumojavaJNI.class.getMethod(name);
        Object first = getter.invoke(null);
        if (value.startsWith("\"")) {
          String text = value.substring(1, value.length() - 1);
          Check.eq(text, first, name);
          // Each call makes a new String.
          Object second = getter.invoke(null);
          Check.that(first != second, name + " returned the same String object twice");
        } else {
          Check.eq(Integer.valueOf(value), first, name);
        }
      }
    });

    Check.run("the LibraryContext fields hold the getters' values", () -> {
      for (String[] row : rows) {
        if (!row[0].startsWith("LibraryContext_"))
          continue;
        String field = row[0].substring("LibraryContext_".length(), row[0].length() - "_get".length());
        Field f = LibraryContext.class.getField(field);
        Check.that(Modifier.isStatic(f.getModifiers()) && Modifier.isFinal(f.getModifiers()),
            field + " is not static final");
        Object expected = row[1].startsWith("\"") ? row[1].substring(1, row[1].length() - 1)
                                                  : (Object) Integer.valueOf(row[1]);
        Check.eq(expected, f.get(null), "LibraryContext." + field);
      }
    });

    Check.run("the table names every getter the binding declares", () -> {
      Set<String> listed = new HashSet<>();
      for (String[] row : rows)
        listed.add(row[0]);
      int getters = 0;
      for (Method m : qbrlumojavaJNI.class.getDeclaredMethods()) {
        if (Modifier.isNative(m.getModifiers()) && m.getName().endsWith("_get")) {
          ++getters;
          Check.that(listed.contains(m.getName()), m.getName() + " is not in the table");
        }
      }
      Check.eq(63, getters, "number of getters");
      Check.eq(63, rows.size(), "rows of the table");
    });

    Check.run("values that share a number", () -> {
      Check.eq(LibraryContext.LIB_CTX_ALLOW_WEAK_RANDOM_SEED, LibraryContext.LIB_CTX_ALLOW_NON_HARDWARE_RNG,
          "the two weak-random flags");
      Check.eq(LibraryContext.BASE64_NO_NEW_LINE, LibraryContext.BASE64_NO_ERROR_CHECK, "the two Base64 flags 1");
      Check.eq(0, qbrlumojavaJNI.ZPK_USE_SWIG_EXCEPTION_SUPPORT_get(), "ZPK_USE_SWIG_EXCEPTION_SUPPORT");
    });

    Check.finish();
  }
}
