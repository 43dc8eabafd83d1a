list(APPEND QBR_CORE_SOURCES
  qbr-core/ibe/libctx/libctx_config_params.cpp
  qbr-core/ibe/libctx/support_objects.cpp
  qbr-core/ibe/libctx/domain_mapping.cpp
  qbr-core/ibe/libctx/mapped_exchange.cpp
  qbr-core/ibe/libctx/engine_entry.cpp
)
