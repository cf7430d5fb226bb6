# Build-time helpers for the desktop integration, run with cmake -P:
#   -DACTION=loaders -DQUERY=... -DMODULE=... -DOUTPUT=... [-DPRELOAD=...]
#       a loaders cache naming only the built module; fails when the tool
#       does not take the module in.
#   -DACTION=mime -DXML=... -DDATA_DIR=...
#       a MIME database under DATA_DIR/mime holding the module's type.
cmake_minimum_required(VERSION 3.20)

if(ACTION STREQUAL "loaders")
  set(environment)
  if(PRELOAD)
    # A sanitized module can be opened only by a process whose runtime came first.
    set(environment "LD_PRELOAD=${PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${QUERY} ${MODULE}
                  OUTPUT_VARIABLE cache ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT cache MATCHES "\"image/x-psp\"")
    message(FATAL_ERROR "${QUERY} did not take in ${MODULE} (status ${status}):\n${problems}")
  endif()
  file(WRITE ${OUTPUT} "${cache}")
elseif(ACTION STREQUAL "mime")
  file(MAKE_DIRECTORY ${DATA_DIR}/mime/packages)
  configure_file(${XML} ${DATA_DIR}/mime/packages/pspfilter.xml COPYONLY)
  execute_process(COMMAND update-mime-database ${DATA_DIR}/mime
                  OUTPUT_QUIET ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "update-mime-database failed (status ${status}):\n${problems}")
  endif()
else()
  message(FATAL_ERROR "unknown ACTION '${ACTION}'")
endif()
