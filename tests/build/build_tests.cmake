# The build's own promises: configure refuses a program without its speech engine unless
# asked for one.
add_test(NAME murvik_configure_without_engine
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/configure_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(murvik_configure_without_engine PROPERTIES LABELS build TIMEOUT 300)

# An engine source that cannot be fetched: the build and configure show npm's error and say
# that the source comes from the npm registry.
add_test(NAME murvik_engine_fetch_failure
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/engine_fetch_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(murvik_engine_fetch_failure PROPERTIES LABELS build TIMEOUT 600)

# Every package the front end and the end-to-end suite lock runs on the Node.js the build
# uses and on the oldest one they accept (Debian 12's own is Node.js 18).
find_program(MURVIK_NODE node REQUIRED)
add_test(NAME murvik_locked_engines
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/locked_engines.py ${MURVIK_NODE}
                 ${CMAKE_SOURCE_DIR}/ui/package-lock.json ${CMAKE_SOURCE_DIR}/tests/e2e/package-lock.json)
set_tests_properties(murvik_locked_engines PROPERTIES LABELS build)

# The page built and its unit tests run under Debian 12's own Node.js, kept in the cache
# beside the whisper.cpp build.
if(DEFINED ENV{MURVIK_DEPS_CACHE})
  set(murvik_deps_cache $ENV{MURVIK_DEPS_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(murvik_deps_cache $ENV{XDG_CACHE_HOME}/murvik-deps)
else()
  set(murvik_deps_cache $ENV{HOME}/.cache/murvik-deps)
endif()
add_test(NAME murvik_debian_node
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/debian_node_test.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/ui/dist ${murvik_deps_cache} ${MURVIK_NODE})
set_tests_properties(murvik_debian_node PROPERTIES LABELS build TIMEOUT 600 SKIP_RETURN_CODE 77)
