pkg_check_modules(MURVIK_SQLITE REQUIRED IMPORTED_TARGET sqlite3)

# Local data: the database file and its two stores, and the journal export.
add_library(murvik_stores STATIC
  ${CMAKE_CURRENT_LIST_DIR}/database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../history/history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../history/journal.cpp
)
murvik_target_defaults(murvik_stores)
target_link_libraries(murvik_stores PUBLIC murvik_util murvik_settings PRIVATE PkgConfig::MURVIK_SQLITE)
