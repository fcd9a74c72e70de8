# The window's launch-to-paint benchmark: the floor program (a bare WebKitGTK window) here;
# the runner is bench/ui/first_paint.mjs (node, through WebKitWebDriver; test build only).
pkg_check_modules(MURVIK_BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(murvik_bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.c)
target_link_libraries(murvik_bare_webview PRIVATE PkgConfig::MURVIK_BENCH_WEBKIT)
