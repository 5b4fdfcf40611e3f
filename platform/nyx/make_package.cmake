# Packs the stand-in tool set into the installer's package (run with cmake -P):
# the six tools into bin/, the package tree into the other parts, every entry
# below ROOT, in sorted order so that the archive's layout does not follow the
# file system's. Arguments (-D): SOURCE (the package tree), TOOL_DIR,
# TOOLS (names, comma-separated), ROOT, STAGE (scratch directory), ZIP, OUTPUT.
foreach(arg SOURCE TOOL_DIR TOOLS ROOT STAGE ZIP OUTPUT)
  if(NOT DEFINED ${arg} OR "${${arg}}" STREQUAL "")
    message(FATAL_ERROR "make_package: ${arg} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
set(image "${STAGE}/${ROOT}")
file(MAKE_DIRECTORY "${image}/bin")
file(COPY "${SOURCE}/" DESTINATION "${image}")
string(REPLACE "," ";" tools "${TOOLS}")
foreach(tool IN LISTS tools)
  if(NOT EXISTS "${TOOL_DIR}/${tool}")
    message(FATAL_ERROR "make_package: ${TOOL_DIR}/${tool} is missing")
  endif()
  file(COPY "${TOOL_DIR}/${tool}" DESTINATION "${image}/bin")
endforeach()

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT entries)
set(names "")
foreach(entry IN LISTS entries)
  # Only what lies below the root: the directories above it are no entries.
  string(FIND "${entry}" "${ROOT}/" at)
  if(NOT at EQUAL 0)
    continue()
  endif()
  if(IS_DIRECTORY "${STAGE}/${entry}")
    string(APPEND names "${entry}/\n")
  else()
    string(APPEND names "${entry}\n")
  endif()
endforeach()
file(WRITE "${STAGE}.list" "${names}")

# Written beside the target and renamed, so that a failed run leaves no short package.
file(REMOVE "${OUTPUT}.tmp")
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND "${ZIP}" -q -X -@ "${OUTPUT}.tmp" WORKING_DIRECTORY "${STAGE}"
                INPUT_FILE "${STAGE}.list" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "make_package: zip failed (${rc})")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
