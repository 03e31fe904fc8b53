# Runs the example with the trace on and its content shown, and checks the
# bytes its message went out as: UTF-8, percent-encoded by the library.
# -DCOMMAND=<;-list> -DTRACE=<file> -DEXPECTED=<form field as traced>
file(REMOVE ${TRACE})
set(ENV{QLGATE32_TRACE} ${TRACE})
set(ENV{QLGATE32_TRACE_CONTENT} 1)
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the example failed: ${result}")
endif()
file(READ ${TRACE} trace)
string(FIND "${trace}" " ${EXPECTED} " found)
if(found EQUAL -1)
  string(REGEX MATCH "form\\.message=[^ ]*" sent "${trace}")
  message(FATAL_ERROR "the message went out as ${sent}, not ${EXPECTED}")
endif()
