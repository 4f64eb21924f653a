# Build settings that more than one deliverable reads. Each has its default here and nowhere
# else; sources see them through the interface target korvix_build_settings.

# The proxy core the helper is built for and ships beside it. The helper reports it (its
# "version" lines and "coreVersion"), and the plug-in answers it while no helper runs.
set(KORVIX_CORE_VERSION "1.0.0" CACHE STRING
    "Version (three numbers joined by dots) of the proxy core shipped beside the helper")
if(NOT KORVIX_CORE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR
          "KORVIX_CORE_VERSION must be three numbers joined by dots, not '${KORVIX_CORE_VERSION}'")
endif()

# Sources read it as KORVIX_CORE_MODULE_VERSION, the core module's version text ("v1.0.0"): what
# the helper reports as "coreVersion" and the plug-in as its built-in core version.
add_library(korvix_build_settings INTERFACE)
target_compile_definitions(korvix_build_settings INTERFACE
  KORVIX_CORE_MODULE_VERSION="v${KORVIX_CORE_VERSION}")
