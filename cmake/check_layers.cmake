# Fails when a file of src/ includes a header of a layer it may not use. Run at build time:
#   cmake -DSOURCE_DIR=src -P check_layers.cmake
# A file's layer is its folder; it may include its own layer's headers and those of the
# layers listed for it below (which are all below it).
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR not given")
endif()

# common holds the small rules every layer may share (the BLASTER text, image files).
set(below_common "")
set(below_devices common)
set(below_platform devices common)
# backend: the machine's devices as the backends reach them (platform/backend/).
set(below_backend platform devices common)
# host: the pieces the real backends share (keys, code page, the view's fit).
set(below_host platform devices common)
set(below_sim backend platform devices common)
set(below_sdl host backend platform devices common)
set(below_web host backend platform devices common)
# The game's layers see the machine, never the devices behind it nor a backend.
set(below_gfx platform common)
set(below_sound gfx platform common)
set(below_controls sound gfx platform common)
set(below_levels sound gfx platform common)
set(below_round controls levels sound gfx platform common)
set(below_flow round controls levels sound gfx platform common)
# The computer opponent reads the screen as a player does (where things stand on it, from
# gfx/layout.h) and presses keys from the backends' side; only the programs link it.
set(below_computer gfx backend platform devices common)
set(below_tools flow round controls levels sound gfx computer platform backend host sim sdl web devices common)

# The layer of a path under src/ ("platform/sdl/x.h" is sdl); empty when it is none.
function(layer_of path out)
  set(layer "")
  if(path MATCHES "^platform/(devices|backend|host|sim|sdl|web)/")
    set(layer ${CMAKE_MATCH_1})
  elseif(path MATCHES "^(common|platform|gfx|sound|controls|levels|round|flow|computer|tools)/")
    set(layer ${CMAKE_MATCH_1})
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
if(NOT sources)
  message(FATAL_ERROR "check_layers: no sources in ${SOURCE_DIR}")
endif()
set(faults "")
foreach(source IN LISTS sources)
  layer_of(${source} layer)
  if(layer STREQUAL "")
    string(APPEND faults "\n  ${source}: in no layer (src/ holds only the layers' folders)")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue() # beside the file, in its own folder
    endif()
    layer_of(${header} target)
    if(target STREQUAL layer)
      continue()
    endif()
    if(target STREQUAL "" OR NOT target IN_LIST below_${layer})
      if(target STREQUAL "")
        set(target "no layer")
      endif()
      string(APPEND faults "\n  ${source} (${layer}) includes \"${header}\" (${target})")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the layers (platform <- gfx <- sound <- controls, levels <- round <- flow <- tools):${faults}")
endif()
