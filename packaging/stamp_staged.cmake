# CPack runs this after the staging install and before it packs: the package's copy of the
# executable is stamped with the installer kind DEB. The build tree's copy stays unstamped.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/tarvolink")
message(STATUS "staging: ${CPACK_TEMPORARY_DIRECTORY} -> ${staged}")
list(LENGTH staged count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one staged tarvolink under ${CPACK_TEMPORARY_DIRECTORY}, found ${count}")
endif()
execute_process(
  COMMAND "${CPACK_TARVO_NODE}" "${CPACK_TARVO_STAMP_TOOL}" "${staged}" DEB
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "stamping the installer kind failed")
endif()
