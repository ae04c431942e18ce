# Runs the locale probe under Wine with one host locale variable set and checks the
# installer's choice. -DVARIABLE=LC_ALL|LANG -DHOST=de_DE.UTF-8 -DEXPECTED=de -DRUN=... -DPROBE=...
# With -DLOCPATH=dir the host locale is first compiled into that private directory:
# Wine honours LC_ALL even for a locale glibc cannot load, but LANG only for one it can.
set(env_args --unset=LC_ALL --unset=LANG --unset=LANGUAGE --unset=LC_MESSAGES --unset=LOCPATH)
if(LOCPATH)
  if(NOT IS_DIRECTORY "${LOCPATH}/${HOST}")
    find_program(LOCALEDEF localedef)
    string(REGEX MATCH "^[^.]+" source "${HOST}")
    string(REGEX REPLACE "^[^.]+\\." "" charmap "${HOST}")
    if(NOT LOCALEDEF OR NOT EXISTS "/usr/share/i18n/locales/${source}")
      message(FATAL_ERROR "compiling ${HOST} needs localedef and the Debian package 'locales'")
    endif()
    # Compile beside the target and rename, so an interrupted run leaves no half locale.
    set(partial "${LOCPATH}/partial-${HOST}")
    file(REMOVE_RECURSE "${partial}")
    file(MAKE_DIRECTORY "${LOCPATH}")
    execute_process(COMMAND ${LOCALEDEF} -i ${source} -f ${charmap} "${partial}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "localedef for ${HOST} failed: ${rc}")
    endif()
    file(RENAME "${partial}" "${LOCPATH}/${HOST}")
  endif()
  list(APPEND env_args LOCPATH=${LOCPATH})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env_args} ${VARIABLE}=${HOST} ${RUN} ${PROBE} ${EXPECTED}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${VARIABLE}=${HOST}: expected locale ${EXPECTED} (exit ${rc})\n${err}")
endif()
