# The front end: `npm ci` (when needed) and the Vite build into this build folder, then
# every built file Brotli-compressed into a generated C++ table (target murvik_assets).
find_program(MURVIK_NPM npm REQUIRED)
find_program(MURVIK_BROTLI brotli REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(murvik_ui_dir ${CMAKE_CURRENT_LIST_DIR})
set(murvik_ui_dist ${CMAKE_BINARY_DIR}/ui/dist)
set(murvik_assets_cpp ${CMAKE_BINARY_DIR}/generated/murvik_assets_table.cpp)

file(GLOB_RECURSE murvik_ui_inputs CONFIGURE_DEPENDS ${murvik_ui_dir}/src/* ${murvik_ui_dir}/views/*
     ${murvik_ui_dir}/texts/* ${murvik_ui_dir}/public/*)
add_custom_command(
  OUTPUT ${murvik_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated ${CMAKE_BINARY_DIR}/ui
  COMMAND ${CMAKE_COMMAND} -E env NPM=${MURVIK_NPM} sh ${murvik_ui_dir}/build-dist.sh ${murvik_ui_dist}
  COMMAND ${Python3_EXECUTABLE} ${murvik_ui_dir}/tools/embed_assets.py ${murvik_ui_dist}
          ${murvik_assets_cpp} ${MURVIK_BROTLI}
  DEPENDS ${murvik_ui_inputs} ${murvik_ui_dir}/index.html ${murvik_ui_dir}/vite.config.js
          ${murvik_ui_dir}/package.json ${murvik_ui_dir}/package-lock.json
          ${murvik_ui_dir}/build-dist.sh ${murvik_ui_dir}/tools/embed_assets.py
  COMMENT "Building the front end and its asset table"
  VERBATIM)

add_library(murvik_assets STATIC ${CMAKE_SOURCE_DIR}/src/platform/assets.cpp ${murvik_assets_cpp})
murvik_target_defaults(murvik_assets)
target_include_directories(murvik_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(murvik_assets PRIVATE PkgConfig::BROTLIDEC)
