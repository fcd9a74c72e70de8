pkg_check_modules(MURVIK_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1 gio-2.0 glib-2.0)

add_library(murvik_secret_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/secret_store.cpp
)
murvik_target_defaults(murvik_secret_store)
target_link_libraries(murvik_secret_store PUBLIC murvik_util PRIVATE PkgConfig::MURVIK_LIBSECRET)
