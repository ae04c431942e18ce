# Compressed rotating log writer, log files and the INSTALLER_LOGGER thread.
tarvelo_find_zlib()
target_sources(installer_logging PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/drain.cpp)
if(WIN32)
  target_sources(installer_logging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/windows_files.cpp)
  target_link_libraries(installer_logging PUBLIC bcrypt)
else()
  target_sources(installer_logging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/writer_posix.cpp)
endif()
target_link_libraries(installer_logging PUBLIC ZLIB::ZLIB)

# Tests check the files with Python's zlib, a reader independent of this code.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(REAL_PATH ${Python3_EXECUTABLE} _logs_python)
set(_logs_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/logs)
set(_logs_scratch ${CMAKE_CURRENT_BINARY_DIR}/logs-scratch)
file(MAKE_DIRECTORY ${_logs_scratch})

if(NOT TARVELO_FUZZ)
  tarvelo_add_test(logs_tests
    SOURCES ${_logs_tests}/writer_test.cpp ${_logs_tests}/drain_test.cpp ${_logs_tests}/crash_test.cpp
            ${_logs_tests}/support.cpp
    LIBS installer_logging)
  target_compile_definitions(logs_tests PRIVATE
    LOGS_PYTHON="${_logs_python}"
    LOGS_INFLATE_SCRIPT="${_logs_tests}/inflate_streams.py"
    LOGS_SCRATCH="${_logs_scratch}")

  if(WIN32)
    # Logs heavily until it is killed; the crash test starts it inside Wine.
    add_executable(logs_crash_helper ${_logs_tests}/crash_helper.cpp)
    tarvelo_project_target(logs_crash_helper)
    target_link_libraries(logs_crash_helper PRIVATE installer_logging)
    target_link_options(logs_crash_helper PRIVATE -municode)
    add_dependencies(logs_tests logs_crash_helper)
    target_compile_definitions(logs_tests PRIVATE LOGS_CRASH_HELPER="$<TARGET_FILE:logs_crash_helper>")
  endif()
endif()

# Benchmark driver (bench/logging runs it); not a test.
add_executable(logs_bench EXCLUDE_FROM_ALL ${_logs_tests}/bench.cpp)
tarvelo_project_target(logs_bench)
target_link_libraries(logs_bench PRIVATE installer_logging)
