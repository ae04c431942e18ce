# Registry, installer mutex, safe child launch, known folders, arguments and install errors.
target_sources(installer_core PRIVATE
  src/args.cpp
  src/registry.cpp
  src/mutex.cpp
  src/launch.cpp
  src/known_folders.cpp
  src/install_error.cpp)
if(WIN32)
  target_sources(installer_core PRIVATE
    src/args_windows.cpp
    src/registry_windows.cpp
    src/mutex_windows.cpp
    src/launch_windows.cpp
    src/known_folders_windows.cpp)
  target_link_libraries(installer_core PUBLIC shell32 ole32 oleaut32 advapi32)
endif()

tarvelo_add_test(installer_platform_tests
  SOURCES
    tests/args_test.cpp
    tests/registry_test.cpp
    tests/mutex_test.cpp
    tests/launch_test.cpp
    tests/known_folders_test.cpp
    tests/install_error_test.cpp
  LIBS installer_core)

tarvelo_add_fuzzer(installer_cmdline_fuzzer SOURCES tests/cmdline_fuzzer.cpp LIBS installer_core
  SEEDS tests/cmdline_seeds.py)

if(WIN32)
  # Children the Windows tests start: one echoes what it received, one holds a mutex.
  add_executable(platform_argv_echo tests/argv_echo.cpp)
  tarvelo_project_target(platform_argv_echo)
  target_link_libraries(platform_argv_echo PRIVATE base)
  target_link_options(platform_argv_echo PRIVATE -municode)
  add_executable(platform_mutex_holder tests/mutex_holder.cpp)
  tarvelo_project_target(platform_mutex_holder)
  target_link_libraries(platform_mutex_holder PRIVATE base)
  target_link_options(platform_mutex_holder PRIVATE -municode)

  tarvelo_add_test(installer_platform_windows_tests
    SOURCES
      tests/known_folders_windows_test.cpp
      tests/registry_windows_test.cpp
      tests/mutex_windows_test.cpp
      tests/launch_windows_test.cpp
      tests/args_windows_test.cpp
    LIBS installer_core test_support
    DEFINITIONS
      ARGV_ECHO_EXE="$<TARGET_FILE:platform_argv_echo>"
      MUTEX_HOLDER_EXE="$<TARGET_FILE:platform_mutex_holder>"
      TEST_LINKS_DIR="${CMAKE_CURRENT_BINARY_DIR}/links"
    DEPENDS platform_argv_echo platform_mutex_holder)
  # A Unix symbolic link to a folder: the kind of link Wine shows in part.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/links/real)
  file(CREATE_LINK ${CMAKE_CURRENT_BINARY_DIR}/links/real ${CMAKE_CURRENT_BINARY_DIR}/links/unix_link SYMBOLIC)
endif()
