# CPack's External generator runs this on the staged install: it packs the
# files into <package name>.zip under one top folder, in name order, every
# file with one fixed time and no extra fields (no owners, no access or
# change times), so the ZIP's bytes depend only on what it holds, with a
# SHA256SUMS file over the others. CPack's own ZIP writer stores each file's
# change time, which no one can set.
cmake_minimum_required(VERSION 3.20)
find_program(zip_program zip REQUIRED)

set(top "${CPACK_PACKAGE_FILE_NAME}")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/zip")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(CREATE_LINK "${CPACK_TEMPORARY_DIRECTORY}" "${work}/${top}" SYMBOLIC)

# The time: SOURCE_DATE_EPOCH, else the sources' last commit, else 1980-01-01
# (the first a ZIP can hold).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch)
  execute_process(COMMAND git -C "${CPACK_QLGATE32_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch)
  set(epoch 315532800)
endif()

# SHA256SUMS over every other file, in the format of sha256sum -c, with the
# Windows line ends of the package's other texts.
file(GLOB_RECURSE files RELATIVE "${work}" "${work}/${top}/*")
list(REMOVE_ITEM files "${top}/SHA256SUMS")
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${work}/${file}" sum)
  string(REPLACE "${top}/" "" name "${file}")
  string(APPEND sums "${sum}  ${name}\r\n")
endforeach()
file(WRITE "${work}/${top}/SHA256SUMS" "${sums}")
list(APPEND files "${top}/SHA256SUMS")
list(SORT files)
execute_process(COMMAND touch -d @${epoch} ${files}
                WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
set(zip_file "${CPACK_PACKAGE_DIRECTORY}/${top}.zip")
file(REMOVE "${zip_file}")
string(REPLACE ";" "\n" file_list "${files}")
file(WRITE "${work}/files.txt" "${file_list}\n")
# -X: no extra fields, -D: no folder entries, -@: the names from the list.
execute_process(COMMAND "${zip_program}" -q -X -D -9 "${zip_file}" -@
                INPUT_FILE "${work}/files.txt" WORKING_DIRECTORY "${work}"
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip_file}")
