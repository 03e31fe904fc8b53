# Renders a program's --help text as a man page:
#   cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DDOC=... -DVERSION=... -DOUTPUT=... -P help_to_man.cmake
foreach(var PROGRAM NAME SUMMARY DOC VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help_to_man: -D${var}=... not given")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "help_to_man: ${PROGRAM} --help failed (${rc})")
endif()
# roff: a backslash is written \e, and a line may not start with a control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" title)
file(WRITE ${OUTPUT}
     ".TH ${title} 1 \"\" \"qlgate32 ${VERSION}\" \"User Commands\"\n"
     ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
     ".SH DESCRIPTION\nThe text of\n.B ${NAME} --help:\n.PP\n.nf\n${help}.fi\n"
     ".SH SEE ALSO\nThe full manual: ${DOC}\n")
