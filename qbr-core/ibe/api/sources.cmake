list(APPEND QBR_CORE_SOURCES
  # object, parameters, init and processing
  # masks, key numbers and random data
)
