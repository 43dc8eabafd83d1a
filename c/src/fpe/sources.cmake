# The Lumo FPE formats: format names and options, dates, packed decimals.
list(APPEND QBR_CORE_SOURCES
  c/src/fpe/fpe_format.cpp
  c/src/fpe/fpe_options.cpp
  c/src/fpe/fpe_options_ranges.cpp
  c/src/fpe/fpe_dates.cpp
  c/src/fpe/fpe_packed.cpp
)
# ---- the Lumo FPE object and its protect and access calls (begin)
list(APPEND QBR_CORE_SOURCES
  c/src/fpe/fpe_allkeys.cpp
  c/src/fpe/fpe_identity.cpp
  c/src/fpe/fpe_list.cpp
  c/src/fpe/fpe_object.cpp
  c/src/fpe/fpe_object_access.cpp
  c/src/fpe/fpe_object_init.cpp
  c/src/fpe/fpe_object_protect.cpp
  c/src/fpe/fpe_onecall.cpp
  c/src/fpe/fpe_refresh.cpp
  c/src/fpe/fpe_setup.cpp
  c/src/fpe/fpe_values.cpp
)
# ---- the Lumo FPE object and its protect and access calls (end)
