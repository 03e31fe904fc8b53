# Runs check_layout.py on the module with the layouts that the two
# qlgate-layout programs (i386 and x86_64) print, docs/api.md (API_DOC) and
# the header (HEADER), with the helper module (HELPER) beside it; with FAULTS,
# runs that test of the check instead.
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(bits 32 64)
  execute_process(COMMAND ${LAYOUT_${bits}} OUTPUT_FILE ${WORK_DIR}/layout_${bits}.json
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LAYOUT_${bits}} failed (${rc})")
  endif()
endforeach()
if(DEFINED FAULTS)
  # test_check_layout.py: the check run on copies with one fault each.
  execute_process(COMMAND ${PYTHON} ${FAULTS} ${WORK_DIR}/layout_32.json ${WORK_DIR}/layout_64.json
                          ${API_DOC} ${HEADER} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the check of the VB modules missed a fault")
  endif()
  return()
endif()
execute_process(COMMAND ${PYTHON} ${CHECK} ${MODULE} ${WORK_DIR}/layout_32.json
                        ${WORK_DIR}/layout_64.json ${API_DOC} ${HEADER} ${HELPER}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the VB module does not match the C layouts")
endif()
