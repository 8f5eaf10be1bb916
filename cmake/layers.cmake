# The layers of src/: one library per folder (or a few, each naming its headers), each
# linking only the layers below it.
#
# The compiler holds the order: every library's headers are reached through an include root
# of its own (build/include/<library>/, links to its headers under their src/ paths), which it
# exports only to the libraries that link it. An include of a layer the library does not link
# finds no file and fails to compile. The layer check (check_layers.cmake) reads the allowed
# layers from the same link graph (the table kalo_write_layer_table writes) and refuses, before
# anything compiles, the includes the compiler would still find: a header of the own folder
# that belongs to another library, or one reached with "..".

set(KALO_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)
set(KALO_LAYER_TABLE ${CMAKE_BINARY_DIR}/layers_table.cmake)

# kalo_layer_library(name sources... [HEADERS h...] [SEES library...])
#   HEADERS: the headers the library owns (default: every header of its folder);
#   SEES: libraries whose headers it includes without linking them (the machine includes
#   the interfaces of the backends that drive it).
function(kalo_layer_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;SEES")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  add_library(${name} STATIC ${sources})
  # The library's folder under src/: the folder of its first source.
  list(GET sources 0 first)
  get_filename_component(first ${first} ABSOLUTE)
  get_filename_component(dir ${first} DIRECTORY)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${dir})
  if(arg_HEADERS)
    list(TRANSFORM arg_HEADERS PREPEND ${dir}/)
    set(headers ${arg_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  endif()
  set(root ${KALO_INCLUDE_ROOTS}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${file} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${root})
  foreach(seen IN LISTS arg_SEES)
    target_include_directories(${name} PRIVATE ${KALO_INCLUDE_ROOTS}/${seen})
  endforeach()
  # What the layer check needs: the library's own files (under src/) and what it sees.
  set(own "")
  foreach(file IN LISTS sources headers)
    get_filename_component(file ${file} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${file})
    if(NOT relative MATCHES "^\\.\\.")
      list(APPEND own ${relative})
    endif()
  endforeach()
  set_target_properties(${name} PROPERTIES KALO_FILES "${own}" KALO_SEES "${arg_SEES}" KALO_FOLDER "${folder}")
  set_property(GLOBAL APPEND PROPERTY KALO_LAYER_LIBRARIES ${name})
  add_dependencies(${name} kalo_layers)
endfunction()

# The layer libraries whose headers a target reaches: those it links, and those they link
# publicly, on down (a library linked privately passes nothing on).
function(kalo_linked_layers target out)
  get_property(layers GLOBAL PROPERTY KALO_LAYER_LIBRARIES)
  set(found "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(NOT TARGET ${link} OR link IN_LIST found)
        continue()
      endif()
      if(link IN_LIST layers)
        list(APPEND found ${link})
      endif()
      list(APPEND todo ${link})
    endforeach()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Writes the table the layer check reads: each library's files, and the libraries whose
# headers it may include (its own, those it links, those it sees).
function(kalo_write_layer_table)
  get_property(layers GLOBAL PROPERTY KALO_LAYER_LIBRARIES)
  set(table "# Written by cmake/layers.cmake from the build's link graph.\nset(kalo_libraries \"${layers}\")\n")
  foreach(library IN LISTS layers)
    get_target_property(files ${library} KALO_FILES)
    get_target_property(sees ${library} KALO_SEES)
    get_target_property(folder ${library} KALO_FOLDER)
    kalo_linked_layers(${library} linked)
    if(NOT sees)
      set(sees "")
    endif()
    set(allowed ${library} ${linked} ${sees})
    list(REMOVE_DUPLICATES allowed)
    string(APPEND table "set(kalo_files_${library} \"${files}\")\n")
    string(APPEND table "set(kalo_allowed_${library} \"${allowed}\")\n")
    string(APPEND table "set(kalo_folder_${library} \"${folder}\")\n")
  endforeach()
  file(GENERATE OUTPUT ${KALO_LAYER_TABLE} CONTENT "${table}")
endfunction()
