# Fails when a file of src/ includes a header of a library its own library may not use.
# Run at build time, before anything compiles:
#   cmake -DSOURCE_DIR=src -DTABLE=build/layers_table.cmake -P check_layers.cmake
# The table (written by cmake/layers.cmake from the build's link graph) gives each library's
# files and the libraries whose headers it may include: its own, those it links (and those
# link publicly), those it sees. Both "..." and <...> includes are read; an include with no
# folder part names a header beside the file. An include that names no file of src/ is a
# system header and is left alone.
#
# With -DFIXTURE=ON the files of SOURCE_DIR (a small tree of src/-like folders, the layer
# test's) are each taken as a file of the library of their folder, and checked the same way.
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR OR NOT TABLE)
  message(FATAL_ERROR "check_layers: SOURCE_DIR and TABLE must be given")
endif()
include(${TABLE})
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Which library owns each header of src/.
foreach(library IN LISTS kalo_libraries)
  foreach(file IN LISTS kalo_files_${library})
    if(file MATCHES "\\.h$")
      string(MAKE_C_IDENTIFIER "${file}" key)
      set(owner_${key} ${library})
    endif()
  endforeach()
endforeach()

# The files to check, each with its library.
set(checked "")
if(FIXTURE)
  file(GLOB_RECURSE fixtures RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
  foreach(file IN LISTS fixtures)
    get_filename_component(folder ${file} DIRECTORY)
    foreach(library IN LISTS kalo_libraries)
      if(kalo_folder_${library} STREQUAL folder)
        list(APPEND checked "${file}|${library}")
        break()
      endif()
    endforeach()
  endforeach()
else()
  foreach(library IN LISTS kalo_libraries)
    foreach(file IN LISTS kalo_files_${library})
      list(APPEND checked "${file}|${library}")
    endforeach()
  endforeach()
endif()
if(NOT checked)
  message(FATAL_ERROR "check_layers: no files to check in ${SOURCE_DIR}")
endif()

set(faults "")
foreach(entry IN LISTS checked)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 library)
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    if(header MATCHES "(^|/)\\.\\./")
      string(APPEND faults "\n  ${file} (${library}) includes \"${header}\" (reached with \"..\")")
      continue()
    endif()
    if(NOT header MATCHES "/")
      set(header "${folder}/${header}")
    endif()
    string(MAKE_C_IDENTIFIER "${header}" key)
    if(NOT DEFINED owner_${key})
      continue() # a system header, or one of no library of this build
    endif()
    set(target ${owner_${key}})
    if(NOT target IN_LIST kalo_allowed_${library})
      string(APPEND faults "\n  ${file} (${library}) includes \"${header}\" (${target})")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the layers (a library includes only its own headers and those of the libraries it links):${faults}")
endif()
