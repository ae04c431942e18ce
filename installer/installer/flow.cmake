# The install flow, the failure record and TarveloInstaller itself.
target_sources(installer_core PRIVATE src/flow.cpp)
target_link_libraries(installer_core PUBLIC installer_i18n)
tarvelo_add_test(installer_flow_tests SOURCES tests/flow_test.cpp LIBS installer_core)

if(NOT WIN32)
  return()
endif()

target_sources(installer_core PRIVATE src/windows.cpp src/install_main.cpp)
target_link_libraries(installer_core PUBLIC installer_logging)

# The ready-to-ship folder: TarveloInstaller.exe beside the unzipper.
set(TARVELO_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
add_executable(TarveloInstaller src/main.cpp)
tarvelo_project_target(TarveloInstaller)
target_link_libraries(TarveloInstaller PRIVATE installer_core)
target_link_options(TarveloInstaller PRIVATE -municode -mwindows)
set_target_properties(TarveloInstaller PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARVELO_PACKAGE_DIR})
# The unzipper's copy follows its own link, not the installer's.
set(packaged_unzipper ${TARVELO_PACKAGE_DIR}/${TARVELO_UNZIPPER_NAME}.exe)
add_custom_command(OUTPUT ${packaged_unzipper}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:TarveloUnzipper> ${packaged_unzipper}
  DEPENDS TarveloUnzipper $<TARGET_FILE:TarveloUnzipper>)
add_custom_target(package_unzipper ALL DEPENDS ${packaged_unzipper})
add_dependencies(TarveloInstaller package_unzipper)
tarvelo_ship(TarveloInstaller)

# Test fixture: a real NSIS setup standing in for the application, zipped as
# the application archive.
find_program(MAKENSIS makensis REQUIRED)
find_program(ZIP_TOOL zip REQUIRED)
set(fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/fixture)
set(fixture_setup ${fixture_dir}/app/Tarvelo.exe)
set(fixture_archive ${fixture_dir}/${TARVELO_APP_ARCHIVE_NAME})
add_custom_command(
  OUTPUT ${fixture_setup} ${fixture_archive}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fixture_dir}/app
  COMMAND ${MAKENSIS} -V2 -DOUT=${fixture_setup} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/app_setup.nsi
  COMMAND ${CMAKE_COMMAND} -E rm -f ${fixture_archive}
  COMMAND ${ZIP_TOOL} -q -X ${fixture_archive} app/Tarvelo.exe
  WORKING_DIRECTORY ${fixture_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/app_setup.nsi
  COMMENT "Building the application setup fixture")
add_custom_target(installer_fixture ALL DEPENDS ${fixture_setup} ${fixture_archive})

add_executable(e2e_tool tests/e2e/e2e_tool.cpp)
tarvelo_project_target(e2e_tool)
target_link_libraries(e2e_tool PRIVATE base installer_i18n)
target_link_options(e2e_tool PRIVATE -municode)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(e2e_scenarios "")
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/e2e.py scenario_lines REGEX "^@scenario")
foreach(line ${scenario_lines})
  string(REGEX REPLACE "^@scenario\\(\"([a-z0-9_]+)\".*" "\\1" name "${line}")
  list(APPEND e2e_scenarios ${name})
endforeach()
foreach(name ${e2e_scenarios})
  add_test(NAME installer.e2e.${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/e2e.py ${name}
                   --wine-run ${TARVELO_RUN} --wineprefix ${TARVELO_WINEPREFIX}
                   --package ${TARVELO_PACKAGE_DIR} --archive ${fixture_archive} --setup ${fixture_setup}
                   --tool $<TARGET_FILE:e2e_tool> --work ${CMAKE_CURRENT_BINARY_DIR}/e2e
                   --log-host ${TARVELO_LOG_HOST} --certs ${CMAKE_BINARY_DIR}/installer/logging/net_server/certs)
  # One installer at a time per prefix: they share the mutex, the trace channel and the registry.
  # The test CA, trusted in the prefix, comes with the TLS test server's fixture.
  set_tests_properties(installer.e2e.${name} PROPERTIES RESOURCE_LOCK "tarvelo_session_objects;zareru_trace_channel"
                       TIMEOUT 300 FIXTURES_REQUIRED net_tls_server)
endforeach()

# The release table (ctest -L release): a short run of the shipped package,
# and the package's own check: system DLLs only, stripped, symbols linked.
set_tests_properties(installer.e2e.user_success installer.e2e.setup_exit_two_record_states
                     installer.e2e.another_installer installer.e2e.upload_endpoint_up PROPERTIES LABELS release)
if(TARVELO_RELEASE)
  add_test(NAME installer.release.package
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/package_check.py
                   --package ${TARVELO_PACKAGE_DIR} --symbols ${TARVELO_SYMBOLS_DIR} --version ${TARVELO_VERSION}
                   --log-host ${TARVELO_LOG_HOST} --objdump ${CMAKE_OBJDUMP} --objcopy ${CMAKE_OBJCOPY})
  set_tests_properties(installer.release.package PROPERTIES LABELS release TIMEOUT 60)
  # The table uploads to the local endpoint: a package pointed elsewhere must not pass it by skipping.
  set_tests_properties(installer.e2e.upload_endpoint_up PROPERTIES FAIL_REGULAR_EXPRESSION "skipped")
endif()
