# The Debian package: scripts/package builds it in its own release folder (scripts/test runs
# it before the suites, so the first test here only finds it up to date), then it is checked
# without being installed, and unpacked and run under the test session. The checks run on
# Debian's python3 (for its GdkPixbuf bindings, python3-gi), as their first lines say.
set(MURVIK_PACKAGE_BUILD ${CMAKE_SOURCE_DIR}/build-release CACHE PATH
    "The release build folder of scripts/package, which the package tests check")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE murvik_test_deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(murvik_test_deb ${MURVIK_PACKAGE_BUILD}/murvik_${PROJECT_VERSION}_${murvik_test_deb_arch}.deb)
set(murvik_package_dir ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME murvik_package_build
         COMMAND ${CMAKE_COMMAND} -E env BUILD=${MURVIK_PACKAGE_BUILD}
                 bash ${CMAKE_SOURCE_DIR}/scripts/package --no-deps)
# The build keeps to the user's caches (the engine's, ccache's, npm's) even where the test
# session has given the tests a home of their own.
set(murvik_package_env "HOME=$ENV{HOME}")
foreach(var IN ITEMS XDG_CACHE_HOME MURVIK_DEPS_CACHE CCACHE_DIR CCACHE_BASEDIR npm_config_cache)
  if(DEFINED ENV{${var}})
    list(APPEND murvik_package_env "${var}=$ENV{${var}}")
  endif()
endforeach()
set_tests_properties(murvik_package_build PROPERTIES
  FIXTURES_SETUP murvik_package LABELS package TIMEOUT 1800 RUN_SERIAL ON
  ENVIRONMENT "${murvik_package_env}")

foreach(check IN ITEMS files depends lint icons)
  set(args "")
  if(check STREQUAL "depends")
    set(args ${CMAKE_SOURCE_DIR}/scripts/debian-packages.txt)
  elseif(check STREQUAL "icons")
    set(args ${murvik_package_dir}/icon_reference.svg)
  endif()
  add_test(NAME murvik_package_${check}
           COMMAND ${murvik_package_dir}/check_package.py ${check}
                   ${murvik_test_deb} ${args})
  set_tests_properties(murvik_package_${check} PROPERTIES
    FIXTURES_REQUIRED murvik_package LABELS package TIMEOUT 300)
endforeach()

add_test(NAME murvik_package_unpacked_run
         COMMAND ${murvik_package_dir}/run_unpacked.py ${murvik_test_deb})
set_tests_properties(murvik_package_unpacked_run PROPERTIES
  FIXTURES_REQUIRED murvik_package LABELS package TIMEOUT 300)
