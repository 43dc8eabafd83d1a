list(APPEND QBR_CORE_SOURCES
  # letters and numbers, numbers, simple numbers
  # specified characters, specified input/output
)
