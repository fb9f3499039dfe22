# Keeps the layers pointing one way: no source or header of the core includes the command
# line's folder app/. Fails naming each such file and line.
#
#   cmake -DROOT=<source tree> "-DDIRS=<core folders>" "-DSOURCES=<core sources>"
#         -P CheckLayers.cmake
#
# Folders and sources are relative to ROOT; a source listed from another folder is read too.

# An include of app/ at the start of a line; a commented-out one does not count.
set(include_of_app "^[ \t]*#[ \t]*include[ \t]*[\"<]app/")

set(files "")
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  list(APPEND files ${found})
endforeach()
foreach(source IN LISTS SOURCES)
  get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${ROOT}")
  file(RELATIVE_PATH source "${ROOT}" "${path}")
  list(APPEND files "${source}")
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

set(offences 0)
foreach(file IN LISTS files)
  file(READ "${ROOT}/${file}" text)
  # Most files name no app/ at all; only those are read line by line.
  if(NOT text MATCHES "app/")
    continue()
  endif()
  # Characters that would split or join list items become plain ones, so that every line is one
  # item and its number is its place.
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${include_of_app}")
      message(NOTICE "${file}:${number}: the core includes the command line's app/")
      math(EXPR offences "${offences} + 1")
    endif()
  endforeach()
endforeach()

if(offences GREATER 0)
  message(FATAL_ERROR "the core must not see the command line: ${offences} include(s) of app/")
endif()
