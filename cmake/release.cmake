# The shipped package (TARVELO_RELEASE): built for size, stripped, with the
# debug information kept apart in symbols/ so that a user's crash dump can
# still be read.

option(TARVELO_RELEASE "Build the shipped package: size-optimized, stripped, symbols apart" OFF)

set(TARVELO_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)
set(TARVELO_MAPS_DIR ${CMAKE_BINARY_DIR}/maps)

if(TARVELO_RELEASE)
  if(NOT WIN32)
    message(FATAL_ERROR "TARVELO_RELEASE builds the Windows programs; use the MinGW-w64 toolchain")
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "no objcopy for the target found")
  endif()
  # -g does not change the generated code; it only feeds symbols/. No
  # link-time optimization: MinGW's GCC 12 crashes in its LTO pass on this
  # code (internal compiler error in binds_to_current_def_p).
  add_compile_options(-g -ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
  file(MAKE_DIRECTORY ${TARVELO_SYMBOLS_DIR} ${TARVELO_MAPS_DIR})
endif()

# tarvelo_ship(target): in a release tree, write the target's link map, move
# its debug information to symbols/<file>.debug, strip it and link it to that
# file with a debug link.
function(tarvelo_ship target)
  if(NOT TARVELO_RELEASE)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY TARVELO_SHIPPED ON)
  target_link_options(${target} PRIVATE -Wl,-Map=${TARVELO_MAPS_DIR}/${target}.map)
  set(debug ${TARVELO_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
    # Run in symbols/: the link holds the file's bare name and its checksum.
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY ${TARVELO_SYMBOLS_DIR}
    COMMENT "Stripping ${target}, symbols to symbols/$<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()

# A release tree builds only what ships (and what that links); tests and
# their helpers stay buildable by name.
function(tarvelo_release_exclude_from_all dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(shipped ${t} TARVELO_SHIPPED)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT shipped)
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tarvelo_release_exclude_from_all(${sub})
  endforeach()
endfunction()
