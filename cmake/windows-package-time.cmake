# Read by CPack before it installs into the package (CPACK_PROJECT_CONFIG_FILE).
# The zip's entries carry SOURCE_DATE_EPOCH as their time when it is set (a
# reproducible build): a time the caller sets is kept. Otherwise the time
# the zip is made goes there, for all entries alike, and for the stripping
# of a gcc build, which rewrites a DLL's time stamp with it: the copies of
# the library in bin/ and tools/ stay byte for byte the same.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP kelmora_package_time "%s" UTC)
  set(ENV{SOURCE_DATE_EPOCH} ${kelmora_package_time})
endif()
