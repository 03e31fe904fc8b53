# Checks one of the DLLs as a Windows program sees it: a PE32 i386 DLL
# (PE32+ x86-64 for qlgate64.dll) that exports exactly the names of the export
# list, undecorated; imports only system DLLs and no function that Windows XP
# SP3 lacks; asks for no newer system than XP (XP x64 for 64 bits); and
# carries the project's version resource with its own file name, the version
# the header's macros name. CONVENTION is the one the header gives the DLL's
# callers: cdecl, or stdcall under QLGATE32_STDCALL.
#   cmake -DDLL=<name.dll> -DEXPORTS=<exports.txt> -DHEADER=<qlgate32.h>
#         -DVERSION=<x.y.z> -DOBJDUMP=<objdump> -DWINDRES=<windres>
#         -DBITS=<32|64> -DCONVENTION=<cdecl|stdcall> -P check_pe.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)

foreach(input DLL EXPORTS HEADER)
  if(NOT ${input} OR NOT EXISTS "${${input}}")
    message(FATAL_ERROR "${input} names no file: '${${input}}'")
  endif()
endforeach()
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION is not x.y.z: '${VERSION}'")
endif()
if(BITS STREQUAL "64")
  set(pe_format "pei-x86-64")
  set(pe_magic "020b \\(PE32\\+\\)")
  set(newest_system 502)  # XP x64 and Server 2003
else()
  set(pe_format "pei-i386")
  set(pe_magic "010b \\(PE32\\)")
  set(newest_system 501)  # XP
endif()
get_filename_component(dll_name "${DLL}" NAME)

set(errors "")
macro(fail text)
  string(APPEND errors "  ${text}\n")
endmacro()

