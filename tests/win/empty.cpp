// Stands in for a test list whose files are all Linux-only (linux_only.txt).
