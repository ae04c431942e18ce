# The two log-upload passes after the install.
if(NOT WIN32)
  return()
endif()

target_sources(installer_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/upload_passes.cpp)
target_link_libraries(installer_core PUBLIC installer_logging)

# run_log_upload against the local log endpoint of the uploader's tests
# (fixture upload_tls_server, defined with the uploader).
if(NOT TARVELO_FUZZ)
  set(_upl_logging_tests ${TARVELO_ROOT}/installer/logging/tests/upload)
  add_executable(upload_passes_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/upload/upload_passes_test.cpp
                                     ${_upl_logging_tests}/support.cpp ${_upl_logging_tests}/server_support.cpp)
  tarvelo_project_target(upload_passes_tests)
  target_link_libraries(upload_passes_tests PRIVATE installer_core GTest::gmock GTest::gtest_main)
  target_compile_definitions(upload_passes_tests PRIVATE UPL_SERVER_STATE="${TARVELO_UPLOAD_SERVER_STATE}")
  gtest_discover_tests(upload_passes_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED upload_tls_server)
endif()