# The DLLs every Windows ships that the library may use.
set(allowed_dlls ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL WININET.DLL)
# Functions newer than Windows XP SP3 that a toolchain or runtime tends to
# pull in (Vista and later unless noted).
set(post_xp_functions
    GetTickCount64
    InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
    ReleaseSRWLockShared TryAcquireSRWLockExclusive TryAcquireSRWLockShared
    SleepConditionVariableSRW
    InitializeConditionVariable SleepConditionVariableCS WakeConditionVariable
    WakeAllConditionVariable
    InitOnceInitialize InitOnceExecuteOnce InitOnceBeginInitialize InitOnceComplete
    FlsAlloc FlsFree FlsGetValue FlsSetValue
    InitializeCriticalSectionEx CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW
    CreateSemaphoreExA CreateSemaphoreExW
    GetSystemTimePreciseAsFileTime  # Windows 8
    WaitOnAddress WakeByAddressSingle WakeByAddressAll  # Windows 8
    GetDynamicTimeZoneInformation GetTimeZoneInformationForYear
    TzSpecificLocalTimeToSystemTimeEx SystemTimeToTzSpecificLocalTimeEx  # Windows 7
    GetLocaleInfoEx LCMapStringEx CompareStringEx GetUserDefaultLocaleName LocaleNameToLCID
    GetFileInformationByHandleEx SetFileInformationByHandle GetFinalPathNameByHandleA
    GetFinalPathNameByHandleW CreateSymbolicLinkA CreateSymbolicLinkW
    QueryFullProcessImageNameA QueryFullProcessImageNameW CancelIoEx GetQueuedCompletionStatusEx
    GetCurrentProcessorNumber GetErrorMode SetThreadErrorMode RegGetValueA RegGetValueW
    InterlockedCompareExchange64 RaiseFailFastException GetThreadId GetProcessId
    # msvcrt.dll of XP lacks these (its *_s functions are caught below)
    _create_locale _free_locale _get_current_locale _configthreadlocale _fseeki64 _ftelli64
    _get_errno _set_errno _get_invalid_parameter_handler _set_invalid_parameter_handler)

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump ERROR_VARIABLE dump_errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}: ${dump_errors}")
endif()
string(REPLACE "\t" " " dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

# The file itself: PE32 i386 (or PE32+ x86-64), a DLL, for XP or older.
if(NOT dump MATCHES "file format ${pe_format}")
  fail("not a PE file of the format ${pe_format}")
endif()
if(NOT dump MATCHES "Magic +${pe_magic}")
  fail("not the optional header magic ${pe_magic}")
endif()
if(dump MATCHES "\nCharacteristics +0x([0-9a-fA-F]+)\n")
  math(EXPR dll_flag "0x${CMAKE_MATCH_1} & 0x2000")
  if(dll_flag EQUAL 0)
    fail("the DLL flag (0x2000) is not set")
  endif()
else()
  fail("no Characteristics in the file header")
endif()
foreach(kind OSystem Subsystem)
  if(dump MATCHES "\nMajor${kind}Version +([0-9]+)\nMinor${kind}Version +([0-9]+)\n")
    math(EXPR required "${CMAKE_MATCH_1} * 100 + ${CMAKE_MATCH_2}")
    if(required GREATER newest_system)
      fail("${kind} version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2} is newer than XP")
    endif()
  else()
    fail("no ${kind} version in the PE header")
  endif()
endforeach()

# Exports: the [Ordinal/Name Pointer] table lists every exported name.
set(exported "")
set(in_names OFF)
set(imports "")
set(current_dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
    continue()
  endif()
  if(in_names)
    if(line MATCHES "^ *\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
      continue()
    endif()
    set(in_names OFF)
  endif()
  if(line MATCHES "^ *DLL Name: (.+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" current_dll)
    list(APPEND imports "${current_dll}")
    continue()
  endif()
  # "<vma> <hint> <name>" below a DLL Name line; ordinal-only imports show no name.
  if(current_dll AND line MATCHES "^ *[0-9a-f]+ +([0-9]+) +([A-Za-z_][A-Za-z0-9_@]*)$")
    set(function "${CMAKE_MATCH_2}")
    if(function IN_LIST post_xp_functions)
      fail("${current_dll} ${function} is newer than Windows XP SP3")
    elseif(current_dll STREQUAL "MSVCRT.DLL" AND function MATCHES "_s$")
      fail("msvcrt.dll ${function}: the *_s functions came after Windows XP")
    endif()
  elseif(line MATCHES "^The Export Tables|^There is an export table|^PE File Base Relocations")
    set(current_dll "")
  endif()
endforeach()

qlgate32_read_exports(expected "${EXPORTS}")
list(SORT expected)
set(exported_sorted ${exported})
list(SORT exported_sorted)
if(NOT exported_sorted STREQUAL expected)
  fail("exports are '${exported_sorted}', the export list says '${expected}'")
endif()
foreach(name IN LISTS exported)
  if(name MATCHES "[@?]" OR name MATCHES "^_")
    fail("export ${name} is decorated")
  endif()
endforeach()
# The address table's filled slots, one per export: lld 14 starts its
# ordinals at base 0 and leaves that slot empty, which objdump does not list.
list(LENGTH expected count)
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n(([^\n]*Export RVA\n)*)"
       address_table "${dump}")
string(REGEX MATCHALL "Export RVA" filled "${CMAKE_MATCH_1}")
list(LENGTH filled filled)
if(NOT filled EQUAL count)
  fail("the export address table holds ${filled} exports, not ${count} (no unnamed exports)")
endif()

if(NOT imports)
  fail("no import table found")
endif()
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST allowed_dlls)
    fail("imports ${dll}, which is no system DLL of the allowed set (${allowed_dlls})")
  endif()
endforeach()

# The header states the calling convention on every export, and names the
# DLL its declarations match.
file(READ "${HEADER}" header_text)
if(CONVENTION STREQUAL "stdcall")
  set(convention_rule
      "defined\\(QLGATE32_STDCALL\\)\n#define SMSAPI_CALL __stdcall\n#define QLGATE32_DLL_NAME \"${dll_name}\"")
elseif(CONVENTION STREQUAL "cdecl")
  set(convention_rule "#define SMSAPI_CALL __cdecl\n#define QLGATE32_DLL_NAME \"${dll_name}\"")
else()
  message(FATAL_ERROR "CONVENTION is neither cdecl nor stdcall: '${CONVENTION}'")
endif()
if(NOT header_text MATCHES "${convention_rule}")
  fail("the header does not give ${dll_name}'s callers SMSAPI_CALL __${CONVENTION}")
endif()
qlgate32_check_header_exports(header_problems "${HEADER}" "${expected}")
foreach(problem IN LISTS header_problems)
  fail("${problem}")
endforeach()

qlgate32_check_version_resource(resource_problems "${DLL}" "${WINDRES}" "${VERSION}")
foreach(problem IN LISTS resource_problems)
  fail("${problem}")
endforeach()
# The header's version macros say the same as the DLL.
string(REPLACE "." ";" version_parts "${VERSION}")
foreach(part MAJOR MINOR PATCH)
  list(POP_FRONT version_parts number)
  if(NOT header_text MATCHES "\n#define QLGATE32_VERSION_${part} ${number}\n")
    fail("the header's QLGATE32_VERSION_${part} is not ${number}, as the project's version says")
  endif()
endforeach()

if(errors)
  message(FATAL_ERROR "${DLL}:\n${errors}")
endif()
message(STATUS "${DLL}: exports ${exported}; imports ${imports}")
