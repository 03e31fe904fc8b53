# Runs check_layout.py on the module with the layouts that the two
# qlgate-layout programs (i386 and x86_64) print, and docs/api.md (API_DOC).
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(bits 32 64)
  execute_process(COMMAND ${LAYOUT_${bits}} OUTPUT_FILE ${WORK_DIR}/layout_${bits}.json
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LAYOUT_${bits}} failed (${rc})")
  endif()
endforeach()
execute_process(COMMAND ${PYTHON} ${CHECK} ${MODULE} ${WORK_DIR}/layout_32.json
                        ${WORK_DIR}/layout_64.json ${API_DOC} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the VB module does not match the C layouts")
endif()
