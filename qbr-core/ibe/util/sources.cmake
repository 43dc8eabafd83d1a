# The string and number-text utilities live in qbr-core/crypto/object now;
# strings.h here forwards to them.
