list(APPEND QBR_CORE_SOURCES
  # the client-policy record, its parser and accessors
  qbr-core/providers/policy/localdefault/QXClientPolicyXMLLib.cpp
  qbr-core/providers/policy/localdefault/fpe_config.cpp
  qbr-core/providers/policy/localdefault/qxpolicy.cpp
  # the built-in message texts, and the default texts without a branding
  # library (Windows: texts_win32.cpp)
  qbr-core/providers/policy/localdefault/builtin_texts.cpp
  qbr-core/providers/policy/localdefault/default_texts.cpp
  # the answers and the XML implementations of the policy context
  qbr-core/providers/policy/localdefault/policyinfo.cpp
  qbr-core/providers/policy/localdefault/localpolicy.cpp
)
