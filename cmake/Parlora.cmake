# Shared build helpers.

# Compiler warnings (and sanitizers) for one of our targets.
function(parlora_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(PARLORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(PARLORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A static client library that may carry QML views beside its C++ stores.
#   parlora_add_module(<target> [URI <Parlora.X>] SOURCES ... [QML_FILES ...] [RESOURCES ...] [LIBS ...]
#                      [IMPORTS <URI>...] [DEPENDENCIES <URI>...])
# With a URI the library becomes a QML module whose plugin every executable linking
# parlora_qml_modules() imports; QML and assets are compiled into the binary.
# IMPORTS are modules that importing this one imports too; DEPENDENCIES are modules
# its QML uses (both tell the QML tooling where the types come from).
function(parlora_add_module target)
  cmake_parse_arguments(ARG "" "URI" "SOURCES;QML_FILES;RESOURCES;LIBS;IMPORTS;DEPENDENCIES" ${ARGN})
  qt_add_library(${target} STATIC ${ARG_SOURCES})
  parlora_target_defaults(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  # The parent folder too, so that consumers can name a header with its module's folder
  # ("api/ApiClient.h"); never the source root, whose top folders are not modules.
  get_filename_component(parent_dir "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  if(NOT parent_dir STREQUAL PROJECT_SOURCE_DIR)
    target_include_directories(${target} PUBLIC ${parent_dir})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  if(ARG_URI)
    string(REPLACE "." "/" uri_path "${ARG_URI}")
    qt_add_qml_module(${target}
      URI ${ARG_URI}
      VERSION 1.0
      RESOURCE_PREFIX /qt/qml
      OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/qml/${uri_path}"
      QML_FILES ${ARG_QML_FILES}
      RESOURCES ${ARG_RESOURCES}
      IMPORTS ${ARG_IMPORTS}
      DEPENDENCIES ${ARG_DEPENDENCIES}
)
    parlora_target_defaults(${target}plugin)
    string(REPLACE "." "_" plugin_class "${ARG_URI}")
    set_property(GLOBAL APPEND PROPERTY PARLORA_QML_PLUGINS "${target}plugin|${plugin_class}Plugin")
  endif()
endfunction()

# Links every QML module of the client into <target> together with a generated source
# that imports their static plugins.
function(parlora_link_qml_modules target)
  get_property(plugins GLOBAL PROPERTY PARLORA_QML_PLUGINS)
  set(content "// Generated: imports the client's static QML plugins.\n#include <QtQml/qqmlextensionplugin.h>\n")
  foreach(entry IN LISTS plugins)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 plugin_target)
    list(GET parts 1 plugin_class)
    target_link_libraries(${target} PRIVATE ${plugin_target})
    string(APPEND content "Q_IMPORT_QML_PLUGIN(${plugin_class})\n")
  endforeach()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_gen/parlora_qml_plugins.cpp")
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}")
  target_sources(${target} PRIVATE "${file}")
endfunction()

# A Qt Test executable registered with ctest.
#   parlora_add_test(<name> SOURCES ... [LIBS ...] [X11] [QML] [TIMEOUT s] [LABELS ...])
# Tests run offscreen unless X11 is given (those need the Xvfb display the test script starts).
function(parlora_add_test name)
  cmake_parse_arguments(ARG "X11;QML" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  qt_add_executable(${name} ${ARG_SOURCES})
  parlora_target_defaults(${name})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(ARG_QML)
    parlora_link_qml_modules(${name})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env ${ARG_ENV}
    "PARLORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "PARLORA_BINARY_DIR=${PROJECT_BINARY_DIR}"
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "QT_QUICK_BACKEND=software")
  set(labels ${ARG_LABELS})
  if(ARG_X11)
    list(APPEND env "QT_QPA_PLATFORM=xcb")
    list(APPEND labels x11)
  else()
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()

# Adds every listed subdirectory that exists (pieces of the tree arrive one at a time).
# PARLORA_ONLY, a list of paths from the source root (e.g. "host;client/shell;tests/shell"),
# limits a build tree to those pieces and their parents while others are half-written.
set(PARLORA_ONLY "" CACHE STRING "Only configure these subdirectories (empty: all)")
function(parlora_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      continue()
    endif()
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    set(wanted TRUE)
    if(PARLORA_ONLY)
      set(wanted FALSE)
      foreach(only IN LISTS PARLORA_ONLY)
        string(FIND "${only}/" "${rel}/" at_parent)
        string(FIND "${rel}/" "${only}/" at_child)
        if(at_parent EQUAL 0 OR at_child EQUAL 0)
          set(wanted TRUE)
        endif()
      endforeach()
    endif()
    if(wanted)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Registers the test `base` once more as `base_<suffix>`, with the same settings and the extra
# environment (NAME=VALUE entries) after ENV.
function(parlora_add_test_variant base suffix)
  cmake_parse_arguments(ARG "" "" "ENV;LABELS" ${ARGN})
  add_test(NAME ${base}_${suffix} COMMAND ${base})
  get_test_property(${base} ENVIRONMENT env)
  get_test_property(${base} TIMEOUT timeout)
  get_test_property(${base} LABELS labels)
  if(NOT labels)
    set(labels "")
  endif()
  list(APPEND env ${ARG_ENV})
  list(APPEND labels ${ARG_LABELS})
  set_tests_properties(${base}_${suffix} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout} LABELS "${labels}")
endfunction()
