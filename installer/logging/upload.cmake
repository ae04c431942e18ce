# Uploader settings, multipart body, pruning and the upload pass.

# The maker's log host (host or host:port) of the default upload URL.
set(TARVELO_LOG_HOST "logs.tarvelo.invalid" CACHE STRING "Host of the installer's log upload endpoint")

set(_upl ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_sources(installer_logging PRIVATE
  ${_upl}/uploader.cpp
  ${_upl}/uploader_url.cpp
  ${_upl}/net/multipart.cpp
  ${_upl}/prune.cpp
  ${_upl}/uploader_pass.cpp)
set_source_files_properties(${_upl}/uploader.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARVELO_LOG_HOST=\"${TARVELO_LOG_HOST}\"")
if(WIN32)
  target_sources(installer_logging PRIVATE
    ${_upl}/uploader_random_windows.cpp
    ${_upl}/uploader_windows.cpp
    ${_upl}/uploader_pass_windows.cpp
    ${_upl}/prune_windows.cpp)
  target_link_libraries(installer_logging PUBLIC bcrypt)
else()
  target_sources(installer_logging PRIVATE
    ${_upl}/uploader_random_posix.cpp
    ${_upl}/uploader_posix.cpp
    ${_upl}/uploader_pass_posix.cpp
    ${_upl}/prune_posix.cpp)
endif()

set(_upl_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/upload)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(REAL_PATH ${Python3_EXECUTABLE} _upl_python)

# Portable parts: body bytes (checked by Python's email parser), boundary,
# texts, URL parsing, age rule; pruning, recovery of open files and the
# pass's file choice on the file system the tests run on.
if(NOT TARVELO_FUZZ)
  if(WIN32)
    set(_upl_times ${_upl_tests}/file_times_windows.cpp)
  else()
    set(_upl_times ${_upl_tests}/file_times_posix.cpp)
  endif()
  tarvelo_add_test(upload_portable_tests
    SOURCES ${_upl_tests}/multipart_test.cpp ${_upl_tests}/settings_test.cpp ${_upl_tests}/files_test.cpp
            ${_upl_times}
    LIBS installer_logging test_support
    DEFINITIONS UPL_PYTHON="${_upl_python}" UPL_PARSE_SCRIPT="${_upl_tests}/parse_multipart.py"
                UPL_TARVELO_LOG_HOST="${TARVELO_LOG_HOST}")
endif()

# The URL parser takes a build setting or a test's text; it must never misbehave.
tarvelo_add_fuzzer(upload_url_fuzz
  SOURCES ${_upl_tests}/upload_url_fuzz.cpp ${_upl}/uploader_url.cpp
  SEEDS ${_upl_tests}/upload_url_seeds.py)

if(WIN32 AND NOT TARVELO_FUZZ)
  # Listing and pruning on the real file system under Wine.
  tarvelo_add_test(upload_files_tests
    SOURCES ${_upl_tests}/listing_prune_test.cpp ${_upl_tests}/file_times_windows.cpp
    LIBS installer_logging test_support)

  # The passes against a local log endpoint: the HTTPS client's test server with
  # per-file answers (upload_server.py); the fixture trusts its CA in this
  # tree's Wine prefix.
  set(TARVELO_UPLOAD_SERVER_STATE ${CMAKE_CURRENT_BINARY_DIR}/upload_server CACHE INTERNAL "")
  tarvelo_add_test(upload_pass_tests
    SOURCES ${_upl_tests}/upload_pass_test.cpp ${_upl_tests}/file_times_windows.cpp
            ${_upl_tests}/server_support.cpp
    LIBS installer_logging test_support
    DEFINITIONS UPL_SERVER_STATE="${TARVELO_UPLOAD_SERVER_STATE}"
    FIXTURES upload_tls_server
    TIMEOUT 60
    # Their deadlines are 2 s, of which the TLS set-up under Wine may take
    # most while the rest of the suite starts beside them.
    RUN_SERIAL)
  add_test(NAME upload.server.start
           COMMAND ${_upl_python} ${_upl_tests}/upload_server.py start ${TARVELO_UPLOAD_SERVER_STATE}
                   ${TARVELO_RUN} ${TARVELO_WINEPREFIX})
  set_tests_properties(upload.server.start PROPERTIES FIXTURES_SETUP upload_tls_server TIMEOUT 60)
  add_test(NAME upload.server.stop
           COMMAND ${_upl_python} ${_upl_tests}/upload_server.py stop ${TARVELO_UPLOAD_SERVER_STATE})
  set_tests_properties(upload.server.stop PROPERTIES FIXTURES_CLEANUP upload_tls_server TIMEOUT 30)
endif()
