# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Renames every symbol that the size-optimised copy of the codec defines, so that it
# links into qrvbench beside the default copy without sharing anything with it.
#
#   cmake -DNM=... -DOBJCOPY=... -DAR=... -DOBJECTS="a.o|b.o" -DOUTPUT=LIB.a -P small_codec.cmake
#
# Macros on the entry points alone would not do: the codec's internals (inline
# functions, inline tables such as the decoder's head table, which g++ emits as unique
# global symbols) carry the same names in both copies, and the linker would keep one
# definition of each for both, so that one copy would silently run the other's tables
# or helpers.  Instead every global symbol defined by any object of this copy (hidden
# ones included) gets the prefix qrv_small_, in its definition and in every reference
# to it from the other objects of this copy; the names of comdat groups follow their
# signature symbols, so duplicates are still merged, but only within this copy.  Symbols
# the copy only uses (memcpy, memset, a sanitizer's runtime) are left as they are.  The
# renamed objects go into the static archive OUTPUT.
cmake_minimum_required(VERSION 3.25)
foreach(variable NM OBJCOPY AR OBJECTS OUTPUT)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "small_codec.cmake: ${variable} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
set(prefix qrv_small_)
set(defined)
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${NM}" --defined-only --extern-only -P "${object}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "small_codec.cmake: ${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # POSIX form: NAME TYPE [VALUE [SIZE]]
    if(line MATCHES "^([^ ]+) ")
      list(APPEND defined "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES defined)

# The entry points the benchmark calls must be among them.
foreach(entry codec_init codec_compress codec_decompress qrv_compress_bound qrv_compress_buffer
              qrv_decompress_buffer)
  if(NOT entry IN_LIST defined)
    message(FATAL_ERROR "small_codec.cmake: the codec's objects define no ${entry}")
  endif()
endforeach()

set(map_text "")
set(renamed)
foreach(name IN LISTS defined)
  string(APPEND map_text "${name} ${prefix}${name}\n")
endforeach()
get_filename_component(work "${OUTPUT}" DIRECTORY)
set(work "${work}/qrv_small_objects")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(map "${work}/symbols.txt")
file(WRITE "${map}" "${map_text}")

foreach(object IN LISTS OBJECTS)
  get_filename_component(name "${object}" NAME)
  set(output "${work}/${prefix}${name}")
  list(APPEND renamed "${output}")
  execute_process(COMMAND "${OBJCOPY}" "--redefine-syms=${map}" "${object}" "${output}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "small_codec.cmake: ${OBJCOPY} failed on ${object}")
  endif()
  # Proof of the renaming: no defined global name of the result lacks the prefix.
  execute_process(COMMAND "${NM}" --defined-only --extern-only -P "${output}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) " AND NOT CMAKE_MATCH_1 MATCHES "^${prefix}")
      message(FATAL_ERROR "small_codec.cmake: ${output} still defines ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${AR}" rcs "${OUTPUT}" ${renamed} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "small_codec.cmake: ${AR} failed on ${OUTPUT}")
endif()
