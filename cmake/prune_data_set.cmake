# Run by the install before the data set is copied: removes from the installed data set
# (KALO_INSTALLED_SET) every file and folder the built set (KALO_DATA_SET) does not hold, so
# the install is exactly the built set, and notes where the set went (KALO_INSTALL_NOTE) for
# the uninstall.
if(IS_DIRECTORY "${KALO_INSTALLED_SET}" AND NOT IS_SYMLINK "${KALO_INSTALLED_SET}")
  file(GLOB_RECURSE installed LIST_DIRECTORIES true RELATIVE "${KALO_INSTALLED_SET}" "${KALO_INSTALLED_SET}/*")
  # Deepest first, so a folder is looked at after what it holds.
  list(SORT installed ORDER DESCENDING)
  foreach(relative IN LISTS installed)
    set(path "${KALO_INSTALLED_SET}/${relative}")
    set(built "${KALO_DATA_SET}/${relative}")
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      if(NOT IS_DIRECTORY "${built}")
        file(GLOB left "${path}/*")
        if(left STREQUAL "")
          message(STATUS "Removing the old data set's folder: ${path}")
          file(REMOVE_RECURSE "${path}")
        endif()
      endif()
    elseif(NOT EXISTS "${built}" OR IS_DIRECTORY "${built}" OR relative STREQUAL ".stamp")
      message(STATUS "Removing the old data set's file: ${path}")
      file(REMOVE "${path}")
    endif()
  endforeach()
endif()
if(KALO_INSTALL_NOTE AND "$ENV{DESTDIR}" STREQUAL "")
  file(WRITE "${KALO_INSTALL_NOTE}" "${KALO_INSTALLED_SET}\n")
endif()
