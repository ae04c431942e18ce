# The library `net`, the HTTPS client of the log upload: HTTP/1.1 wire format
# (portable), the asynchronous runtime, and on Windows the Secure Channel TLS
# session and the client with its connection pool. installer_logging builds on
# it, never the other way round; so src/net/multipart.cpp, which draws on the
# uploader's random source, is built with installer_logging (upload.cmake).

if(NOT TARGET asio_headers)
  tarvelo_stage_headers(asio_headers ENTRIES /usr/include/asio.hpp /usr/include/asio)
endif()
# Asio with its settings; GCC 12 reports a false -Wmismatched-new-delete inside it.
add_library(net_asio INTERFACE)
target_link_libraries(net_asio INTERFACE asio_headers)
target_compile_definitions(net_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(net_asio INTERFACE -Wno-mismatched-new-delete)
endif()
if(WIN32)
  target_link_libraries(net_asio INTERFACE ws2_32 mswsock secur32 crypt32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(net_asio INTERFACE Threads::Threads)
endif()

set(_net ${CMAKE_CURRENT_LIST_DIR}/src/net)
add_library(net STATIC ${_net}/http.cpp ${_net}/tls_observer.cpp ${_net}/runtime.cpp)
if(WIN32)
  target_sources(net PRIVATE ${_net}/tls_session_windows.cpp ${_net}/https_client_windows.cpp)
endif()
tarvelo_project_target(net)
target_link_libraries(net PUBLIC base events net_asio)
target_link_libraries(installer_logging PUBLIC net)

set(_net_tests ${CMAKE_CURRENT_LIST_DIR}/tests/net)
set(_net_portable_tests ${_net_tests}/http_test.cpp ${_net_tests}/tls_observer_test.cpp ${_net_tests}/runtime_test.cpp)
if(NOT WIN32)
  # Relies on how the host's TCP stack treats a full accept queue.
  list(APPEND _net_portable_tests ${_net_tests}/connector_test.cpp)
endif()
tarvelo_add_test(net_http_tests SOURCES ${_net_portable_tests} LIBS net)
if(WIN32)
  tarvelo_add_test(net_tls_session_tests SOURCES ${_net_tests}/tls_session_test.cpp LIBS net)
endif()

tarvelo_add_fuzzer(http_response_fuzz
  SOURCES ${_net_tests}/http_response_fuzz.cpp ${_net}/http.cpp
  SEEDS ${_net_tests}/http_response_seeds.py)

# The client against a local python3 TLS server: a fixture generates the
# test certificates, trusts the test CA in this tree's Wine prefix and starts
# the server; every test case of net_client_tests needs it.
if(WIN32 AND NOT TARVELO_FUZZ)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_net_state ${CMAKE_CURRENT_BINARY_DIR}/net_server)
  tarvelo_add_test(net_client_tests SOURCES ${_net_tests}/client_test.cpp LIBS net test_support
                   DEFINITIONS NET_SERVER_STATE="${_net_state}" FIXTURES net_tls_server TIMEOUT 60)
  add_test(NAME net.tls_server.start
           COMMAND ${Python3_EXECUTABLE} ${_net_tests}/tls_server.py start ${_net_state} ${TARVELO_RUN} ${TARVELO_WINEPREFIX})
  set_tests_properties(net.tls_server.start PROPERTIES FIXTURES_SETUP net_tls_server TIMEOUT 60)
  add_test(NAME net.tls_server.stop
           COMMAND ${Python3_EXECUTABLE} ${_net_tests}/tls_server.py stop ${_net_state})
  set_tests_properties(net.tls_server.stop PROPERTIES FIXTURES_CLEANUP net_tls_server TIMEOUT 30)
endif()
