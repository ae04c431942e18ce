# Compressed rotating log writer, log files and the INSTALLER_LOGGER thread.
tarvelo_find_zlib()
target_sources(installer_logging PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/drain.cpp)
if(WIN32)
  target_sources(installer_logging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/writer_windows.cpp)
  target_link_libraries(installer_logging PUBLIC bcrypt)
else()
  target_sources(installer_logging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/writer_posix.cpp)
endif()
target_link_libraries(installer_logging PUBLIC ZLIB::ZLIB)

# Tests check the files with Python's zlib, a reader independent of this code.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(REAL_PATH ${Python3_EXECUTABLE} _logs_python)
set(_logs_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/logs)

if(NOT TARVELO_FUZZ)
  set(_logs_defs LOGS_PYTHON="${_logs_python}" LOGS_INFLATE_SCRIPT="${_logs_tests}/inflate_streams.py")
  set(_logs_depends "")
  if(WIN32)
    # Logs heavily until it is killed; the crash test starts it inside Wine.
    add_executable(logs_crash_helper ${_logs_tests}/crash_helper.cpp)
    tarvelo_project_target(logs_crash_helper)
    target_link_libraries(logs_crash_helper PRIVATE installer_logging)
    target_link_options(logs_crash_helper PRIVATE -municode)
    list(APPEND _logs_defs LOGS_CRASH_HELPER="$<TARGET_FILE:logs_crash_helper>")
    list(APPEND _logs_depends logs_crash_helper)
  endif()
  tarvelo_add_test(logs_tests
    SOURCES ${_logs_tests}/writer_test.cpp ${_logs_tests}/drain_test.cpp ${_logs_tests}/crash_test.cpp
            ${_logs_tests}/support.cpp
    LIBS installer_logging test_support
    DEFINITIONS ${_logs_defs}
    DEPENDS ${_logs_depends})
endif()

# Benchmark driver (bench/logging runs it); not a test.
add_executable(logs_bench EXCLUDE_FROM_ALL ${_logs_tests}/bench.cpp)
tarvelo_project_target(logs_bench)
target_link_libraries(logs_bench PRIVATE installer_logging)
