# The programs and the library that ship. Each finds its own libraries beside itself and nowhere
# else, in the build folder as after installation: RUNPATH exactly $ORIGIN. A build folder that
# other local users can write to (one under /tmp) must never be searched for libraries, since
# the loader would try it for the C library, Qt and libcrypto before the system's.
include_guard(GLOBAL)

# korvix_shipped(<target>): $ORIGIN as the only run path, in the build tree too, and installed
# flat into the install prefix (program folder).
function(korvix_shipped target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "\$ORIGIN"
      INSTALL_RPATH_USE_LINK_PATH OFF)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  set_property(GLOBAL APPEND PROPERTY KORVIX_SHIPPED_TARGETS ${target})
endfunction()

# korvix_exports_only(<target> <version script>): a shared library or module that exports only
# what the script names, and links with no symbol left undefined (Linux).
function(korvix_exports_only target map)
  if(WIN32)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # clang links its sanitizer runtimes into programs only, so a sanitized shared library has
  # undefined runtime symbols by design.
  if(NOT KORVIX_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# The check of every shipped program's run path (readelf), registered once all targets exist.
function(_korvix_add_runpath_test)
  get_property(shipped GLOBAL PROPERTY KORVIX_SHIPPED_TARGETS)
  if(WIN32 OR NOT KORVIX_TESTS OR NOT shipped)
    return()
  endif()
  set(files "")
  foreach(t IN LISTS shipped)
    list(APPEND files $<TARGET_FILE:${t}>)
  endforeach()
  add_test(NAME shipped_runpath_test
           COMMAND bash ${KORVIX_ROOT}/cmake/check-runpath.sh ${files})
  set_tests_properties(shipped_runpath_test PROPERTIES LABELS unit)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _korvix_add_runpath_test)
