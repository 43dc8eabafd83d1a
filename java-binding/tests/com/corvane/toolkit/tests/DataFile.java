/*
 * DataFile.java - the rows of a case table under tests/data: blank lines
 * and lines starting with '#' skipped, fields split at white space.
 */
package com.corvane.toolkit.tests;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

final class DataFile {
  private DataFile() {}

  static List<String[]> rows(Path file) throws IOException {
    List<String[]> out = new ArrayList<>();
    for (String line : Files.readAllLines(file, StandardCharsets.UTF_8)) {
      String t = line.trim();
      if (t.isEmpty() || t.startsWith("#"))
        continue;
      out.add(t.split("\\s+"));
    }
    return out;
  }
}
