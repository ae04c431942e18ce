# The two log-upload passes after the install. They call no system API
# themselves, so they build, and their portable tests run, in every preset.
target_sources(installer_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/upload_passes.cpp)
target_link_libraries(installer_core PUBLIC installer_logging)

if(TARVELO_FUZZ)
  return()
endif()

set(_upl_logging_tests ${TARVELO_ROOT}/installer/logging/tests/upload)
if(WIN32)
  set(_upl_times ${_upl_logging_tests}/file_times_windows.cpp)
else()
  set(_upl_times ${_upl_logging_tests}/file_times_posix.cpp)
endif()

# The callback and the passes' set-up failures, on the file system the tests run on.
tarvelo_add_test(upload_passes_portable_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/upload/upload_passes_portable_test.cpp ${_upl_times}
  LIBS installer_core test_support)

# run_log_upload against the local log endpoint of the uploader's tests
# (fixture upload_tls_server, defined with the uploader).
if(WIN32)
  tarvelo_add_test(upload_passes_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/upload/upload_passes_test.cpp
            ${_upl_logging_tests}/file_times_windows.cpp ${_upl_logging_tests}/server_support.cpp
    LIBS installer_core test_support
    DEFINITIONS UPL_SERVER_STATE="${TARVELO_UPLOAD_SERVER_STATE}"
    FIXTURES upload_tls_server
    TIMEOUT 60)
endif()
