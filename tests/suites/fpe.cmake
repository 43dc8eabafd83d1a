# Format-preserving encryption: packers and ciphers.
# Paths from this list's own directory.
# -- packing interface, ranges packers
# -- numbers, 32-bit string and date-time packers
# -- FFX
