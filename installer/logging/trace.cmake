# Trace ingestor: records of the application setup's trace channel become
# lines of plain-text trace files.
target_sources(installer_logging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/tarvelo_trace_ingestor.cpp)
if(WIN32)
  target_sources(installer_logging PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/trace_channel_windows.cpp)
  target_link_libraries(installer_logging PUBLIC oleaut32)
endif()

set(_trace_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/trace)

if(TARVELO_FUZZ)
  return()
endif()

# Record decoding, line format and trace files (portable).
tarvelo_add_test(trace_format_tests
  SOURCES ${_trace_tests}/trace_format_test.cpp ${_trace_tests}/trace_support.cpp
  LIBS installer_logging test_support)

if(WIN32)
  # Writes records into a running channel from another process.
  add_executable(trace_writer ${_trace_tests}/trace_writer.cpp)
  tarvelo_project_target(trace_writer)
  target_link_libraries(trace_writer PRIVATE base)
  target_link_options(trace_writer PRIVATE -municode)

  # A real NSIS setup that sends records through the System plugin.
  find_program(MAKENSIS makensis REQUIRED)
  set(_trace_setup ${CMAKE_CURRENT_BINARY_DIR}/trace_sender_setup.exe)
  add_custom_command(
    OUTPUT ${_trace_setup}
    COMMAND ${MAKENSIS} -V2 "-DOUTFILE=${_trace_setup}" ${_trace_tests}/trace_sender.nsi
    DEPENDS ${_trace_tests}/trace_sender.nsi
    COMMENT "Building the trace sender setup with makensis")
  add_custom_target(trace_sender_setup DEPENDS ${_trace_setup})

  set(_trace_defs
    TRACE_WRITER="$<TARGET_FILE:trace_writer>"
    TRACE_SENDER_SETUP="${_trace_setup}")

  # Channel tests use names of their own, so they run in parallel.
  tarvelo_add_test(trace_channel_tests
    SOURCES ${_trace_tests}/trace_channel_test.cpp ${_trace_tests}/trace_support.cpp
    LIBS installer_logging test_support
    DEFINITIONS ${_trace_defs}
    DEPENDS trace_writer)

  # These use the real channel names: one at a time in this Wine prefix.
  # Other tests that open "ZARERU_*" should take the same resource lock.
  tarvelo_add_test(trace_default_names_tests
    SOURCES ${_trace_tests}/trace_default_names_test.cpp ${_trace_tests}/trace_support.cpp
    LIBS installer_logging test_support
    DEFINITIONS ${_trace_defs}
    DEPENDS trace_writer trace_sender_setup
    RESOURCE_LOCK zareru_trace_channel)
endif()
