list(APPEND QBR_CORE_SOURCES
  # object life, clone and clear; the parameters
  qbr-core/ibe/district/distobj.cpp
  qbr-core/ibe/district/distparams.cpp
  # owned lists and the setters the parameter readers fill a district with
  qbr-core/ibe/district/distlists.cpp
  qbr-core/ibe/district/district_fill.cpp
  # parameter texts: the armours, their content, the district filled from it
  qbr-core/ibe/district/distread.cpp
  # the default transport's download of a district's parameters
  qbr-core/ibe/district/district_download.cpp
  # the district of a name or an identity, the parameters of a district
  qbr-core/ibe/district/district_protocol.cpp
  # entries into work that other components of the library bring
  qbr-core/ibe/district/district_from_cert.cpp
  # the DSA parameters an identity signs with
  qbr-core/ibe/district/getdsaparams.cpp
  # the district an identity encoding names
  qbr-core/ibe/district/district_from_id.cpp
  # the parameters of a stored identity-based key from its identity's district
  qbr-core/ibe/district/key_district_params.cpp
)
