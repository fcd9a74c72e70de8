pkg_check_modules(MURVIK_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

murvik_add_test(murvik_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
  LIBS murvik_settings PkgConfig::MURVIK_TEST_GLIB)

# Needs a Secret Service on the session bus: run under scripts/with-test-env.
murvik_add_test(murvik_secret_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_test.cpp
  LIBS murvik_platform_linux murvik_settings)

# Each brings up a private session bus of its own, with no or a hung Secret Service.
pkg_check_modules(MURVIK_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
murvik_add_test(murvik_secret_store_no_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_no_service_test.cpp
  LIBS murvik_platform_linux murvik_settings)
# A real gnome-keyring-daemon of its own, ended and started again.
murvik_add_test(murvik_secret_store_restart_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_restart_test.cpp
  LIBS murvik_platform_linux murvik_settings PkgConfig::MURVIK_TEST_GIO)
murvik_add_test(murvik_secret_store_hung_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_hung_test.cpp
  LIBS murvik_platform_linux murvik_settings PkgConfig::MURVIK_TEST_GIO)
# A Secret Service whose prompt never ends: without a real bound a write would wait for
# ever, and ctest's timeout ends it.
murvik_add_test(murvik_secret_store_prompt_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_store_prompt_test.cpp
  LIBS murvik_platform_linux murvik_settings PkgConfig::MURVIK_TEST_GIO
  TIMEOUT 60)
