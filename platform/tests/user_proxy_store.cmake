# The user's proxy settings and backups against the real backend: GSettings' in-memory backend
# on Linux, the Wine prefix's registry on Windows.
if(WIN32)
  korvix_add_test(platform_user_proxy_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/user_proxy_store_test.cpp
    DEPS korvix_platform)
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KORVIX_GIO QUIET IMPORTED_TARGET gio-2.0)
  endif()
  if(KORVIX_GIO_FOUND)
    korvix_add_test(platform_user_proxy_store_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/user_proxy_store_test.cpp
      DEPS korvix_platform PkgConfig::KORVIX_GIO
      ENVIRONMENT GSETTINGS_BACKEND=memory
                  XDG_CONFIG_HOME=${KORVIX_BINARY_DIR_FOR_TESTS}/proxy-store-config)
  endif()
endif()
