# qlgate32_check_pdbs(<folder> <errors var>): each DLL and EXE in the folder
# names in its debug directory (CodeView record) a PDB by its bare file name,
# <stem>.pdb, which lies beside it, holds debugging information and has the
# record's GUID and age: what Visual Studio and WinDbg ask of a PDB before
# they load it. Needs READOBJ (llvm-readobj) and PDBUTIL (llvm-pdbutil).
function(qlgate32_check_pdbs folder errors_var)
  set(errors "")
  file(GLOB images "${folder}/*.dll" "${folder}/*.exe")
  if(NOT images)
    string(APPEND errors "  no DLL or EXE in ${folder}\n")
  endif()
  foreach(image IN LISTS images)
    get_filename_component(name "${image}" NAME)
    get_filename_component(stem "${image}" NAME_WLE)
    execute_process(COMMAND "${READOBJ}" --coff-debug-directory "${image}"
                    OUTPUT_VARIABLE record RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT record MATCHES
       "PDBGUID: \\(([0-9A-F ]+)\\)[ \n]+PDBAge: ([0-9]+)[ \n]+PDBFileName: ([^\n]*)\n")
      string(APPEND errors "  ${name} has no CodeView record in its debug directory\n")
      continue()
    endif()
    set(age "${CMAKE_MATCH_2}")
    set(pdb_name "${CMAKE_MATCH_3}")
    # The record's bytes as the GUID is written: its first three fields are
    # little-endian numbers.
    string(REPLACE " " ";" bytes "${CMAKE_MATCH_1}")
    set(guid "")
    foreach(index 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10 11 12 13 14 15)
      if(index STREQUAL "-")
        string(APPEND guid "-")
      else()
        list(GET bytes ${index} byte)
        string(APPEND guid "${byte}")
      endif()
    endforeach()
    if(NOT pdb_name STREQUAL "${stem}.pdb")
      string(APPEND errors "  ${name} names its PDB '${pdb_name}', not ${stem}.pdb\n")
      continue()
    endif()
    if(NOT EXISTS "${folder}/${pdb_name}")
      string(APPEND errors "  ${pdb_name} is not beside ${name}\n")
      continue()
    endif()
    execute_process(COMMAND "${PDBUTIL}" dump --summary "${folder}/${pdb_name}"
                    OUTPUT_VARIABLE summary RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT summary MATCHES "\n *Age: ([0-9]+)\n *GUID: {([-0-9A-F]+)}\n")
      string(APPEND errors "  llvm-pdbutil cannot read ${pdb_name}\n")
      continue()
    endif()
    if(NOT CMAKE_MATCH_2 STREQUAL guid OR NOT CMAKE_MATCH_1 STREQUAL age)
      string(APPEND errors "  ${pdb_name} is {${CMAKE_MATCH_2}} age ${CMAKE_MATCH_1}; ${name} "
                           "asks for {${guid}} age ${age}\n")
    endif()
    if(NOT summary MATCHES "Has Debug Info: true" OR NOT summary MATCHES "Has Types: true")
      string(APPEND errors "  ${pdb_name} holds no debugging information or types\n")
    endif()
  endforeach()
  set(${errors_var} "${errors}" PARENT_SCOPE)
endfunction()
