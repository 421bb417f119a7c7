# Read by CPack before it installs into the package (CPACK_PROJECT_CONFIG_FILE).
# Stripping rewrites a DLL's time stamp with the current time unless
# SOURCE_DATE_EPOCH is set: one time for the whole package keeps the copies
# of the library in bin/ and tools/ byte for byte the same. A time the caller
# sets (a reproducible build) is kept.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP kelmora_package_time "%s" UTC)
  set(ENV{SOURCE_DATE_EPOCH} ${kelmora_package_time})
endif()
