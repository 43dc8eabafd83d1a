list(APPEND QBR_CORE_SOURCES
  c/src/version/qj_version.cpp
)
