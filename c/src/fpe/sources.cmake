# The Lumo FPE formats: format names and options, dates, packed decimals.
list(APPEND QBR_CORE_SOURCES
  c/src/fpe/fpe_format.cpp
)
