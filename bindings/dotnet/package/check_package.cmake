# Installs the NuGet package from a local folder with Debian's nuget, builds a
# program against it as a Mono project's build does (the package's assembly
# and this runtime's native library copied beside the program), and runs it
# beside qlgate-sim with no LD_LIBRARY_PATH and no MONO_PATH: it must find
# libqlgate32.so.1 in its own folder.
#   cmake -DNUGET= -DMCS= -DMONO= -DPYTHON= -DSIMULATOR= -DQLGATE_SIM= -DFEED=
#         -DVERSION= -DRID= -DSOURCES= -DWORK_DIR= [-DALL_RUNTIMES=ON] -P check_package.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home" "${WORK_DIR}/tmp" "${WORK_DIR}/app")

# Its own HOME and TMPDIR: nuget writes its configuration to the one and
# unpacks into /tmp/nuget of the other, which another user may own.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home TMPDIR=${WORK_DIR}/tmp
                        ${NUGET} install Qlgate32 -Version ${VERSION} -Source ${FEED}
                        -OutputDirectory ${WORK_DIR}/packages -NonInteractive
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nuget install Qlgate32 ${VERSION} from ${FEED} failed")
endif()
set(package "${WORK_DIR}/packages/Qlgate32.${VERSION}")
set(expected lib/net45/Qlgate32.dll lib/netstandard2.0/Qlgate32.dll runtimes/${RID}/native/libqlgate32.so.1)
# -DALL_RUNTIMES=ON: the released package, with every runtime's library.
if(ALL_RUNTIMES)
  list(APPEND expected runtimes/win-x86/native/qlgate32.dll runtimes/win-x64/native/qlgate64.dll
       runtimes/linux-x86/native/libqlgate32.so.1 runtimes/linux-x64/native/libqlgate32.so.1)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${package}/${file}")
    message(FATAL_ERROR "the installed package has no ${file}")
  endif()
endforeach()

file(COPY "${package}/lib/net45/Qlgate32.dll" "${package}/runtimes/${RID}/native/libqlgate32.so.1"
     DESTINATION "${WORK_DIR}/app")
execute_process(COMMAND ${MCS} -warn:4 -warnaserror -r:${WORK_DIR}/app/Qlgate32.dll
                        -out:${WORK_DIR}/app/PackageTest.exe ${SOURCES}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program does not build against the installed package")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=MONO_PATH
                        ${PYTHON} ${SIMULATOR} ${QLGATE_SIM} -- ${MONO} ${WORK_DIR}/app/PackageTest.exe
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0 OR NOT output MATCHES "library: libqlgate32\\.so\\.1\n")
  message(FATAL_ERROR "the program built against the package failed (${status})")
endif()
