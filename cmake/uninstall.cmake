# Removes the files an install put in place, as listed in its manifest
# (cmake -DMANIFEST=BUILD/install_manifest.txt -P uninstall.cmake).  DESTDIR
# is honoured as by the install.  Folders are left, since others may share them.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No install manifest at ${MANIFEST}: nothing was installed from this build folder")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
