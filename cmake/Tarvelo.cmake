# Shared build helpers for every component.

set(TARVELO_ROOT ${CMAKE_SOURCE_DIR})

if(WIN32)
  # Tests run under Wine, each build tree with its own prefix.
  set(TARVELO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${TARVELO_ROOT}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  set(TARVELO_RUN ${CMAKE_BINARY_DIR}/wine-run)
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  set(TARVELO_RUN "")
endif()

function(tarvelo_setup_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()
# At file scope: PRE_TEST discovery needs the variables this module sets.
include(GoogleTest)

# Warnings, repo-relative __FILE__ for call sites, and the repo root as include root.
function(tarvelo_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         -fmacro-prefix-map=${TARVELO_ROOT}/=)
  if(TARVELO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${TARVELO_ROOT})
  target_compile_definitions(${target} PUBLIC TARVELO_VERSION="${TARVELO_VERSION}")
endfunction()

set(TARVELO_FUZZERS "" CACHE INTERNAL "")

# tarvelo_add_fuzzer(name SOURCES ... LIBS ... [SEEDS script arg...] [SEED_DEPENDS file...])
# A libFuzzer target, built in the fuzz preset only. SEEDS: a Python script,
# called with the folder seeds/<name> of the build tree and then the args given,
# that writes there the inputs the fuzzer starts from; scripts/fuzz reads that
# folder beside the corpus. It runs again when it or a SEED_DEPENDS file changes.
function(tarvelo_add_fuzzer name)
  if(NOT TARVELO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;SEEDS;SEED_DEPENDS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  tarvelo_project_target(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(TARVELO_FUZZERS "${TARVELO_FUZZERS};$<TARGET_FILE:${name}>" CACHE INTERNAL "")
  if(F_SEEDS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    list(POP_FRONT F_SEEDS script)
    get_filename_component(script ${script} ABSOLUTE)
    set(seeds ${CMAKE_BINARY_DIR}/seeds/${name})
    # The stamp lies beside the folder: inside, libFuzzer would take it for an input.
    add_custom_command(
      OUTPUT ${seeds}.stamp
      COMMAND Python3::Interpreter ${script} ${seeds} ${F_SEEDS}
      COMMAND ${CMAKE_COMMAND} -E touch ${seeds}.stamp
      DEPENDS ${script} ${F_SEED_DEPENDS}
      COMMENT "Writing the seeds of ${name}")
    add_custom_target(${name}_seeds DEPENDS ${seeds}.stamp)
    add_dependencies(${name} ${name}_seeds)
  endif()
endfunction()

# tarvelo_add_test(name SOURCES ... LIBS ... [DEFINITIONS ...] [DEPENDS target...]
#                  [FIXTURES fixture...] [RESOURCE_LOCK lock...] [TIMEOUT seconds] [RUN_SERIAL])
# One gtest executable; each of its cases becomes a ctest test that needs the
# FIXTURES, holds the RESOURCE_LOCKs and ends after TIMEOUT (120 s unless told).
# RUN_SERIAL: no other test runs beside its cases, for timings that the
# suite's own load would distort.
function(tarvelo_add_test name)
  if(TARVELO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS;FIXTURES;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  tarvelo_project_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  # List values travel through the discovery script joined with an escaped ';'.
  if(T_FIXTURES)
    string(REPLACE ";" "\\;" fixtures "${T_FIXTURES}")
    list(APPEND properties FIXTURES_REQUIRED "${fixtures}")
  endif()
  if(T_RESOURCE_LOCK)
    string(REPLACE ";" "\\;" locks "${T_RESOURCE_LOCK}")
    list(APPEND properties RESOURCE_LOCK "${locks}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ${properties})
endfunction()

# Stage chosen headers of a header-only Debian package as symlinks, so that
# /usr/include itself never lands on the cross compiler's include path.
# tarvelo_stage_headers(target ENTRIES /usr/include/asio.hpp /usr/include/asio)
function(tarvelo_stage_headers target)
  cmake_parse_arguments(S "" "" "ENTRIES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/staged/${target})
  file(MAKE_DIRECTORY ${dir})
  foreach(entry ${S_ENTRIES})
    if(NOT EXISTS ${entry})
      message(FATAL_ERROR "header package entry missing: ${entry}")
    endif()
    get_filename_component(leaf ${entry} NAME)
    file(CREATE_LINK ${entry} ${dir}/${leaf} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
endfunction()

function(tarvelo_find_zlib)
  if(WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)
  endif()
  find_package(ZLIB REQUIRED)
endfunction()
