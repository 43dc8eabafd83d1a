# The Lumo FPE formats: format names and options, dates, packed decimals.
list(APPEND QBR_CORE_SOURCES
  c/src/fpe/fpe_format.cpp
  c/src/fpe/fpe_options.cpp
  c/src/fpe/fpe_options_ranges.cpp
  c/src/fpe/fpe_dates.cpp
  c/src/fpe/fpe_packed.cpp
)
