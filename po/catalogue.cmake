# Builds the binary message catalogue from a .po file kept in UTF-8: msgconv turns it into
# Shift-JIS, the program's own code, so that its msgids are the bytes the program looks up,
# and msgfmt checks it and writes the .mo. Run as
#   cmake -DMSGCONV=... -DMSGFMT=... -DINPUT=en.po -DOUTPUT=qxmcp.mo -P catalogue.cmake
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
# msgconv warns of every msgid that is not ASCII; the program's texts are Japanese on purpose.
execute_process(COMMAND "${MSGCONV}" --to-code=SHIFT_JIS --output-file=${OUTPUT}.po "${INPUT}"
  RESULT_VARIABLE converted ERROR_VARIABLE warnings)
if(NOT converted EQUAL 0)
  message(FATAL_ERROR "msgconv failed on ${INPUT}:\n${warnings}")
endif()
execute_process(COMMAND "${MSGFMT}" --check --output-file=${OUTPUT}.new ${OUTPUT}.po
  RESULT_VARIABLE made ERROR_VARIABLE warnings)
file(REMOVE "${OUTPUT}.po")
if(NOT made EQUAL 0)
  message(FATAL_ERROR "msgfmt failed on ${INPUT}:\n${warnings}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
